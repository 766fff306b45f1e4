#include "ui/shell/OpenDialogs.h"

#include "ui/common/HeldModal.h"

#include <QFileInfo>

namespace kelvara {

namespace {

QString movieFilter()
{
    return QFileDialog::tr("Movies (*.mov *.mp4 *.m4v *.mkv *.webm *.avi *.MOV *.MP4)");
}

} // namespace

ProjectOrMovieDialog::ProjectOrMovieDialog(QWidget* parent, const QString& startFolder,
                                           std::function<bool(const QString&)> isProjectFolder)
    : QFileDialog(parent, tr("Choose a project or video file"), startFolder), m_isProjectFolder(std::move(isProjectFolder))
{
    // The platform's own dialog cannot take a folder and a file in one go.
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    setNameFilters({tr("Projects and movies (*.kelvara *.mov *.mp4 *.m4v *.mkv *.webm *.avi *.MOV *.MP4)"), tr("All files (*)")});
}

void ProjectOrMovieDialog::accept()
{
    const QStringList selected = selectedFiles();
    if (selected.size() == 1 && QFileInfo(selected.front()).isDir() && m_isProjectFolder
        && m_isProjectFolder(selected.front())) {
        m_chosen = selected.front();
        QDialog::accept();
        return;
    }
    QFileDialog::accept();
    if (result() == QDialog::Accepted && !selectedFiles().isEmpty())
        m_chosen = selectedFiles().front();
}

std::optional<QString> chooseProjectOrMovie(QWidget* parent, const QString& startFolder,
                                            const std::function<bool(const QString&)>& isProjectFolder)
{
    HeldModal<ProjectOrMovieDialog> dialog(parent, startFolder, isProjectFolder);
    if (dialog->exec() != QDialog::Accepted || !dialog || dialog->chosenPath().isEmpty())
        return std::nullopt;
    return dialog->chosenPath();
}

std::optional<QString> chooseMovieFile(QWidget* parent, const QString& message)
{
    const QString path = QFileDialog::getOpenFileName(parent, message, QString(), movieFilter());
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<QString> choosePresetFile(QWidget* parent)
{
    const QString path = QFileDialog::getOpenFileName(parent, QFileDialog::tr("Choose a preset file to import"), QString(),
                                                      QFileDialog::tr("Presets (*.json)"));
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

} // namespace kelvara
