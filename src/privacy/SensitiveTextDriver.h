#pragma once

// The editor's side of the sensitive-text scan: starting a scan of the open recording with the
// user's settings, keeping the model's scan status current, and turning the findings into blur
// items on the timeline in one undoable step. Main thread only.

#include "editor/EditorState.h"
#include "privacy/SensitiveTextRecords.h"

#include <QString>

#include <vector>

namespace kelvara {

// The user's keyword text as keywords: split at commas and line breaks, trimmed, lower-cased, at
// least 3 user-perceived characters, each once.
std::vector<QString> sensitiveKeywords(const QString& text);

// The settings of a scan with the user's choices.
SensitiveTextOptions sensitiveScanOptions(bool phoneNumbers, const QString& keywordText);

// The label of a finding's blur item: its kind ("E-mail address", "Phone number", "Keyword") and
// its text masked, so no screenshot of the editor shows what the blur hides. The mask keeps an
// address's first letter and top-level domain, a number's punctuation, a keyword's first letter.
QString sensitiveItemLabel(SensitiveKind kind, const QString& text);

// Starts a scan of `recordingURL` unless one is running or there is no recording. The scan runs
// off the main thread; cancelling `sensitiveDetectTask` stops it and adds nothing.
void detectSensitiveText(EditorState& state);

// Adds one blur item per finding that keeps more than 0.05 s on the timeline, all in one undo step,
// and records their number and whether phone numbers were left out. Times, keyframe times included, are mapped from source to
// edited time. The blurs hide text, so they are at full strength from their first moment to their
// last, without the fade other overlays have.
void applySensitiveDetections(EditorState& state, const std::vector<SensitiveDetection>& detections, bool skippedPhones = false);

} // namespace kelvara
