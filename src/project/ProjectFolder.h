#pragma once

// Making, naming and deleting project folders.

#include "core/Result.h"
#include "project/Project.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

namespace kelvara {

// "Kelvara 2025-03-03 at 14.05.09": local time, ASCII digits whatever the locale.
QString projectNameForDate(const QDateTime& localTime);

// The folder in which new projects are made: the setting when it is an absolute path (a leading
// "~" expanded), else home + "/Kelvara Projects".
QString resolvedProjectsDirectory(const QString& setting);

// Makes a new project folder in the projects folder of the settings and moves the recorded movies
// into it. The folder is created exclusively; a name already taken gets " 2", " 3", ... appended.
// No project when the folder cannot be made or the recording cannot be moved in; then nothing this
// call did not create is removed, and the recording stays where it was. A camera movie that cannot
// be moved is left where it was.
std::optional<Project> createProject(const QUrl& recordingURL, const std::optional<QUrl>& webcamURL,
                                     const std::optional<QUrl>& webcam2URL);

// The same with the projects folder and the moment given (the form the settings-reading one uses).
std::optional<Project> createProjectIn(const QString& projectsDirectory, const QDateTime& now, const QUrl& recordingURL,
                                       const std::optional<QUrl>& webcamURL, const std::optional<QUrl>& webcam2URL);

// Moves a project folder to the user's trash. Refused unless the path is a real directory (not a
// link) named "*.kelvara" that holds "project.json" or "recording.mov" as regular files (not
// links; neither may be anything else) and neither is nor holds the home folder or the projects
// folder. A failed trash move is reported; nothing is deleted for good.
Status deleteProject(const QUrl& folderURL);

// Removes a project folder for good (same checks), for an explicit later confirmation.
Status deleteProjectPermanently(const QUrl& folderURL);

// The text after its first n user-perceived characters (a letter with its combining marks counts
// once); empty when the text is shorter.
QString dropLeadingCharacters(qsizetype n, const QString& text);

} // namespace kelvara
