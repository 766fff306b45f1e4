#pragma once

// Opening a saved project into a new editor model, as the editor window does.

#include "core/Result.h"
#include "project/Project.h"

#include <functional>
#include <memory>

namespace kelvara {

class AppSettings;
class EditorState;
class PlaybackServices;

// Makes the playback services of a new model, before anything is loaded into it; the model is held
// weakly by whatever outlives the call. An empty factory leaves the model without playback.
using PlaybackServicesFactory = std::function<std::shared_ptr<PlaybackServices>(const std::shared_ptr<EditorState>&)>;

// What every newly opened editor takes from the settings: the quick-export format and quality, the
// automatic-zoom switch, the last-used look when asked for, and playing once ready.
void applyOpeningSettings(EditorState& editor, const AppSettings& settings);

// Saves the look as last used every 30 s while autosave is on.
void startLookSaving(EditorState& editor, const AppSettings& settings);

// Reads the folder's document and builds the editor model from it, in this order: its playback
// services (from `makeServices`), the recording, its folder, pointer samples, key presses (in time
// order) and zoom regions, the audio track indexes the document names, the first zoom's level, the
// screen size and length, both camera movies found in the folder, the export and zoom defaults of
// `settings`, the last-used look when `settings` asks for it, the look-saving timer when autosave
// is on, and last the saved edit itself; the recording's own details (pixel size, a first clip when
// there is none) arrive after that. Fails without building anything when the folder has no
// document (`ErrorKind::notFound`) or the document cannot be used (the error says why, and where
// its copy was kept); the caller then opens the folder from its movies alone. With
// `RecordingDetails::later` the caller asks for the recording's details itself
// (`EditorState::loadRecordingInfo`), when reading the movie no longer holds up anything.
enum class RecordingDetails { now, later };
Result<std::shared_ptr<EditorState>> openProjectIntoEditor(const Project& project, const AppSettings& settings,
                                                            const PlaybackServicesFactory& makeServices,
                                                            RecordingDetails details = RecordingDetails::now);

} // namespace kelvara
