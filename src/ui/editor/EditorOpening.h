#pragma once

// Building the editor model for the roads into the editor that have no usable project document:
// a project folder opened from its movies, and a movie file opened by itself. (A folder with its
// document opens through `openProjectForEditing`.) No widgets; main thread.

#include "core/Result.h"
#include "model/AppSettings.h"
#include "platform/media/MovieAsset.h"
#include "playback/EditorPlayback.h"
#include "project/Project.h"

#include <QSizeF>
#include <QString>
#include <QUrl>

#include <optional>

namespace kelvara {

// Whether a path handed to the application is a project folder: a folder named "*.kelvara" (any
// case) or a folder that holds "project.json". Anything else is opened as a movie.
bool isProjectFolderPath(const QString& path);

// The movie an open of `path` reads first: a project folder's recording, else the file itself.
QString movieOpenedBy(const QString& path);

struct AudioRoles {
    std::optional<int> systemAudio;
    std::optional<int> microphone;
    bool operator==(const AudioRoles&) const = default;
};

// The roles of a movie's audio tracks: the first track carrying the microphone mark is the
// microphone and the first other track the system audio; without a mark, the first track is the
// system audio and the second the microphone.
AudioRoles audioRolesFor(const std::vector<TrackInfo>& audioTracks);

// The upright size of the first video track; 1920 × 1080 when there is none.
QSizeF displaySizeFor(const MovieInfo& info);

// What differs between the roads.
struct EditorInputs {
    std::optional<Project> project;
    QUrl recording;
    AudioRoles roles;
    QSizeF displaySize{1920, 1080};
};

// Camera movie `fileName` of the project folder, when a file is there.
std::optional<QUrl> projectCameraMovie(const Project& project, const char* fileName);

// A fresh model for `inputs`, with the real preview in place: empty pointer, key and zoom data,
// both cameras of the folder, the export and zoom defaults and the last-used look of `settings`,
// the look-saving timer when autosave is on; the movie's length and first clip arrive later. With
// `RecordingDetails::later` the movie is not read: the caller completes the model from its probe.
EditorPlayback assembleEditorFromMedia(const EditorInputs& inputs, const AppSettings& settings,
                                       RecordingDetails details = RecordingDetails::now);

// Whether the editor, given `path` as the program starts, shows its window before it reads the
// movie: a project folder without its document, whose recording is probed, which checks it,
// only once the window has painted.
bool showsWindowBeforeReadingMovie(const QString& path);

// Why a movie cannot be edited, for the user; none when it can (it has a video or audio track).
std::optional<QString> unusableMovieReason(const Result<MovieInfo>& info);

} // namespace kelvara
