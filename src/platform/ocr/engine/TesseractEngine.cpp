// The module "kelvara-ocr": text recognition with Tesseract (LSTM engine, English).

#include "platform/ocr/RecognitionEngine.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <omp.h>

#include <mutex>
#include <string>
#include <type_traits>

namespace kelvara::ocr {

namespace {

tesseract::PageSegMode pageSegMode(PageLayout layout)
{
    switch (layout) {
    case PageLayout::automatic:
        return tesseract::PSM_AUTO;
    case PageLayout::singleBlock:
        return tesseract::PSM_SINGLE_BLOCK;
    case PageLayout::sparseText:
        return tesseract::PSM_SPARSE_TEXT;
    }
    return tesseract::PSM_SPARSE_TEXT;
}

// The engine's diagnostics could quote what it reads; they, and the image library's messages
// under them, are switched off process-wide, once, before any engine exists.
void silenceEngineDiagnostics()
{
    static std::once_flag once;
    std::call_once(once, [] {
        setMsgSeverity(L_SEVERITY_NONE);
        tesseract::TessBaseAPI api;
        api.SetVariable("debug_file", "/dev/null");
    });
}

bool cancelRequested(void* flag, int)
{
    return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed);
}

class TesseractEngine final : public RecognitionEngine {
public:
    ~TesseractEngine() override { api.End(); }

    Result<std::vector<RecognizedSymbol>> read(const QImage& prepared, int pixelsPerInch,
                                               const std::atomic<bool>* cancel, std::string_view onlyCharacters) override
    {
        // The list stays set until the next reading sets its own.
        if (!api.SetVariable("tessedit_char_whitelist", std::string(onlyCharacters).c_str()))
            return Error(ErrorKind::failed, QStringLiteral("Text recognition failed."));
        // The engine parallelises inside one picture with OpenMP; engines run one per thread
        // instead, and a team per engine would only oversubscribe the cores. The setting is per thread.
        omp_set_max_active_levels(0);
        api.SetImage(prepared.constBits(), prepared.width(), prepared.height(), 1, int(prepared.bytesPerLine()));
        api.SetSourceResolution(pixelsPerInch);

        tesseract::ETEXT_DESC monitor;
        if (cancel) {
            monitor.cancel = &cancelRequested;
            monitor.cancel_this = const_cast<std::atomic<bool>*>(cancel);
        }
        const int status = api.Recognize(&monitor);
        if (cancel && cancel->load()) {
            api.Clear();
            return Error(ErrorKind::cancelled, QStringLiteral("Text recognition was cancelled."));
        }
        if (status != 0) {
            api.Clear();
            return Error(ErrorKind::failed, QStringLiteral("Text recognition failed."));
        }

        std::vector<RecognizedSymbol> symbols;
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (it) {
            constexpr auto symbolLevel = tesseract::RIL_SYMBOL;
            do {
                std::unique_ptr<const char[]> utf8(it->GetUTF8Text(symbolLevel));
                RecognizedSymbol symbol;
                if (!utf8 || !*utf8.get()
                    || !it->BoundingBox(symbolLevel, &symbol.left, &symbol.top, &symbol.right, &symbol.bottom))
                    continue;
                symbol.text = QString::fromUtf8(utf8.get());
                symbol.startsLine = it->IsAtBeginningOf(tesseract::RIL_TEXTLINE);
                symbol.startsWord = it->IsAtBeginningOf(tesseract::RIL_WORD);
                symbols.push_back(std::move(symbol));
            } while (it->Next(symbolLevel));
        }
        it.reset();
        api.Clear();
        return symbols;
    }

    tesseract::TessBaseAPI api;
};

} // namespace

} // namespace kelvara::ocr

namespace {

kelvara::Result<std::unique_ptr<kelvara::ocr::RecognitionEngine>> createEngine(kelvara::PageLayout layout)
{
    using namespace kelvara;
    ocr::silenceEngineDiagnostics();
    auto engine = std::make_unique<ocr::TesseractEngine>();
    // Not "debug_file": it is one setting of the whole process, set once above; engines loading on
    // several threads would write it at once.
    const std::vector<std::string> names{"load_system_dawg", "load_freq_dawg"};
    const std::vector<std::string> values{"0", "0"};
    if (engine->api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0)
        return Error(ErrorKind::notFound,
                     QStringLiteral("Text recognition is not available: the English recognition data is not installed."));
    engine->api.SetPageSegMode(ocr::pageSegMode(layout));
    return std::unique_ptr<ocr::RecognitionEngine>(std::move(engine));
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
kelvara_create_recognition_engine(kelvara::PageLayout layout, kelvara::Result<std::unique_ptr<kelvara::ocr::RecognitionEngine>>* engine)
{
    *engine = createEngine(layout);
}

static_assert(std::is_same_v<decltype(kelvara_create_recognition_engine), kelvara::ocr::CreateRecognitionEngine>);
