#include "platform/ocr/TextRecognizer.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

namespace kelvara {

namespace {

// Screens are drawn at about 96 pixels per inch; the engine sizes its noise filters by it.
constexpr double screenPixelsPerInch = 96;
// Side of the squares whose mean brightness stands for the local background.
constexpr int backgroundTile = 24;
// The most pixels handed to the engine, whatever the frame size and scale.
constexpr double maximumPreparedPixels = 5120.0 * 2880.0;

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

QImage toGrey(const QImage& image)
{
    return image.format() == QImage::Format_Grayscale8 ? image : image.convertToFormat(QImage::Format_Grayscale8);
}

// Inverts every pixel whose surroundings are dark, so light text on dark panels becomes dark text on
// light like the rest of the screen, and lifts every background to white. A single threshold then
// separates text from background everywhere, instead of splitting the panels from each other.
// False when the background picture cannot be made (no memory for it).
bool normalizeBackground(QImage& grey)
{
    const int w = grey.width();
    const int h = grey.height();
    const QImage coarse = toGrey(grey.scaled(std::max(1, w / backgroundTile), std::max(1, h / backgroundTile),
                                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    if (coarse.isNull())
        return false;
    const QImage background = toGrey(coarse.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    if (background.isNull() || background.size() != grey.size())
        return false;
    for (int y = 0; y < h; ++y) {
        uchar* row = grey.scanLine(y);
        const uchar* bg = background.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            const bool dark = bg[x] < 128;
            const int level = dark ? 255 - row[x] : row[x];
            const int paper = std::max(1, dark ? 255 - bg[x] : int(bg[x]));
            row[x] = uchar(std::min(255, level * 255 / paper));
        }
    }
    return true;
}

} // namespace

struct TextRecognizer::Impl {
    TextRecognizerSettings settings;
    tesseract::TessBaseAPI api;
};

TextRecognizer::TextRecognizer(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
TextRecognizer::~TextRecognizer()
{
    d->api.End();
}

Result<std::unique_ptr<TextRecognizer>> TextRecognizer::create(const TextRecognizerSettings& settings)
{
    if (!(settings.scale > 0) || settings.scale > 8)
        return Error(ErrorKind::invalidArgument, QStringLiteral("The text recognition scale must lie between 0 and 8."));
    silenceEngineDiagnostics();

    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    // Not "debug_file": it is one setting of the whole process, set once above; engines loading on
    // several threads would write it at once.
    const std::vector<std::string> names{"load_system_dawg", "load_freq_dawg"};
    const std::vector<std::string> values{"0", "0"};
    if (impl->api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0)
        return Error(ErrorKind::notFound,
                     QStringLiteral("Text recognition is not available: the English recognition data is not installed."));
    impl->api.SetPageSegMode(pageSegMode(settings.layout));
    return std::unique_ptr<TextRecognizer>(new TextRecognizer(std::move(impl)));
}

const TextRecognizerSettings& TextRecognizer::settings() const
{
    return d->settings;
}

QImage TextRecognizer::preparedPicture(const QImage& picture, const TextRecognizerSettings& settings)
{
    QImage grey = toGrey(picture);
    if (grey.isNull())
        return grey;
    if (grey.constBits() == picture.constBits())
        grey.detach();
    if (grey.isNull())
        return grey;
    if (settings.normalizeBackground && !normalizeBackground(grey))
        return QImage();
    const QSize size = preparedSize(grey.size(), settings);
    if (size == grey.size())
        return grey;
    return toGrey(grey.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

QSize TextRecognizer::preparedSize(QSize size, const TextRecognizerSettings& settings)
{
    double scale = settings.scale;
    const double pixels = double(size.width()) * size.height() * scale * scale;
    if (pixels > maximumPreparedPixels)
        scale *= std::sqrt(maximumPreparedPixels / pixels);
    return QSize(std::max(1, int(std::lround(size.width() * scale))), std::max(1, int(std::lround(size.height() * scale))));
}

Result<std::vector<RecognizedLine>> TextRecognizer::recognize(const QImage& picture, const std::atomic<bool>* cancel)
{
    // A picture that could not be made (a conversion without memory for it) is a failure, never an
    // empty reading: the frame would count as read.
    if (picture.isNull())
        return Error(ErrorKind::outOfMemory, QStringLiteral("There was not enough memory for a picture to read text in."));
    const QImage prepared = preparedPicture(picture, d->settings);
    if (prepared.isNull())
        return Error(ErrorKind::outOfMemory, QStringLiteral("The picture could not be prepared for text recognition."));

    // The engine parallelises inside one picture with OpenMP; engines run one per thread instead,
    // and a team per engine would only oversubscribe the cores. The setting is per thread.
    omp_set_max_active_levels(0);
    auto& api = d->api;
    api.SetImage(prepared.constBits(), prepared.width(), prepared.height(), 1, int(prepared.bytesPerLine()));
    const double scale = double(prepared.width()) / picture.width();
    api.SetSourceResolution(int(std::lround(screenPixelsPerInch * scale)));

    tesseract::ETEXT_DESC monitor;
    if (cancel) {
        monitor.cancel = &cancelRequested;
        monitor.cancel_this = const_cast<std::atomic<bool>*>(cancel);
    }
    const int status = api.Recognize(&monitor);
    const auto cancelled = Error(ErrorKind::cancelled, QStringLiteral("Text recognition was cancelled."));
    if (cancel && cancel->load()) {
        api.Clear();
        return cancelled;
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
    return linesFromSymbols(symbols, prepared.size());
}

} // namespace kelvara
