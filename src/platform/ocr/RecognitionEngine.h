#pragma once

// Internal to text recognition: the engine behind `TextRecognizer`. It lives in the module
// "kelvara-ocr" (engine/), so Tesseract, Leptonica and OpenMP are loaded when the first recognizer
// is made, not when the program starts.

#include "core/Result.h"
#include "platform/ocr/RecognizedText.h"
#include "platform/ocr/TextRecognizer.h"

#include <QImage>

#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

namespace kelvara::ocr {

class RecognitionEngine {
public:
    virtual ~RecognitionEngine() = default;
    // The characters in `prepared` (Grayscale8) read at `pixelsPerInch`, only those of
    // `onlyCharacters` (ASCII) when it is not empty. Fails with `cancelled` when `cancel` becomes
    // true, or `failed`.
    virtual Result<std::vector<RecognizedSymbol>> read(const QImage& prepared, int pixelsPerInch,
                                                       const std::atomic<bool>* cancel, std::string_view onlyCharacters) = 0;
};

// The module's entry: sets `engine` to an engine for English text in `layout`, or to `notFound`
// when the English recognition data is not installed. A C entry hands C++ values back through a
// pointer: it cannot return them.
using CreateRecognitionEngine = void(PageLayout layout, Result<std::unique_ptr<RecognitionEngine>>* engine);
inline constexpr const char* kRecognitionModule = "ocr";
inline constexpr const char* kCreateRecognitionEngine = "kelvara_create_recognition_engine";

} // namespace kelvara::ocr
