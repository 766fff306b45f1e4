#pragma once

// Scans a recorded screen movie for sensitive text. Every frame is decoded, but text is recognised
// only in some: each frame is reduced to a 32 x 18 grid of luminance, and recognition runs when the
// picture has changed enough, when motion has just come to rest, and at least once per heartbeat.
// Recognition runs on several threads at once (one engine each); a chosen frame that shows what the
// engines last read repeats that reading, and one that differs from it in some rows, or whose
// content partly scrolled, has only the rows that show something new read: the rest of the
// reading is carried over, moved with the scroll. In a steady scroll a frame whose only new rows
// are those the scroll brought in stands on the reading before, moved, for a few tenths of a
// second before those rows are read. The readings are followed over time in the order the
// frames were chosen, once the whole movie is read (the regions whose phone numbers count come from
// all of it), so the outcome does not depend on the threads.
//
// `detect` blocks for the length of the scan: call it off the main thread. Nothing it reads is
// logged or written anywhere; the findings are its only output.

#include "core/Result.h"
#include "editor/PlaybackServices.h"
#include "platform/ocr/TextRecognizer.h"
#include "privacy/SensitiveTextRecords.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace kelvara {

inline constexpr int lumaGridColumns = 32;
inline constexpr int lumaGridRows = 18;
using LumaGrid = std::vector<std::uint8_t>; // lumaGridColumns x lumaGridRows cells in row order

// The mean luminance of each cell of the frame (BGRA), weighted 29 B + 150 G + 77 R over 256.
LumaGrid lumaThumbnail(const QImage& frame);

// The frame (any format) in Format_Grayscale8, weighted as the grid; null when there is no memory
// for it.
QImage greyPicture(const QImage& frame);

struct GridDifference {
    int largestCell = 0;
    double meanCell = 0;
    bool operator==(const GridDifference&) const = default;
};
// (255, 255.0) when either grid is empty or their sizes differ.
GridDifference thumbnailDifference(const LumaGrid& a, const LumaGrid& b);

// Which frames get recognised: fed every decoded frame in order, it answers whether to recognise the
// last still frame (the picture just before a change) and this one, and whether this one is where
// a motion came to rest (read whole, once).
class RecognitionSchedule {
public:
    struct Decision {
        bool lastStill = false; // read the last still frame first, at its own time
        bool current = false;
        bool settled = false; // the first still frame after a motion: read it whole
        bool operator==(const Decision&) const = default;
    };

    explicit RecognitionSchedule(const SensitiveTextOptions& options);
    // `unexplained`: the frame moved against the one before amid a scroll, in a way no scroll
    // measured explains (content repainted, a jump too far to follow): it is read at once, as
    // blurs carried by the scroll can no longer be trusted.
    Decision next(double t, const LumaGrid& thumb, bool unexplained = false);

    // Whether the frame just fed was still (it did not move against the one before); the caller
    // keeps the last such frame for `Decision::lastStill`.
    bool lastFrameStill() const { return m_lastStillTime && *m_lastStillTime == m_previousTime; }
    // Whether the last frame fed was left unread. At the end of the movie it is read too: what
    // is still on screen then must stay blurred to the end, not only until the last heartbeat.
    bool lastFrameUnread() const { return m_previousThumb && !m_previousRecognised; }

private:
    SensitiveTextOptions m_options;
    double m_lastOCRTime = -std::numeric_limits<double>::infinity();
    std::optional<LumaGrid> m_lastOCRThumb;
    std::optional<LumaGrid> m_previousThumb;
    double m_previousTime = 0;
    bool m_previousRecognised = false;
    bool m_wasMoving = false;
    int m_stirredFrames = 0; // in the motion going on, frames that changed a little against the one before
    int m_quietFrames = 0;   // frames in a row that hardly changed against the one before
    int m_movingFrames = 0;   // frames in a row that moved against the one before
    bool m_unsettled = false; // moved since the last whole reading of a page at rest
    std::optional<double> m_lastStillTime;
    bool m_lastStillRead = false;
};

class SensitiveTextDetector {
public:
    using Options = SensitiveTextOptions;

    // What a scan did, for measuring it; never any text.
    struct Statistics {
        int decodedFrames = 0;
        std::vector<double> recognisedTimes; // in the order the results were followed
        // The readings the engines made, in whole or in part; the others repeated the reading
        // before, of a picture that showed the same, or carried it over with a scroll.
        std::vector<double> engineTimes;
        struct EnginePicture {
            double time = 0;
            QRect area; // of the frame as shown
        };
        std::vector<EnginePicture> enginePictures; // what the engines read, in the order given to them
        double preparedPixels = 0;                 // of the pictures the engines read
    };

    explicit SensitiveTextDetector(Options options, TextRecognizerSettings recognition = {});

    const Options& options() const { return m_options; }

    // The findings sorted by start time. `progress` gets non-decreasing values in [0, 1] on the
    // calling thread. Fails with the reading or recognition error, or `cancelled` once `task` is
    // cancelled (checked before every frame and while waiting for recognitions). A failed allocation
    // anywhere in the scan ends it with `outOfMemory`.
    Result<std::vector<SensitiveDetection>> detect(const QString& moviePath, const std::function<void(double)>& progress,
                                                   const TaskHandle& task, Statistics* statistics = nullptr) const;

    // Threads that recognise at once; 0 (the default) is one per core.
    void setRecognitionThreads(int count) { m_threads = count; }
    // Whether a picture that differs from the one read before in some rows has only those read
    // (the default); off, it is read whole.
    void setPartialReading(bool on) { m_partialReading = on; }

private:
    Result<std::vector<SensitiveDetection>> scan(const QString& moviePath, const std::function<void(double)>& progress,
                                                 const TaskHandle& task, Statistics& stats) const;

    Options m_options;
    TextRecognizerSettings m_recognition;
    int m_threads = 0;
    bool m_partialReading = true;
};

} // namespace kelvara
