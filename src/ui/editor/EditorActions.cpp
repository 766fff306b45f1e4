#include "ui/editor/EditorActions.h"

#include "editor/EditorPreset.h"
#include "editor/EditorState.h"
#include "editor/PresetManager.h"
#include "model/AppSettings.h"
#include "project/ProjectFolder.h"
#include "ui/common/HeldModal.h"
#include "ui/common/Icons.h"
#include "ui/common/PaintedButton.h"
#include "ui/common/Palette.h"
#include "ui/common/PropertyBinding.h"
#include "ui/common/Rows.h"
#include "ui/editor/EditorExport.h"
#include "ui/editor/EditorToolbar.h"
#include "ui/editor/ExportNotice.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <cmath>

namespace kelvara {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("EditorActions", text);
}

// Holds the two recording buttons on their shared background.
class RecordingButtons : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(shape, palette::white(0.04));
    }
};

} // namespace

EditorActionPrompts EditorActionPrompts::alerts()
{
    EditorActionPrompts prompts;
    prompts.confirmDelete = [](QWidget* parent) {
        HeldModal<QMessageBox> box(QMessageBox::Warning, tr("Delete this recording?"), tr("Delete this recording?"), QMessageBox::NoButton,
                        parent);
        box->setInformativeText(tr("The project folder will be moved to the Trash. You can restore it from there if needed."));
        auto* remove = box->addButton(tr("Delete"), QMessageBox::DestructiveRole);
        box->addButton(QMessageBox::Cancel);
        box->setDefaultButton(remove);
        box->exec();
        return box && box->clickedButton() == remove;
    };
    prompts.confirmDeleteForGood = [](QWidget* parent, const QString& reason) {
        HeldModal<QMessageBox> box(QMessageBox::Warning, tr("Delete for good?"), tr("The project folder could not be moved to the Trash."),
                        QMessageBox::NoButton, parent);
        box->setInformativeText(reason + QLatin1String("\n\n") + tr("Deleting it for good cannot be undone."));
        auto* remove = box->addButton(tr("Delete for Good"), QMessageBox::DestructiveRole);
        auto* cancel = box->addButton(QMessageBox::Cancel);
        box->setDefaultButton(cancel);
        box->exec();
        return box && box->clickedButton() == remove;
    };
    prompts.presetName = [](QWidget* parent) -> std::optional<QString> {
        HeldModal<QInputDialog> dialog(parent);
        dialog->setWindowTitle(tr("Save Preset"));
        dialog->setLabelText(tr("Enter a name for this preset:"));
        dialog->setTextValue(tr("My Preset"));
        dialog->setOkButtonText(tr("Save"));
        if (dialog->exec() != QDialog::Accepted || !dialog)
            return std::nullopt;
        return dialog->textValue();
    };
    prompts.problem = [](QWidget* parent, const QString& text, const QString& informative) {
        HeldModal<QMessageBox> box(QMessageBox::Warning, text, text, QMessageBox::Ok, parent);
        box->setInformativeText(informative);
        box->exec();
    };
    prompts.reveal = [](const QString& path) { showInFiles(nullptr, path); };
    prompts.exported = [](QWidget* parent, const QString& path) { showExportNotice(parent, path); };
    prompts.exportFailed = [](QWidget* parent, const QString& informative) {
        HeldModal<QMessageBox> box(QMessageBox::Warning, tr("Export Failed"), tr("Export Failed"), QMessageBox::Ok, parent);
        box->setInformativeText(informative);
        box->exec();
    };
    prompts.sheet = ExportSheetPrompts::dialogs();
    return prompts;
}

PresetsButton::PresetsButton(QWidget* parent) : QAbstractButton(parent)
{
    setToolTip(tr("Apply or Save Preset"));
    setAccessibleName(tr("Presets"));
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PresetsButton::sizeHint() const
{
    const QFontMetrics metrics(uiFont(12, QFont::Medium));
    return {12 + 12 + 5 + metrics.horizontalAdvance(tr("Presets")) + 5 + 8 + 12, metrics.height() + 12};
}

void PresetsButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, 7, 7);
    p.fillPath(shape, palette::white(isDown() ? 0.1 : 0.06));
    p.setPen(QPen(palette::white(0.06), 1));
    p.drawPath(shape);
    const QColor colour = palette::white(0.55);
    int x = 12;
    paintSymbol(p, QRectF(x, 0, 12, height()), QStringLiteral("slider.horizontal.3"), 10, colour);
    x += 12 + 5;
    p.setFont(uiFont(12, QFont::Medium));
    p.setPen(colour);
    const int textWidth = QFontMetrics(p.font()).horizontalAdvance(tr("Presets"));
    p.drawText(QRect(x, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, tr("Presets"));
    x += textWidth + 5;
    paintSymbol(p, QRectF(x, 0, 8, height()), QStringLiteral("chevron.down"), 7, colour);
}

ExportButton::ExportButton(QWidget* parent) : QAbstractButton(parent)
{
    setToolTip(tr("Export Video"));
    setAccessibleName(tr("Export"));
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ExportButton::sizeHint() const
{
    const QFontMetrics metrics(uiFont(13, QFont::DemiBold));
    return {18 + 13 + 5 + metrics.horizontalAdvance(tr("Export")) + 18, metrics.height() + 12};
}

void ExportButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(shape, isDown() ? palette::accent().darker(115) : palette::accent());
    int x = 18;
    paintSymbol(p, QRectF(x, 0, 13, height()), QStringLiteral("square.and.arrow.up.fill"), 11, palette::white(1));
    x += 13 + 5;
    p.setFont(uiFont(13, QFont::DemiBold));
    p.setPen(palette::white(1));
    p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, tr("Export"));
}

QString exportPercentText(double progress)
{
    const double percent = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) * 100.0 : 0.0;
    return QString::asprintf("%lld%%", static_cast<long long>(std::trunc(percent)));
}

ExportProgressDisplay::ExportProgressDisplay(QWidget* parent)
    : QWidget(parent), m_cancel(new PaintedButton(QSize(18, 18), [](QPainter& p, const QRectF& rect, const PaintedButton&) {
          paintSymbol(p, rect, QStringLiteral("xmark.circle.fill"), 13, palette::white(0.85));
      }, this))
{
    // The round cancel button keeps the arrow.
    m_cancel->unsetCursor();
    m_cancel->setToolTip(tr("Cancel Export"));
    m_cancel->setAccessibleName(m_cancel->toolTip());
    m_cancel->setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ExportProgressDisplay::sizeHint() const
{
    const QFontMetrics metrics(uiFont(11, QFont::Medium, true));
    return {14 + 50 + 8 + metrics.horizontalAdvance(QStringLiteral("100%")) + 8 + 18 + 14, std::max(metrics.height(), 18) + 14};
}

void ExportProgressDisplay::setProgress(double progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    setAccessibleDescription(exportPercentText(progress));
    update();
}

void ExportProgressDisplay::resizeEvent(QResizeEvent*)
{
    m_cancel->move(width() - 14 - m_cancel->width(), (height() - m_cancel->height()) / 2);
}

void ExportProgressDisplay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(shape, palette::accent(0.85));
    const QRectF track(14, height() / 2.0 - 2, 50, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(palette::white(0.25));
    p.drawRoundedRect(track, 2, 2);
    p.setBrush(palette::white(1));
    p.drawRoundedRect(QRectF(track.x(), track.y(), progressFillWidth(track.width(), m_progress), track.height()), 2, 2);
    p.setFont(uiFont(11, QFont::Medium, true));
    p.setPen(palette::white(0.8));
    p.drawText(QRectF(track.right() + 8, 0, m_cancel->x() - track.right() - 16, height()), Qt::AlignVCenter | Qt::AlignLeft,
               exportPercentText(m_progress));
}

EditorActionsGroup::EditorActionsGroup(const std::shared_ptr<EditorState>& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_prompts(EditorActionPrompts::alerts()),
      m_newRecording(new ToolbarIconButton(QStringLiteral("doc.badge.plus"), 13, tr("New Recording"))),
      m_delete(new ToolbarIconButton(QStringLiteral("trash"), 13, tr("Delete Recording"))), m_presetsButton(new PresetsButton(this)),
      m_share(new ToolbarIconButton(QStringLiteral("square.and.arrow.up"), 12, tr("Share"), this)), m_export(new ExportButton(this)),
      m_progress(new ExportProgressDisplay(this)), m_presetsMenu(new QMenu(this)), m_shareMenu(new QMenu(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* recording = new RecordingButtons(this);
    auto* recordingRow = new QHBoxLayout(recording);
    recordingRow->setContentsMargins(3, 3, 3, 3);
    recordingRow->setSpacing(2);
    m_newRecording->setParent(recording);
    m_delete->setParent(recording);
    recordingRow->addWidget(m_newRecording);
    recordingRow->addWidget(m_delete);
    row->addWidget(recording);
    row->addWidget(m_presetsButton);
    row->addWidget(m_share);
    row->addWidget(m_export);
    row->addWidget(m_progress);

    connect(m_newRecording, &QAbstractButton::clicked, this, &EditorActionsGroup::newRecordingRequested);
    connect(m_delete, &QAbstractButton::clicked, this, &EditorActionsGroup::deleteRecording);
    connect(m_presetsButton, &QAbstractButton::clicked, this, [this] {
        presetsMenu()->popup(m_presetsButton->mapToGlobal(QPoint(0, m_presetsButton->height() + 4)));
    });
    connect(m_export, &QAbstractButton::clicked, this, &EditorActionsGroup::presentExportSheet);
    connect(m_progress->cancelButton(), &QAbstractButton::clicked, this, &EditorActionsGroup::cancelExport);

    // Share: Linux has no system share sheet; the file's address or the file itself in Files.
    auto* copy = m_shareMenu->addAction(tr("Copy File Address"));
    copy->setObjectName(QStringLiteral("copyAddress"));
    connect(copy, &QAction::triggered, this, [this] {
        auto model = m_state.lock();
        if (!model || !model->recordingURL() || !model->recordingURL()->isLocalFile())
            return;
        auto* data = new QMimeData;
        data->setText(model->recordingURL()->toLocalFile());
        data->setUrls({*model->recordingURL()});
        QGuiApplication::clipboard()->setMimeData(data);
    });
    auto* show = m_shareMenu->addAction(tr("Show in Files"));
    show->setObjectName(QStringLiteral("showInFiles"));
    connect(show, &QAction::triggered, this, [this] {
        auto model = m_state.lock();
        if (model && model->recordingURL() && model->recordingURL()->isLocalFile() && m_prompts.reveal)
            m_prompts.reveal(model->recordingURL()->toLocalFile());
    });
    connect(m_share, &QAbstractButton::clicked, this, [this] {
        auto model = m_state.lock();
        if (!model || !model->recordingURL())
            return;
        m_shareMenu->popup(m_share->mapToGlobal(QPoint(0, m_share->height() + 4)));
    });

    observeWhileAlive(state->isExporting, this, [this] { refreshExporting(); });
    observeWhileAlive(state->exportProgress, this, [this] {
        if (auto model = m_state.lock())
            m_progress->setProgress(model->exportProgress());
    });
    refreshExporting();
}

AppSettings& EditorActionsGroup::settings() const
{
    return m_settings ? *m_settings : AppSettings::shared();
}

PresetManager& EditorActionsGroup::presets() const
{
    return m_presets ? *m_presets : PresetManager::shared();
}

void EditorActionsGroup::refreshExporting()
{
    auto model = m_state.lock();
    const bool exporting = model && model->isExporting();
    m_export->setVisible(!exporting);
    m_progress->setVisible(exporting);
    if (model)
        m_progress->setProgress(model->exportProgress());
    adjustSize();
    if (parentWidget())
        QMetaObject::invokeMethod(parentWidget(), "placeTrailingGroup", Qt::QueuedConnection);
}

QMenu* EditorActionsGroup::presetsMenu()
{
    rebuildPresetsMenu();
    return m_presetsMenu;
}

void EditorActionsGroup::rebuildPresetsMenu()
{
    m_presetsMenu->clear();
    for (const auto& preset : EditorPreset::builtInPresets()) {
        auto* action = m_presetsMenu->addAction(preset.name);
        connect(action, &QAction::triggered, this, [this, preset] {
            if (auto model = m_state.lock())
                model->applyPreset(preset);
        });
    }
    const auto users = presets().userPresets();
    reportPresetProblem();
    if (!users.empty()) {
        m_presetsMenu->addSeparator();
        for (const auto& preset : users) {
            auto* sub = m_presetsMenu->addMenu(preset.name);
            connect(sub->addAction(tr("Apply")), &QAction::triggered, this, [this, preset] {
                if (auto model = m_state.lock())
                    model->applyPreset(preset);
            });
            auto* remove = sub->addAction(tr("Delete"));
            remove->setObjectName(QStringLiteral("delete"));
            connect(remove, &QAction::triggered, this, [this, id = preset.id] {
                presets().removeUserPreset(id);
                reportPresetProblem();
            });
        }
    }
    m_presetsMenu->addSeparator();
    auto* save = m_presetsMenu->addAction(tr("Save Current as Preset..."));
    save->setObjectName(QStringLiteral("saveCurrent"));
    connect(save, &QAction::triggered, this, &EditorActionsGroup::saveCurrentAsPreset);
}

void EditorActionsGroup::reportPresetProblem()
{
    const auto& problem = presets().lastProblem();
    // Each problem once: the menu is rebuilt every time it opens.
    if (!problem || problem == m_reportedPresetProblem)
        return;
    m_reportedPresetProblem = problem;
    if (m_prompts.problem)
        m_prompts.problem(window(), tr("Presets"), *problem);
}

void EditorActionsGroup::saveCurrentAsPreset()
{
    auto model = m_state.lock();
    if (!model || !m_prompts.presetName)
        return;
    const auto typed = m_prompts.presetName(window());
    if (!typed)
        return;
    const QString name = typed->trimmed();
    if (name.isEmpty())
        return;
    presets().addUserPreset(EditorPreset::fromEditorState(*model, name));
    reportPresetProblem();
}

void EditorActionsGroup::deleteRecording()
{
    auto model = m_state.lock();
    if (!model || !m_prompts.confirmDelete || !m_prompts.confirmDelete(window()))
        return;
    if (model->isExporting()) {
        if (m_prompts.problem)
            m_prompts.problem(window(), tr("Could not delete the recording"), tr("Cancel the running export first."));
        return;
    }
    if (const auto& folder = model->projectFolder(); folder && !folder->isEmpty()) {
        Status moved = deleteProject(*folder);
        if (!moved && (moved.error().is(ErrorKind::invalidArgument) || moved.error().is(ErrorKind::notFound))) {
            // Only a project folder is ever deleted: never the projects folder, home or a stranger.
            if (m_prompts.problem)
                m_prompts.problem(window(), tr("Could not delete the recording"), moved.error().message);
            return;
        }
        if (!moved) {
            if (!m_prompts.confirmDeleteForGood || !m_prompts.confirmDeleteForGood(window(), moved.error().message))
                return;
            if (Status removed = deleteProjectPermanently(*folder); !removed) {
                if (m_prompts.problem)
                    m_prompts.problem(window(), tr("Could not delete the recording"), removed.error().message);
                return;
            }
        }
        emit recordingDeleted();
        return;
    }
    // A movie without a project is never deleted; the editor only closes.
    emit newRecordingRequested();
}

void EditorActionsGroup::presentExportSheet()
{
    auto model = m_state.lock();
    if (!model || (m_sheet && m_sheet->isVisible()) || model->isExporting())
        return;
    auto* sheet = new ExportSheet(model, settings(), m_prompts.sheet, window());
    // Accepting or rejecting only hides a dialog; each export starts from a new sheet.
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    m_sheet = sheet;
    connect(sheet, &ExportSheet::exportRequested, this, &EditorActionsGroup::startExport);
    sheet->open();
}

void EditorActionsGroup::startExport(const QString& folder)
{
    auto model = m_state.lock();
    if (!model)
        return;
    EditorExportPrompts prompts;
    QPointer<EditorActionsGroup> self(this);
    prompts.reveal = [self, exported = m_prompts.exported](const QString& path) {
        if (exported)
            exported(self ? self->window() : nullptr, path);
    };
    prompts.showFailure = [self, failed = m_prompts.exportFailed](const QString& text) {
        if (failed)
            failed(self ? self->window() : nullptr, text);
    };
    startEditorExport(model, settings(), folder, std::move(prompts), [self](std::optional<QString> path) {
        if (self)
            emit self->exportFinished(path);
    });
}

void EditorActionsGroup::cancelExport()
{
    if (auto model = m_state.lock())
        cancelEditorExport(*model);
}

} // namespace kelvara
