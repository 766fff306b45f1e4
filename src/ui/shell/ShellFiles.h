#pragma once

// What the File menu reads and moves: the recent projects and exported movies in the projects
// folder, unfinished recordings and their recovery into a project, and preset files to import.

#include "core/Result.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace kelvara {

class PresetManager;

inline constexpr std::size_t kRecentEntryLimit = 10;

// Project folders ("*.kelvara") and movies ("mov", "mp4", "gif"; extensions in any case) directly
// in `folder`, hidden entries skipped, newest first by modification time (an entry whose time
// cannot be read comes last), at most `limit`. Empty when the folder cannot be read. At most a
// bounded number of entries is looked at, so a huge folder cannot stall the menu.
std::vector<QString> recentEntries(const QString& folder, std::size_t limit = kRecentEntryLimit);
// The entry's title in the menu: its name without the extension, as it is.
QString recentEntryTitle(const QString& path);

// The newest screen movie a recording left in the private temporary folder, written before
// `before` (seconds since the epoch) and held by no writer. Blocking: not on the main thread.
std::optional<QString> newestUnfinishedRecording(double before);

// Whether the movie holds a picture that can be shown: a take that ended before its first
// fragment reached the disk leaves only the movie's header. Blocking: not on the main thread.
bool movieHoldsPicture(const QString& movie);

// Moves the unfinished screen movie, and the camera movies of the same recording, into a new
// project folder "Recovered Recording <date and time>.kelvara" in `projectsFolder` (made when
// missing) and returns the folder. Nothing is deleted: a movie that cannot be moved stays where
// it was, and a movie some writer holds is not touched. Blocking: not on the main thread.
Result<QString> recoverIntoProject(const QString& movie, const QString& projectsFolder);

// Reads one preset (a JSON object with a string "name") from the file at `path` and adds it to
// `presets`. Errors: the file cannot be read or is no preset, or the presets could not be written
// (the presets file is then left as it was). Returns the preset's name.
Result<QString> importPresetFile(const QString& path, PresetManager& presets);

} // namespace kelvara
