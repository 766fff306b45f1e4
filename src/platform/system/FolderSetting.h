#pragma once

// Folders that the user names in the settings (where projects and presets go).

#include <QString>

namespace kelvara {

// "~" and "~/…" with the home folder put in; any other path as it is.
QString expandHomeTilde(const QString& path);

// The folder a setting names, as an absolute path: "~" and "~/…" lie in the home folder, and a
// setting that names no absolute folder (empty, relative, "~user/…") gives `fallback`, so nothing
// is ever written into whatever the working folder happens to be.
QString resolvedFolderSetting(const QString& setting, const QString& fallback);

} // namespace kelvara
