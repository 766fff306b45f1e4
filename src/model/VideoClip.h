#pragma once

// One piece of a source movie on the clip track, and the same piece as the export renderer reads it.

#include "core/Identifiers.h"

#include <QString>
#include <QUrl>
#include <QUuid>

namespace kelvara {

struct VideoClip {
    QUuid id = newUuid();
    QUrl sourceURL;
    double sourceStartTime = 0;     // where in the file the clip begins
    double sourceDuration = 0;      // how much of the file the clip plays
    double sourceTotalDuration = 0; // the whole file; the bound for trimming
    QString label;
    // The file was missing when the project opened. Never stored: the clip is kept as it was so the
    // track keeps its length, and it plays as black and silence.
    bool isOffline = false;
};

struct ExportVideoClip {
    QUrl sourceURL;
    double sourceStartTime = 0;
    double sourceDuration = 0;
    bool isOffline = false; // rendered as black and silence

    static ExportVideoClip from(const VideoClip& clip)
    {
        return ExportVideoClip{clip.sourceURL, clip.sourceStartTime, clip.sourceDuration, clip.isOffline};
    }
};

} // namespace kelvara
