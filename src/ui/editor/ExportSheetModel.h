#pragma once

// The export sheet's arithmetic and texts, as pure functions of its choices: the cards of the
// quality and GIF size rows, the size estimate, the GIF length check and the folder's display
// path. The duration is the edited one (after cuts and speed changes), the length the export
// actually writes.

#include "model/ExportEnums.h"

#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

namespace kelvara {

class EditorState;

// What the estimate and the cards depend on.
struct ExportChoices {
    ExportFormat format = ExportFormat::mp4;
    ExportQuality quality = ExportQuality::original;
    GIFSize gifSize = GIFSize::standard;
    ExportCompression compression = ExportCompression::socialMedia;
    int sourceWidth = 0;
    int sourceHeight = 0;
    double duration = 0; // edited seconds
};

// The source size of a model: its video's pixel size when known, else the recorded screen's,
// fractions dropped.
QSize exportSourceSize(const EditorState& state);
// The length the export writes: the recording after cuts, speed segments and the overall speed.
double exportedDuration(const EditorState& state);

struct QualityCard {
    QString title;
    QString subtitle; // "1280×720"
    bool enabled = true;
    QString tooltip; // empty for an available card
};
QualityCard qualityCard(ExportQuality quality, int sourceWidth, int sourceHeight);

// The GIF frame for a source: at most the cap wide, never widened, height in proportion.
QSize gifFrameSize(GIFSize size, int sourceWidth, int sourceHeight);
QString gifSizeTitle(GIFSize size);

// Width "×" height, ASCII digits.
QString pixelSizeText(QSize size);

// The size computed from the choices alone: a movie's, or a GIF's that cannot be measured.
std::int64_t estimatedBytes(const ExportChoices& choices);
QString formatByteCount(std::int64_t bytes); // 999999 → "1000 KB", 1.5e9 → "1.50 GB"
QString formatDuration(double seconds);      // 125.6 → "2m 6s", 42.4 → "42s"
// The estimate row's text, or "Calculating…" while the duration is unknown; with `measuredBytes`
// the size measured on the export's own frames (`estimateGifBytes`) in place of the computed one,
// and "Measuring size…" in its place while a GIF is `measuring`.
QString estimateText(const ExportChoices& choices, std::optional<std::int64_t> measuredBytes = std::nullopt,
                     bool measuring = false);
// How far the written GIF lies from a measured estimate, at most, in percent of the estimate, as
// measured on still, typed, scrolled and moving recordings (a short still screen is written up to
// about 40 % larger); the row names it. A computed GIF size has no such bound.
inline constexpr int kGifMeasuredEstimatePercent = 50;

inline constexpr double kGifWarnSeconds = 15;
inline constexpr double kGifMaxSeconds = 60;

enum class GifLengthVerdict { fine, warn, refuse };
// Judged on the length in whole seconds that the sheet's texts show.
GifLengthVerdict gifLengthVerdict(double duration);
// The alert of a verdict other than `fine`: its message and informative text.
QString gifLengthMessage(GifLengthVerdict verdict);
QString gifLengthInformativeText(GifLengthVerdict verdict, double duration);

// A folder inside `home` shows as "~/…"; anything else as its full path.
QString displayPath(const QString& folder, const QString& home);

// The descriptions under the rows.
QString formatDescription(ExportFormat format);
QString qualityDescription(ExportQuality quality);
QString gifSizeDescription(GIFSize size);

} // namespace kelvara
