#include "ui/teleprompter/TeleprompterWindowController.h"

#include "platform/capture/ScreenGrabber.h"
#include "teleprompter/TeleprompterState.h"
#include "ui/common/WindowHelpers.h"
#include "ui/teleprompter/TeleprompterRules.h"
#include "ui/teleprompter/TeleprompterView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace kelvara {

namespace {

// A frameless tool window above the others; closing it (the window manager's close) hides it.
class FloatingWindow : public QWidget {
public:
    explicit FloatingWindow(std::function<void()> onClose)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_onClose(std::move(onClose))
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setWindowTitle(QCoreApplication::translate("TeleprompterView", "Teleprompter"));
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        m_onClose();
    }

private:
    std::function<void()> m_onClose;
};

class WindowHook final : public TeleprompterWindow {
public:
    explicit WindowHook(TeleprompterWindowController& controller) : m_controller(&controller) {}
    void refresh(bool isRecording) override
    {
        if (m_controller)
            m_controller->refresh(isRecording);
    }

private:
    QPointer<TeleprompterWindowController> m_controller;
};

QRect availableAreaFor(const QRect& barFrame)
{
    QScreen* screen = QGuiApplication::screenAt(barFrame.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

TeleprompterWindowController::TeleprompterWindowController(TeleprompterState& state, OwnWindowList* ownWindows,
                                                           QObject* parent)
    : QObject(parent), m_state(state), m_ownWindows(ownWindows ? ownWindows : &OwnWindowList::shared())
{
}

TeleprompterWindowController::~TeleprompterWindowController()
{
    if (m_filtering && qApp)
        qApp->removeEventFilter(this);
    if (m_window && m_window->testAttribute(Qt::WA_WState_Created))
        m_ownWindows->remove(static_cast<std::uint32_t>(m_window->winId()));
}

void TeleprompterWindowController::createWindow()
{
    m_window = std::make_unique<FloatingWindow>([this] { hide(); });
    m_window->setMinimumSize(kTeleprompterMinimumSize);
    m_window->setMaximumSize(kTeleprompterMaximumSize);
    m_window->resize(kTeleprompterWindowSize);
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new TeleprompterView(m_state, m_window.get());
    m_view->setRecording(m_recording);
    layout->addWidget(m_view);
    connect(m_view, &TeleprompterView::closeRequested, this, &TeleprompterWindowController::hide);
    // Recordings leave the window out from its first picture on.
    m_ownWindows->add(static_cast<std::uint32_t>(m_window->winId()));
    if (windowCreated)
        windowCreated(m_window.get());
}

void TeleprompterWindowController::showBeside(const QRect& barFrame)
{
    show(barFrame);
}

void TeleprompterWindowController::showCentred()
{
    show(std::nullopt);
}

void TeleprompterWindowController::show(std::optional<QRect> barFrame)
{
    if (!m_window) {
        createWindow();
        if (barFrame) {
            m_window->setGeometry(teleprompterFrameBeside(*barFrame, availableAreaFor(*barFrame), m_window->size()));
        } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
            m_window->setGeometry(centredRect(screen->availableGeometry(), m_window->size()));
        }
    }
    // A recording that started or ended while the window was hidden shows now.
    m_view->setRecording(m_recording);
    m_window->setWindowOpacity(m_state.windowOpacity());
    showAndActivate(m_window.get());
    if (!m_filtering) {
        qApp->installEventFilter(this);
        m_filtering = true;
    }
    m_state.isVisible = true;
    m_state.resumeScrollingIfNeeded();
}

void TeleprompterWindowController::hide()
{
    if (m_window)
        m_window->hide();
    if (m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
    m_state.suspendScrolling();
    m_state.isVisible = false;
    // What was typed is kept even if the program ends before the delayed save.
    m_state.flushPendingSave();
}

void TeleprompterWindowController::toggle(std::optional<QRect> barFrame)
{
    if (isShown())
        hide();
    else
        show(barFrame);
}

void TeleprompterWindowController::refresh(bool isRecording)
{
    m_recording = isRecording;
    if (!isShown())
        return;
    m_view->setRecording(isRecording);
    m_window->setWindowOpacity(m_state.windowOpacity());
}

bool TeleprompterWindowController::isShown() const
{
    return m_window && m_window->isVisible();
}

QWidget* TeleprompterWindowController::window() const
{
    return m_window.get();
}

TeleprompterView* TeleprompterWindowController::view() const
{
    return m_view;
}

bool TeleprompterWindowController::handleBarKey(QKeyEvent* event)
{
    if (!event || !isShown())
        return false;
    return applyTeleprompterKey(m_state, event->key());
}

bool TeleprompterWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // Keys reach the prompter only while its window has the focus.
    if (event->type() != QEvent::KeyPress || !m_window || !m_window->isActiveWindow())
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != m_window.get())
        return false;
    // A key taken here goes no further; one passed on may come by again for a parent, and is
    // passed on again.
    return applyTeleprompterKey(m_state, static_cast<QKeyEvent*>(event)->key());
}

std::unique_ptr<TeleprompterWindow> teleprompterWindowHook(TeleprompterWindowController& controller)
{
    return std::make_unique<WindowHook>(controller);
}

} // namespace kelvara
