#include "ui/editor/ExportNotice.h"

#include "platform/system/Workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace kelvara {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("kelvara::ExportNotice", text);
}

// A report that leaves the window behind it usable; its texts can be selected and copied.
QMessageBox* showReport(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
                        const QString& informative)
{
    auto* box = new QMessageBox(icon, title, text, QMessageBox::NoButton, parent);
    box->setInformativeText(informative);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    return box;
}

void sayNotShown(QWidget* parent, const QString& text, const QString& path)
{
    auto* box = showReport(QMessageBox::Warning, parent, text, text,
                           tr("The file is at:\n%1").arg(QDir::toNativeSeparators(path)));
    box->addButton(QMessageBox::Ok);
    box->show();
}

} // namespace

FileActions FileActions::desktop()
{
    FileActions actions;
    actions.reveal = [](const QString& path, std::function<void(bool)> done) {
        revealInFileManager(path, std::move(done));
    };
    actions.open = openWithDefaultApplication;
    return actions;
}

void showInFiles(QWidget* parent, const QString& path, const FileActions& actions)
{
    if (!actions.reveal)
        return;
    const QPointer<QWidget> guard(parent);
    const bool hadParent = parent != nullptr;
    actions.reveal(path, [guard, hadParent, path](bool shown) {
        if (!shown)
            sayNotShown(hadParent ? guard.data() : nullptr, tr("No file manager answered"), path);
    });
}

QMessageBox* showExportNotice(QWidget* parent, const QString& path, const FileActions& actions)
{
    const QFileInfo file(path);
    auto* box = showReport(QMessageBox::Information, parent, tr("Export Complete"),
                           tr("“%1” was exported.").arg(file.fileName()),
                           tr("In %1").arg(QDir::toNativeSeparators(file.absolutePath())));
    auto* reveal = box->addButton(tr("Show in Files"), QMessageBox::ActionRole);
    reveal->setObjectName(QStringLiteral("showInFiles"));
    auto* open = box->addButton(tr("Open"), QMessageBox::ActionRole);
    open->setObjectName(QStringLiteral("open"));
    auto* done = box->addButton(tr("Done"), QMessageBox::AcceptRole);
    done->setObjectName(QStringLiteral("done"));
    box->setDefaultButton(done);
    box->setEscapeButton(done);
    // The action buttons close the notice too (a message box closes on any of its buttons).
    QObject::connect(reveal, &QPushButton::clicked, box, [box, path, actions] { showInFiles(box->parentWidget(), path, actions); });
    QObject::connect(open, &QPushButton::clicked, box, [box, path, actions] {
        if (!actions.open || !actions.open(QUrl::fromLocalFile(path)))
            sayNotShown(box->parentWidget(), tr("No application could open the file"), path);
    });
    box->show();
    return box;
}

} // namespace kelvara
