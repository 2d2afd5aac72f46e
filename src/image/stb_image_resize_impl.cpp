// The one translation unit that compiles stb_image_resize.
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STBIR_DEFAULT_FILTER_UPSAMPLE STBIR_FILTER_TRIANGLE
#define ORVANE_STB_HEADER <stb/stb_image_resize.h>
#include "image/stb_quiet.h"
