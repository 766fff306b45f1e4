#pragma once

// Renaming the open project from the toolbar's name field: the project folder (or, for a movie
// opened without one, the movie file) is renamed on disk without ever replacing anything, and
// every address of the editor model that pointed into the old folder or at the old movie follows,
// the undo and redo steps included. Main thread.

#include "project/Project.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace kelvara {

class EditorState;

// The typed name trimmed, with "/" and ":" made "-"; empty when nothing is left.
QString cleanedProjectName(const QString& typed);

// `url` moved from under `oldPrefix` to under `newPrefix` (both folder paths ending in "/");
// any other address is returned as it is.
QUrl rerootURL(const QUrl& url, const QString& oldPrefix, const QString& newPrefix);

struct RenameProblem {
    QString text;
    QString informativeText;
};

struct RenameResult {
    // The renamed project (a project folder was renamed).
    std::optional<Project> project;
    // The movie's new path (a movie without a project folder was renamed).
    std::optional<QString> moviePath;
    // Why nothing was renamed, to be shown; none when there was nothing to do or all went well.
    std::optional<RenameProblem> problem;
};

// The whole rename of the model's project folder or movie to `typedName`. Refused while the model
// exports. Playback is paused with `pause` before a folder moves; the composition is rebuilt
// afterwards. The caller stores the new project and saves it.
RenameResult renameOpenProject(EditorState& state, const QString& typedName, const std::function<void()>& pause = {});

} // namespace kelvara
