// The one translation unit that compiles stb_image, limited to the formats we
// accept so that no loosely recognised format (TGA has no signature) slips in.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define ORVANE_STB_HEADER <stb/stb_image.h>
#include "image/stb_quiet.h"
