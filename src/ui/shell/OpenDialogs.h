#pragma once

// The open dialogs of the File menu. "Open project..." takes either a project folder (a folder
// "*.kelvara" or one holding "project.json") or a movie file in one dialog.

#include <QFileDialog>

#include <functional>
#include <optional>

namespace kelvara {

// A file dialog that accepts a movie file, or a project folder when one is chosen (where a plain
// folder is opened to browse into it).
class ProjectOrMovieDialog : public QFileDialog {
    Q_OBJECT
public:
    ProjectOrMovieDialog(QWidget* parent, const QString& startFolder, std::function<bool(const QString&)> isProjectFolder);

    // The chosen path once accepted.
    QString chosenPath() const { return m_chosen; }

    void accept() override;

private:
    std::function<bool(const QString&)> m_isProjectFolder;
    QString m_chosen;
};

// Modal: the chosen project folder or movie; none when cancelled.
std::optional<QString> chooseProjectOrMovie(QWidget* parent, const QString& startFolder,
                                            const std::function<bool(const QString&)>& isProjectFolder);
std::optional<QString> chooseMovieFile(QWidget* parent, const QString& message);
std::optional<QString> choosePresetFile(QWidget* parent);

} // namespace kelvara
