#pragma once

// The desktop's file manager and default applications: showing a file and opening a location.
// Main thread; neither call waits for the desktop.

#include <QString>
#include <QUrl>

#include <functional>

class QDBusConnection;

namespace kelvara {

// Shows `path` selected in the file manager (org.freedesktop.FileManager1.ShowItems on the session
// bus); where no file manager answers, opens the folder that holds it.
void revealInFileManager(const QString& path);
// The same; `finished` learns whether a file manager showed it (a folder opened instead may or may
// not have shown anything).
void revealInFileManager(const QString& path, std::function<void(bool shown)> finished);

// The same on `bus`, opening the folder with `openFolder` when no file manager answers there.
// `finished`, when given, runs once the reveal is settled, with whether the file manager showed it.
void revealInFileManager(const QString& path, const QDBusConnection& bus, std::function<bool(const QUrl&)> openFolder,
                         std::function<void(bool shown)> finished = {});

// Opens `url` with the user's preferred application; false when nothing could be started.
bool openWithDefaultApplication(const QUrl& url);

} // namespace kelvara
