#pragma once

// Owns the one floating teleprompter window: shows it beside the recording bar (or centred), keeps
// it above other windows and out of recordings, hides it, and turns keys into prompter actions
// while the window (or the bar, which hands its keys over) has the focus.

#include "recording/RecordingServices.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;
class QWidget;

namespace kelvara {

class TeleprompterState;
class TeleprompterView;
class OwnWindowList;

class TeleprompterWindowController : public QObject {
    Q_OBJECT
public:
    // `ownWindows`: where the window registers as one that recordings leave out.
    explicit TeleprompterWindowController(TeleprompterState& state, OwnWindowList* ownWindows = nullptr,
                                          QObject* parent = nullptr);
    ~TeleprompterWindowController() override;

    // The first show places the window beside `barFrame` (global), later shows keep where it was.
    void showBeside(const QRect& barFrame);
    // The first show centres the window on the primary screen.
    void showCentred();
    void show(std::optional<QRect> barFrame);
    // Hides the window, suspends a running scroll and writes a pending script save.
    void hide();
    // What the bar's "Script" button and the menu do.
    void toggle(std::optional<QRect> barFrame);
    // The recording started (true) or ended (false); a hidden window shows it when shown again.
    void refresh(bool isRecording);
    // A key the recording bar received while it had the focus; true when the prompter took it.
    bool handleBarKey(QKeyEvent* event);

    bool isShown() const;
    QWidget* window() const;
    TeleprompterView* view() const;
    // Called once the window exists (it is made on first show).
    std::function<void(QWidget* window)> windowCreated;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createWindow();

    TeleprompterState& m_state;
    OwnWindowList* m_ownWindows;
    std::unique_ptr<QWidget> m_window;
    TeleprompterView* m_view = nullptr;
    bool m_recording = false;
    bool m_filtering = false;
};

// The recording controller's hook to the window: refreshes it when a recording starts or ends.
std::unique_ptr<TeleprompterWindow> teleprompterWindowHook(TeleprompterWindowController& controller);

} // namespace kelvara
