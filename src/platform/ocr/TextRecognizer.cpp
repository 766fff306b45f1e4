#include "platform/ocr/TextRecognizer.h"

#include "platform/ocr/RecognitionEngine.h"
#include "platform/system/Modules.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

// Screens are drawn at about 96 pixels per inch; the engine sizes its noise filters by it.
constexpr double screenPixelsPerInch = 96;
// Side of the squares whose mean brightness stands for the local background.
constexpr int backgroundTile = 24;
// The most pixels handed to the engine, whatever the frame size and scale.
constexpr double maximumPreparedPixels = 5120.0 * 2880.0;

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
    std::unique_ptr<ocr::RecognitionEngine> engine;
};

TextRecognizer::TextRecognizer(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
TextRecognizer::~TextRecognizer() = default;

Result<std::unique_ptr<TextRecognizer>> TextRecognizer::create(const TextRecognizerSettings& settings)
{
    if (!(settings.scale > 0) || settings.scale > 8)
        return Error(ErrorKind::invalidArgument, QStringLiteral("The text recognition scale must lie between 0 and 8."));
    auto create = moduleFunction<ocr::CreateRecognitionEngine>(QStringLiteral("Text recognition"), ocr::kRecognitionModule,
                                                               ocr::kCreateRecognitionEngine);
    if (!create)
        return create.error();
    auto engine = (*create)(settings.layout);
    if (!engine)
        return engine.error();
    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    impl->engine = std::move(*engine);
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

    const double scale = double(prepared.width()) / picture.width();
    auto symbols = d->engine->read(prepared, int(std::lround(screenPixelsPerInch * scale)), cancel);
    if (!symbols)
        return symbols.error();
    return linesFromSymbols(*symbols, prepared.size());
}

} // namespace kelvara
