#include "app/RecordingWiring.h"

#include "editor/EditorState.h"
#include "platform/system/Workspace.h"
#include "project/ProjectSaving.h"
#include "recording/RecordingManager.h"
#include "ui/common/WindowHelpers.h"
#include "ui/editor/EditorWindowController.h"
#include "ui/recording/AreaOverlay.h"
#include "ui/recording/RecordingBar.h"
#include "ui/recording/WindowPicker.h"
#include "ui/shell/SettingsWindow.h"
#include "ui/teleprompter/TeleprompterWindowController.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>

namespace kelvara {

namespace {

// The editor as the recording controller sees it: a finished recording's project opens through
// the editor controller's own road, once its document is written.
class EditorWindows final : public EditorWindowOpening {
public:
    EditorWindows(EditorWindowController& editor, std::function<RecordingBar*()> bar) : m_editor(editor), m_bar(std::move(bar)) {}

    void closeEditor(QObject* context, std::function<void()> done) override
    {
        if (!m_editor.isOpen()) {
            done();
            return;
        }
        QPointer<QObject> guard(context);
        m_editor.requestClose([guard, done](bool) {
            if (guard)
                done();
        });
    }
    void hideRecordingBar() override
    {
        if (RecordingBar* bar = m_bar())
            bar->hide();
    }
    void showRecordingBar() override
    {
        if (RecordingBar* bar = m_bar())
            bar->show();
    }
    void present(EditorLaunch launch) override
    {
        if (!launch.project) {
            if (launch.state && launch.state->recordingURL())
                m_editor.openVideoFile(launch.state->recordingURL()->toLocalFile());
            return;
        }
        const QString folder = launch.project->folderPath();
        QPointer<EditorWindowController> editor(&m_editor);
        saveProject(*launch.project, *launch.state, [editor, folder](Status) {
            if (editor)
                editor->openProject(folder);
        });
    }

private:
    EditorWindowController& m_editor;
    std::function<RecordingBar*()> m_bar;
};

class Notices final : public RecordingNotices {
public:
    void showAlert(const QString& message) override
    {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Kelvara"), message);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    }
    void revealFile(const QString& path) override { revealInFileManager(path); }
};

} // namespace

RecordingWiring::RecordingWiring(EditorWindowController& editor, QObject* parent) : QObject(parent), m_editor(editor)
{
    // The bar comes back when the editor of a recording closes.
    connect(&editor, &EditorWindowController::editorClosed, this, [this] {
        if (m_barWanted)
            showBar();
    });
    // The editor's New Recording: the bar comes up once the editor has closed.
    connect(&editor, &EditorWindowController::newRecordingRequested, this, [this] { showBar(); });
}

RecordingWiring::~RecordingWiring()
{
    m_bar.reset();
    m_manager.reset();
    m_teleprompter.reset();
}

void RecordingWiring::makeBar()
{
    // Made on first use: opening a project alone starts no capture service, camera or meter.
    RecordingServices services = makeRecordingServices();
    services.areaSelector = std::make_unique<AreaSelectorService>();
    services.windowPicker = std::make_unique<WindowPickerService>();
    services.editorWindows = std::make_unique<EditorWindows>(m_editor, [this] { return m_bar.get(); });
    services.notices = std::make_unique<Notices>();
    // Unfinished screen recordings are offered at start and from File › Recover unfinished recordings.
    services.screenTakesRecoveredElsewhere = true;
    // The teleprompter works on the recording's script; the controller refreshes it when a
    // recording starts or ends.
    if (services.teleprompter && services.teleprompter->state()) {
        m_teleprompter = std::make_unique<TeleprompterWindowController>(*services.teleprompter->state());
        services.teleprompterWindow = teleprompterWindowHook(*m_teleprompter);
    }
    m_manager = RecordingManager::create(std::move(services));
    m_bar = std::make_unique<RecordingBar>(m_manager);
    connect(m_bar.get(), &RecordingBar::teleprompterRequested, this, &RecordingWiring::toggleTeleprompter);
    connect(m_bar.get(), &RecordingBar::settingsRequested, this, [] { SettingsWindow::showShared(); });
    // Before the bar's focused button sees them (Space would press it).
    if (m_teleprompter)
        qApp->installEventFilter(this);
    if (barCreated)
        barCreated(m_bar.get());
    connect(m_bar.get(), &RecordingBar::quitRequested, this, [this] {
        if (quit)
            quit();
    });
}

void RecordingWiring::toggleTeleprompter()
{
    if (!m_teleprompter || !m_bar)
        return;
    m_teleprompter->toggle(m_bar->isVisible() ? std::optional<QRect>(m_bar->frameGeometry()) : std::nullopt);
}

bool RecordingWiring::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !m_bar || !m_teleprompter || !m_teleprompter->isShown())
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != m_bar.get())
        return false;
    return m_teleprompter->handleBarKey(static_cast<QKeyEvent*>(event));
}

void RecordingWiring::showBar()
{
    m_barWanted = true;
    if (!m_bar)
        makeBar();
    showAndActivate(m_bar.get());
}

} // namespace kelvara
