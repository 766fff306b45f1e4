#pragma once

// The records the sensitive-text scan passes between its steps: the settings of one scan, one
// match in one recognised frame, and one finding of the whole scan.

#include "model/TimelineItemPayloads.h"

#include <QRectF>
#include <QString>

#include <vector>

namespace kelvara {

// The settings of one scan; the driver fills every field (`sensitiveScanOptions`).
struct SensitiveTextOptions {
    bool detectEmails = false;
    bool detectPhoneNumbers = false;
    std::vector<QString> customKeywords; // lower-cased by the driver
    double minOCRInterval = 0;  // seconds since the last recognition before a change triggers one
    double heartbeat = 0;       // seconds: a recognition runs at the latest this long after the last
    double gapTolerance = 0;    // seconds a followed text may go unseen in sight before it is closed
    double maxJump = 0;         // largest move of a text's centre between identical readings
    double maxFuzzyJump = 0;    // the same for readings that differ by one character
    double timePad = 0;         // seconds added before the first and after the last reading
    int changeMaxCell = 0;      // change test: largest cell difference to the last recognised frame
    double changeMean = 0;      // change test: mean cell difference to the last recognised frame
    int motionMaxCell = 0;      // motion test against the previous frame; also the settle threshold
    double motionMean = 0;      // motion test: mean cell difference against the previous frame
};

// What a sensitive text is.
enum class SensitiveKind { email, phoneNumber, keyword };

// One match of sensitive text in one recognised frame.
struct TextHit {
    QString text; // lower-cased; for a keyword the keyword itself
    QRectF rect;  // fractions of the frame, origin top left; width and height above 0.001
    SensitiveKind kind = SensitiveKind::email;
    // How far up and down a blur's margin may reach: to the neighbouring lines of text.
    double roomTop = 0;
    double roomBottom = 1;
};

// One finding of a scan: where and when a sensitive text was on screen, in source time.
struct SensitiveDetection {
    double startTime = 0;                // never below 0
    double endTime = 0;                  // never beyond the movie's duration
    std::vector<BlurKeyframe> keyframes; // at least one; times in seconds from startTime
    QString text;                        // the lower-cased reading most readings agreed on
    SensitiveKind kind = SensitiveKind::email;
};

} // namespace kelvara
