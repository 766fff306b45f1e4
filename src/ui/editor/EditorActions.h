#pragma once

// The trailing group of the editor toolbar: New Recording and Delete Recording, the presets menu,
// Share (copy the file's address, show it in Files) and Export, which opens the export sheet and
// while the export runs turns into its progress with a cancel button.

#include "ui/editor/ExportSheet.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMenu;

namespace kelvara {

class AppSettings;
class EditorState;
class PresetManager;
class ToolbarIconButton;

// The questions and reports of the group; modal alerts by default, answers in tests.
struct EditorActionPrompts {
    // "Delete this recording?": true deletes.
    std::function<bool(QWidget* parent)> confirmDelete;
    // The trash could not take the folder: true removes it for good.
    std::function<bool(QWidget* parent, const QString& reason)> confirmDeleteForGood;
    // The name for "Save Current as Preset...", none when cancelled.
    std::function<std::optional<QString>(QWidget* parent)> presetName;
    std::function<void(QWidget* parent, const QString& text, const QString& informativeText)> problem;
    // Shows a file in the file manager (saying so where none answers).
    std::function<void(const QString& path)> reveal;
    // An export has written `path`: where it went, with "Show in Files" and "Open".
    std::function<void(QWidget* parent, const QString& path)> exported;
    // The "Export Failed" alert.
    std::function<void(QWidget* parent, const QString& informativeText)> exportFailed;
    ExportSheetPrompts sheet;

    static EditorActionPrompts alerts();
};

// The presets button: icon, "Presets" and a chevron on a rounded background.
class PresetsButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PresetsButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The accent "Export" button.
class ExportButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ExportButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// "42%" for 0.427: the whole percent, cut toward zero.
QString exportPercentText(double progress);

// The running export's bar, percentage and cancel button.
class ExportProgressDisplay : public QWidget {
    Q_OBJECT
public:
    explicit ExportProgressDisplay(QWidget* parent = nullptr);
    void setProgress(double progress);
    double progress() const { return m_progress; }
    QAbstractButton* cancelButton() const { return m_cancel; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    double m_progress = 0;
    QAbstractButton* m_cancel;
};

class EditorActionsGroup : public QWidget {
    Q_OBJECT
public:
    EditorActionsGroup(const std::shared_ptr<EditorState>& state, QWidget* parent = nullptr);

    void setPrompts(EditorActionPrompts prompts) { m_prompts = std::move(prompts); }
    const EditorActionPrompts& prompts() const { return m_prompts; }
    void setPresetManager(PresetManager* presets) { m_presets = presets; }
    void setSettings(AppSettings* settings) { m_settings = settings; }

    ToolbarIconButton* newRecordingButton() const { return m_newRecording; }
    ToolbarIconButton* deleteButton() const { return m_delete; }
    PresetsButton* presetsButton() const { return m_presetsButton; }
    ToolbarIconButton* shareButton() const { return m_share; }
    ExportButton* exportButton() const { return m_export; }
    ExportProgressDisplay* progressDisplay() const { return m_progress; }
    // The open export sheet, if any.
    ExportSheet* exportSheet() const { return m_sheet; }

    // The presets menu as it is now, rebuilt from the store (the button pops it up).
    QMenu* presetsMenu();
    QMenu* shareMenu() const { return m_shareMenu; }

    void deleteRecording();
    void presentExportSheet();
    // Starts the export into `folder` (the sheet's answer).
    void startExport(const QString& folder);
    void cancelExport();
    void saveCurrentAsPreset();

signals:
    // New Recording: close the editor and bring the recording bar back.
    void newRecordingRequested();
    // The project folder went to the trash (or was removed for good): close without saving.
    void recordingDeleted();
    // An export ended; the written file, or none.
    void exportFinished(const std::optional<QString>& path);

private:
    void refreshExporting();
    void rebuildPresetsMenu();
    void reportPresetProblem();
    AppSettings& settings() const;
    PresetManager& presets() const;

    std::weak_ptr<EditorState> m_state;
    EditorActionPrompts m_prompts;
    PresetManager* m_presets = nullptr;
    AppSettings* m_settings = nullptr;
    ToolbarIconButton* m_newRecording;
    ToolbarIconButton* m_delete;
    PresetsButton* m_presetsButton;
    ToolbarIconButton* m_share;
    ExportButton* m_export;
    ExportProgressDisplay* m_progress;
    QMenu* m_presetsMenu;
    QMenu* m_shareMenu;
    QPointer<ExportSheet> m_sheet;
    std::optional<QString> m_reportedPresetProblem;
};

} // namespace kelvara
