/// Tesseract's C functions, looked up on the first recognition rather than
/// linked (see posix/shared_library.h); <tesseract/capi.h> still gives the
/// types and constants.
#pragma once

#include <tesseract/capi.h>

#include "core/result.h"

namespace orvane::platform::tesseract {

struct TesseractApi {
  decltype(&::TessBaseAPICreate) create;
  decltype(&::TessBaseAPIDelete) destroy;
  decltype(&::TessBaseAPISetVariable) set_variable;
  decltype(&::TessBaseAPIInit3) init;
  decltype(&::TessBaseAPISetPageSegMode) set_page_seg_mode;
  decltype(&::TessBaseAPISetImage) set_image;
  decltype(&::TessBaseAPISetSourceResolution) set_source_resolution;
  decltype(&::TessBaseAPIRecognize) recognize;
  decltype(&::TessBaseAPIGetIterator) get_iterator;
  decltype(&::TessBaseAPIClear) clear;
  decltype(&::TessResultIteratorDelete) iterator_delete;
  decltype(&::TessResultIteratorNext) iterator_next;
  decltype(&::TessResultIteratorGetUTF8Text) iterator_text;
  decltype(&::TessResultIteratorGetPageIteratorConst) iterator_as_page;
  decltype(&::TessPageIteratorBoundingBox) bounding_box;
  decltype(&::TessDeleteText) delete_text;
  // From the OpenMP runtime Tesseract brings in; null when it was built without one.
  void (*omp_set_max_active_levels)(int);
};

/// The Tesseract library named `soname` with every function above found, or
/// "cannot load Tesseract: " and the loader's reason.
Result<TesseractApi> load_tesseract_api(const char* soname);

/// The system's Tesseract, loaded by the first caller on any thread; later
/// callers get the same table or the same error.
const Result<TesseractApi>& system_tesseract_api();

}  // namespace orvane::platform::tesseract
