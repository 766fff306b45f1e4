#include "app/RecordingWiring.h"

#include "app/RecordingEditors.h"

#include "recording/RecordingManager.h"
#include "ui/common/WindowHelpers.h"
#include "ui/editor/EditorWindow.h"
#include "ui/editor/EditorWindowController.h"
#include "ui/recording/AreaOverlay.h"
#include "ui/recording/RecordingBar.h"
#include "ui/recording/WindowPicker.h"
#include "ui/shell/SettingsWindow.h"
#include "ui/teleprompter/TeleprompterWindowController.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>

#include <functional>
#include <utility>

namespace kelvara {

RecordingWindowsShown recordingWindowsShown(bool takeUnderWay, bool editorOpen, bool barWanted)
{
    if (takeUnderWay)
        return {true, true};
    return {barWanted && !editorOpen, !editorOpen};
}

RecordingWiring::RecordingWiring(EditorWindowController& editor, QObject* parent) : QObject(parent), m_editor(editor)
{
    // The bar comes back when the editor of a recording closes.
    connect(&editor, &EditorWindowController::editorClosed, this, [this] {
        if (m_barWanted)
            showBar();
    });
    // The editor's New Recording: the bar comes up once the editor has closed.
    connect(&editor, &EditorWindowController::newRecordingRequested, this, [this] { showBar(); });
    // Whichever road opened the editor (the bar's menu, a second start, a finished recording).
    connect(&editor, &EditorWindowController::editorOpened, this, &RecordingWiring::placeWindows);
    connect(&editor, &EditorWindowController::editorClosed, this, &RecordingWiring::placeWindows);
    connect(&editor, &EditorWindowController::openFailed, this, &RecordingWiring::placeWindows);
}

RecordingWiring::~RecordingWiring()
{
    m_connections.clear();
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
    auto editorWindows = std::make_unique<RecordingEditorWindows>(m_editor, [this]() -> QWidget* { return m_bar.get(); });
    services.notices = std::make_unique<RecordingAlerts>(*editorWindows, [this]() -> QWidget* {
        if (QWidget* editor = m_editor.window())
            return editor;
        return m_bar && m_bar->isVisible() ? static_cast<QWidget*>(m_bar.get()) : QApplication::activeWindow();
    });
    services.editorWindows = std::move(editorWindows);
    // Unfinished screen recordings are offered at start and from File › Recover unfinished recordings.
    services.screenTakesRecoveredElsewhere = true;
    // The teleprompter works on the recording's script; the controller refreshes it when a
    // recording starts or ends.
    if (services.teleprompter && services.teleprompter->state()) {
        m_teleprompter = std::make_unique<TeleprompterWindowController>(*services.teleprompter->state());
        m_teleprompter->windowCreated = [this](QWidget* window) {
            if (teleprompterCreated)
                teleprompterCreated(window);
        };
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
    m_connections += m_manager->status.observe([this] { placeWindows(); });
}

void RecordingWiring::placeWindows()
{
    if (!m_bar || !m_manager)
        return;
    const RecordingWindowsShown shown = recordingWindowsShown(m_manager->isTakeUnderWay(), m_editor.isOpen(), m_barWanted);
    if (shown.bar) {
        // Not activated: the window being recorded keeps the keyboard.
        if (!m_bar->isVisible()) {
            m_bar->setAttribute(Qt::WA_ShowWithoutActivating);
            m_bar->show();
            m_bar->setAttribute(Qt::WA_ShowWithoutActivating, false);
        }
        m_bar->raise();
    } else {
        m_bar->hide();
    }
    m_bar->blurZones().setFramesShown(shown.companions);
    if (!m_teleprompter)
        return;
    if (!shown.companions && m_teleprompter->isShown()) {
        m_teleprompter->hide();
        m_teleprompterAside = true;
    } else if (shown.companions && std::exchange(m_teleprompterAside, false)) {
        m_teleprompter->show(m_bar->isVisible() ? std::optional<QRect>(m_bar->frameGeometry()) : std::nullopt);
    }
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
    placeWindows();
}

} // namespace kelvara
