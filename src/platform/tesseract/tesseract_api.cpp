// Tesseract's C functions, looked up in the shared library on the first
// recognition instead of linked at start.
#include "platform/tesseract/tesseract_api.h"

#include "platform/posix/shared_library.h"

namespace orvane::platform::tesseract {

Result<TesseractApi> load_tesseract_api(const char* soname) {
  SharedLibrary library(soname);
  TesseractApi api{};
  library.bind(api.create, "TessBaseAPICreate");
  library.bind(api.destroy, "TessBaseAPIDelete");
  library.bind(api.set_variable, "TessBaseAPISetVariable");
  library.bind(api.init, "TessBaseAPIInit3");
  library.bind(api.set_page_seg_mode, "TessBaseAPISetPageSegMode");
  library.bind(api.set_image, "TessBaseAPISetImage");
  library.bind(api.set_source_resolution, "TessBaseAPISetSourceResolution");
  library.bind(api.recognize, "TessBaseAPIRecognize");
  library.bind(api.get_iterator, "TessBaseAPIGetIterator");
  library.bind(api.clear, "TessBaseAPIClear");
  library.bind(api.iterator_delete, "TessResultIteratorDelete");
  library.bind(api.iterator_next, "TessResultIteratorNext");
  library.bind(api.iterator_text, "TessResultIteratorGetUTF8Text");
  library.bind(api.iterator_as_page, "TessResultIteratorGetPageIteratorConst");
  library.bind(api.bounding_box, "TessPageIteratorBoundingBox");
  library.bind(api.delete_text, "TessDeleteText");
  if (auto status = library.status("cannot load Tesseract"); !status.ok()) return status.error();

  // The OpenMP runtime came in with Tesseract; only look it up, never load one.
  SharedLibrary openmp("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (openmp.opened()) {
    openmp.bind(api.omp_set_max_active_levels, "omp_set_max_active_levels");
    if (auto status = openmp.status("cannot load Tesseract"); !status.ok()) return status.error();
  }
  return api;
}

const Result<TesseractApi>& system_tesseract_api() {
  // Never destroyed: engines kept in statics still delete themselves through it at exit.
  static const auto* api = new Result<TesseractApi>(load_tesseract_api("libtesseract.so.5"));
  return *api;
}

}  // namespace orvane::platform::tesseract
