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
};

struct ExportVideoClip {
    QUrl sourceURL;
    double sourceStartTime = 0;
    double sourceDuration = 0;

    static ExportVideoClip from(const VideoClip& clip)
    {
        return ExportVideoClip{clip.sourceURL, clip.sourceStartTime, clip.sourceDuration};
    }
};

} // namespace kelvara
