#pragma once

// Where a written file went: the notice at the end of an export names the file and its folder and
// offers "Show in Files" and "Open"; a file manager or an application that does not answer is
// said, with the file's path. Non-modal: the editor stays usable. Main thread.

#include <QString>
#include <QUrl>

#include <functional>

class QMessageBox;
class QWidget;

namespace kelvara {

// How the notice reaches the desktop (the file manager and the default applications by default).
struct FileActions {
    // Shows the file selected in the file manager; `done(false)` when no file manager answered.
    std::function<void(const QString& path, std::function<void(bool shown)> done)> reveal;
    // Opens the file with the user's application; false when nothing could be started.
    std::function<bool(const QUrl& url)> open;

    static FileActions desktop();
};

// Shows `path` in the file manager; where none answers, an alert says so and gives the path.
void showInFiles(QWidget* parent, const QString& path, const FileActions& actions = FileActions::desktop());

// The notice for the exported file at `path`, shown; it closes itself. Its buttons are named
// "showInFiles", "open" and "done".
QMessageBox* showExportNotice(QWidget* parent, const QString& path, const FileActions& actions = FileActions::desktop());

} // namespace kelvara
