#include "platform/ocr/TextRecognizer.h"

#include "platform/ocr/RecognitionEngine.h"
#include "platform/system/Modules.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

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

// One axis of a smooth resize: for each target position, the source positions it takes and their
// weights, which sum to `kWhole`. Shrinking averages what each target pixel covers; enlarging
// interpolates between the two nearest source pixels, their centres aligned.
constexpr int kWhole = 1 << 14;

struct AxisTaps {
    std::vector<int> first;   // per target position, where its taps start in `source` and `weight`
    std::vector<int> source;
    std::vector<int> weight;
};

AxisTaps axisTaps(int from, int to)
{
    AxisTaps taps;
    const double step = double(from) / to;
    taps.first.reserve(std::size_t(to) + 1);
    for (int i = 0; i < to; ++i) {
        taps.first.push_back(int(taps.source.size()));
        if (step > 1) {
            const double begin = i * step;
            const double end = std::min(double(from), (i + 1) * step);
            int total = 0;
            for (int s = int(begin); s < from && s < end; ++s) {
                const double cover = std::min(end, s + 1.0) - std::max(begin, double(s));
                const int part = int(std::lround(cover / step * kWhole));
                taps.source.push_back(s);
                taps.weight.push_back(part);
                total += part;
            }
            taps.weight.back() += kWhole - total;
        } else {
            const double centre = std::clamp((i + 0.5) * step - 0.5, 0.0, double(from - 1));
            const int left = int(centre);
            const int right = std::min(left + 1, from - 1);
            const int part = int(std::lround((centre - left) * kWhole));
            taps.source.push_back(left);
            taps.weight.push_back(kWhole - part);
            taps.source.push_back(right);
            taps.weight.push_back(part);
        }
    }
    taps.first.push_back(int(taps.source.size()));
    return taps;
}

// The longest side a picture may have, as for the library's painter.
constexpr int kLongestSide = 32767;

// A smooth resize of a grey picture on the calling thread. The library's own spreads a large
// picture over a thread pool of its own and waits for it, forever when no thread can be started
// (the memory a thread needs is not there), where this fails as out of memory; FFmpeg's scaler
// (`PictureScaler`) evens out a dark terminal's background differently enough to lose text in it.
// A null picture when there is no memory for it or a side is longer than `kLongestSide`.
QImage scaledGrey(const QImage& grey, QSize size)
{
    if (grey.isNull() || grey.format() != QImage::Format_Grayscale8 || size.isEmpty()
        || std::max({grey.width(), grey.height(), size.width(), size.height()}) > kLongestSide)
        return QImage();
    try {
        const AxisTaps across = axisTaps(grey.width(), size.width());
        const AxisTaps down = axisTaps(grey.height(), size.height());
        QImage wide(size.width(), grey.height(), QImage::Format_Grayscale8);
        QImage out(size, QImage::Format_Grayscale8);
        if (wide.isNull() || out.isNull())
            return QImage();
        for (int y = 0; y < grey.height(); ++y) {
            const uchar* in = grey.constScanLine(y);
            uchar* row = wide.scanLine(y);
            for (int x = 0; x < size.width(); ++x) {
                int sum = kWhole / 2;
                for (int t = across.first[std::size_t(x)]; t < across.first[std::size_t(x) + 1]; ++t)
                    sum += across.weight[std::size_t(t)] * in[across.source[std::size_t(t)]];
                row[x] = uchar(std::clamp(sum / kWhole, 0, 255));
            }
        }
        std::vector<int> sums(std::size_t(size.width()));
        for (int y = 0; y < size.height(); ++y) {
            std::fill(sums.begin(), sums.end(), kWhole / 2);
            for (int t = down.first[std::size_t(y)]; t < down.first[std::size_t(y) + 1]; ++t) {
                const uchar* in = wide.constScanLine(down.source[std::size_t(t)]);
                const int part = down.weight[std::size_t(t)];
                for (int x = 0; x < size.width(); ++x)
                    sums[std::size_t(x)] += part * in[x];
            }
            uchar* row = out.scanLine(y);
            for (int x = 0; x < size.width(); ++x)
                row[x] = uchar(std::clamp(sums[std::size_t(x)] / kWhole, 0, 255));
        }
        return out;
    } catch (const std::bad_alloc&) {
        return QImage();
    }
}

// Inverts every pixel whose surroundings are dark, so light text on dark panels becomes dark text on
// light like the rest of the screen, and lifts every background to white. A single threshold then
// separates text from background everywhere, instead of splitting the panels from each other.
// False when the background picture cannot be made (no memory for it).
bool normalizeBackground(QImage& grey)
{
    const int w = grey.width();
    const int h = grey.height();
    const QImage coarse = scaledGrey(grey, QSize(std::max(1, w / backgroundTile), std::max(1, h / backgroundTile)));
    if (coarse.isNull())
        return false;
    const QImage background = scaledGrey(coarse, QSize(w, h));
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
    Result<std::unique_ptr<ocr::RecognitionEngine>> engine = Error(ErrorKind::failed, QString());
    (*create)(settings.layout, &engine);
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
    return scaledGrey(grey, size);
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
