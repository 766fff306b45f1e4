#pragma once

// A background image the user chooses is kept with the project: copied into the project folder's
// "Backgrounds" folder, so a moved or shared project keeps it and the document stores it relative
// to the folder.

#include "core/Result.h"

#include <QString>

namespace kelvara {

inline constexpr qint64 maximumBackgroundImageBytes = 256LL * 1024 * 1024;
inline constexpr const char* kBackgroundImagesFolder = "Backgrounds";

// Checks the chosen file (a regular file, a picture by its content within the pixel limit, at most
// `maximumBackgroundImageBytes`) and copies it into the project folder; returns the copy's path.
// A file already inside the project folder is used where it is; an identical copy already there is
// reused. Without a project folder the checked file's own path is returned. Blocking: call it off
// the main thread.
Result<QString> keepBackgroundImage(const QString& chosenPath, const QString& projectFolderPath);

} // namespace kelvara
