#pragma once

// The export description of an edit: copies of the editor model's values that the export
// renderer needs, made on the main thread right before an export starts. Reads only; the one file
// system contact is the existence check of the cached cleaned microphone.

#include "editor/EditorState.h"
#include "model/AppSettings.h"
#include "model/ExportConfig.h"

#include <QColor>

#include <array>
#include <optional>
#include <vector>

namespace kelvara {

// `soundEffectEvents` are the sound-effect code's events (edited-timeline start times).
ExportConfig makeExportConfig(const EditorState& state, const AppSettings& settings,
                              std::vector<ExportAudioTrack> soundEffectEvents);

// One timeline item flattened for the renderer: times stay on the edited timeline, colours
// become components, enumerations their display strings and anchors fractions of the canvas.
ExportOverlayItem makeExportOverlayItem(const TimelineItem& item);

// The red, green and blue of a colour from 0 to 1, or `fallback` when it is not a usable colour.
std::array<double, 3> deviceRGBComponents(const QColor& color, std::array<double, 3> fallback);
// The same with alpha.
std::array<double, 4> deviceRGBAComponents(const QColor& color, std::array<double, 4> fallback);

// The parts of the description, each reading the model.
double exportMicrophoneVolume(const EditorState& state);
// The cache entry of the cleaned microphone the export wants: the recording's microphone with
// the editor's clean-up settings; nothing when the settings make no cleaned file.
std::optional<EnhanceCacheKey> exportMicrophoneCacheKey(const EditorState& state);
std::optional<QUrl> cachedEnhancedMicURL(const EditorState& state);
std::vector<ExportAudioTrack> makeAdditionalExportAudioTracks(const EditorState& state);
std::optional<CameraExportConfig> makeSecondCameraExportConfig(const EditorState& state);
BackgroundStyle exportBackgroundStyle(const EditorState& state);

} // namespace kelvara
