#pragma once

// Follows sensitive texts from recognised frame to recognised frame. A hit joins the open track of
// the same text nearest to it (or, for a long text read with characters recognition confuses, a
// letter misread or a character dropped, a track that has barely moved, or one on the line the
// texts read around it show it went to); a track unseen for too long is closed. At the end every track becomes one finding: its time span with a margin, and the
// rectangles that cover it, enlarged by its height.

#include "privacy/SensitiveTextRecords.h"

#include <QRectF>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace kelvara {

struct TextTrack {
    struct Sample {
        double time = 0;
        QRectF rect; // the hit's box, without margin
        double roomTop = 0; // how far the margin may reach up and down (`TextHit::roomTop`)
        double roomBottom = 1;
        QString reading; // the text read in this frame
    };
    QString text;                  // the text of the hit that opened the track
    SensitiveKind kind = SensitiveKind::email; // and its kind
    std::vector<Sample> samples;   // one per frame the track was matched in; never empty
    std::map<QString, int> readings; // how often each recognised text was matched
    // The recognitions around the track that did not see it: the one before its first sample and
    // the first after its last. The text may have been on screen until then, scrolling.
    std::optional<double> previousReading;
    std::optional<double> nextReading;
};


// How part of the picture scrolled from one decoded frame (at `from`) to the next (at `time`), as
// measured between the two: fractions of the picture, `shift` of its height (negative: up).
// `still`: the time of the frame after, when it showed the same picture (the page came to rest).
struct PageScroll {
    double from = 0;
    double time = 0;
    QRectF area;
    double shift = 0;
    std::optional<double> still = std::nullopt;
};

// Feeds the hits of the frame recognised at time T to the tracks: closes the tracks unseen for
// longer than `gapTolerance` while in sight (one the `scrolls` took out of sight waits a few
// seconds for them to bring it back, and is then matched only where they put it), matches exact
// then near readings, and opens a track for each hit left. A hit is matched with where a track's
// text was last seen, carried by the `scrolls` measured since, or by the tracks' own motions where
// those find more of their texts than the scrolls do. A near reading is also looked for where the
// texts read again around the track moved. A hit on the line a track took, reading the same text,
// is a reading of that track: one line read twice. `previousReading` is the time of the
// recognition before this one, none for the first.
void updateTracks(const std::vector<TextHit>& hits, std::vector<TextTrack>& active, std::vector<TextTrack>& finished,
                  double T, const SensitiveTextOptions& options, std::optional<double> previousReading = std::nullopt,
                  const std::vector<PageScroll>& scrolls = {});

// The finding of one track, for a movie of `duration` seconds. The blur lasts until the next
// recognition that did not see the text; a moving text's blur also starts at the recognition
// before its first reading, and follows its motion over both stretches: frame by frame where
// `scrolls` (in time order) measured the part of the picture it lies in moving, standing where
// each of them put it until the next.
SensitiveDetection makeDetection(const TextTrack& track, const SensitiveTextOptions& options, double duration,
                                 const std::vector<PageScroll>& scrolls = {});

// Whether a and b, taken as user-perceived characters, differ by at most one insertion, deletion or
// substitution.
bool withinOneEdit(const QString& a, const QString& b);

// Whether a and b may be readings of one long text, one of them a character off: the longer has at
// least 12 characters and they differ by at most one insertion, deletion or substitution.
bool isNearReading(const QString& a, const QString& b);

// Whether a and b may be readings of one long text as recognition confuses characters: the longer
// has at least 12 characters, and they differ only where one has a character recognition takes for
// the other's (1 and l, 0 and o, 5 and s, 8 and b, ...) and by at most one letter read as another
// letter or one character other than a digit dropped or added. Texts a digit apart or a digit
// longer (two numbers, two addresses numbered apart) are never alike.
bool isConfusedReading(const QString& a, const QString& b);

} // namespace kelvara
