/// The Tesseract engine behind the OCR seam, with its language folder
/// settable for tests. The folder is $TESSDATA_PREFIX when set, else Debian's.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/ocr_engine.h"

namespace orvane::platform::tesseract {

/// The folder whose `*.traineddata` files are the installed languages.
std::filesystem::path language_folder();

std::unique_ptr<OcrEngine> make_tesseract_engine();

}  // namespace orvane::platform::tesseract
