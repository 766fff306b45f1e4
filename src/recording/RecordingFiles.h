#pragma once

// The files a recording leaves in the private temporary folder, and what happens to them: only
// our own movies lying directly in that folder are ever deleted, never through a link, and a
// movie that is the only copy of a recording is moved to a recovery folder instead.

#include "core/Result.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace kelvara {

// Whether a file name is one the recording movies are written under: "Kelvara_" then the start
// time, or "Kelvara_webcam_" / "Kelvara_webcam2_" then the start time, optionally followed by a
// "_" or "-" and a run of letters and digits that makes it unique, then ".mov".
bool isOwnRecordingFileName(const QString& fileName);

// Whether `path` names one of our recording movies directly inside the private temporary folder,
// judged on its real folder (links in the folder part resolved) and its own name.
bool isOwnTemporaryRecording(const QString& path);

// Deletes `path` when it is one of our recording movies directly in the private temporary folder
// and a regular file there (a link is never deleted or followed). Returns whether it deleted.
bool removeOwnTemporaryRecording(const QString& path);

// Deletes every regular file directly in the private temporary folder whose name is one of ours,
// except `keep`. Returns how many were deleted.
int sweepOwnTemporaryRecordings(const std::vector<QString>& keep);

// Our recording movies lying directly in the private temporary folder as regular files, last
// written before `before` (seconds since the epoch): what a recording that never ended left.
// A movie some process still writes (it holds its writer lock) is never among them. At most
// `limit` of them, oldest first. Blocking: not on the main thread.
std::vector<QString> leftOverTemporaryRecordings(double before, std::size_t limit = 64);

// Of `leftOver`, what remains once each screen movie ("Kelvara_<stamp>.mov") and the camera movies
// sharing its stamp are set aside: the camera movies whose screen movie is gone.
std::vector<QString> withoutScreenTakes(const std::vector<QString>& leftOver);

// "$XDG_DATA_HOME/kelvara/Recovered Recordings": where movies that could not become a project are
// kept.
QString recoveredRecordingsDirectory();

// Moves the movies into a new folder of their own under `recoveredRecordingsDirectory()` and
// returns each one's new path, in order (the old path where a move failed), with the folder.
// Blocking: not on the main thread.
struct RecoveredMovies {
    QString folder;
    std::vector<QString> paths;
    bool allMoved = false;
};
RecoveredMovies recoverMovies(const std::vector<QString>& movies);

// What the user is told about movies kept in a recovery folder, or left where they were.
QString recoveredMoviesMessage(const RecoveredMovies& recovered);
// The same for the movies of recordings that never ended (the application was killed).
QString leftOverMoviesMessage(const RecoveredMovies& recovered);

} // namespace kelvara
