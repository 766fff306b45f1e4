#pragma once

// Driving the real program on the test display as a person would, only through the X server: the
// window manager's list of windows and their titles (EWMH), what the screen shows, clicks, drags
// and keys through XTest, and the program started from its binary in the temporary home. Places
// to click come from a twin of the window laid out in this process (`centreOfChild`), found by
// the control's object or accessible name.

#include "support/CaptureServices.h"

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace kelvara::test {

class ScopedTempHome;

// Key symbols the tests type.
namespace keys {
constexpr std::uint32_t control = 0xffe3;
constexpr std::uint32_t shift = 0xffe1;
constexpr std::uint32_t alt = 0xffe9;
constexpr std::uint32_t ret = 0xff0d;
constexpr std::uint32_t escape = 0xff1b;
constexpr std::uint32_t home = 0xff50;
constexpr std::uint32_t end = 0xff57;
constexpr std::uint32_t left = 0xff51;
constexpr std::uint32_t right = 0xff53;
constexpr std::uint32_t down = 0xff54;
constexpr std::uint32_t del = 0xffff;
} // namespace keys

// The window manager's view of the test display.
class DesktopView {
public:
    DesktopView();
    ~DesktopView();
    DesktopView(const DesktopView&) = delete;
    DesktopView& operator=(const DesktopView&) = delete;

    bool isReady() const { return m_root != 0; }
    // The windows the window manager manages, oldest first.
    std::vector<std::uint32_t> clients();
    QString title(std::uint32_t window);
    std::optional<std::uint32_t> windowTitled(const QString& title);
    std::optional<std::uint32_t> activeWindow();
    QString activeTitle();
    // A mapped window the window manager leaves alone (override-redirect), by its title.
    std::optional<std::uint32_t> unmanagedWindowTitled(const QString& title);
    // The server's key repeat, which a loaded machine can set off while a key is held between its
    // press and its release; on again when the view goes.
    void setKeyRepeat(bool on);
    // A mapped window the window manager leaves alone (a menu, a pop-up) that covers `point`.
    std::optional<std::uint32_t> unmanagedWindowAt(QPoint point);
    // The window's area in root coordinates (inside the window manager's frame).
    std::optional<QRect> rootRect(std::uint32_t window);
    // What the screen shows in `area` of the root window.
    QImage grab(const QRect& area);
    // What the close button of the window's frame sends.
    void requestClose(std::uint32_t window);
    // Whether the window is mapped and all its ancestors are (what the server shows).
    bool isViewable(std::uint32_t window);
    // The managed windows, bottom to top.
    std::vector<std::uint32_t> stacking();
    // Whether both are managed and `upper` stacks above `lower`.
    bool isAbove(std::uint32_t upper, std::uint32_t lower);
    // What a task bar sends to bring the window forward and give it the focus.
    void activate(std::uint32_t window);
    // The keyboard to the desktop itself (the root window), on no program's window, as after a
    // click on an empty desktop; whether the server then has it there.
    bool focusDesktop();
    // A plain window of another program, titled `title`, mapped; gone with the view.
    std::uint32_t openWindow(const QString& title, const QRect& frame);

private:
    std::uint32_t atom(const char* name);
    // The mapped windows the window manager leaves alone, bottom to top.
    std::vector<std::uint32_t> unmanagedWindows();
    // A client message about `window` of `type` with `first` and the current time, sent to `destination`.
    void sendMessage(std::uint32_t window, const char* type, std::uint32_t first, std::uint32_t destination, std::uint32_t mask);

    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_root = 0;
    bool m_repeatOff = false;
};

// Waits for `condition` with the event loop running; a generous limit, never a fixed wait.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(60));

// The window titled `title` once the window manager lists it.
std::optional<std::uint32_t> waitForWindow(DesktopView& desktop, const QString& title,
                                           std::chrono::milliseconds limit = std::chrono::seconds(60));
// A listed window whose title is not among `others`, once there is one.
std::optional<std::uint32_t> waitForWindowOtherThan(DesktopView& desktop, const QStringList& others,
                                                    std::chrono::milliseconds limit = std::chrono::seconds(120));
bool waitForActive(DesktopView& desktop, const QString& title, std::chrono::milliseconds limit = std::chrono::seconds(30));

void click(XTestDriver& input, QPoint at);
// A press at `from`, moves in `steps` to `to`, a release there.
void drag(XTestDriver& input, QPoint from, QPoint to, int steps = 10);
void type(XTestDriver& input, std::initializer_list<std::uint32_t> modifiers, std::uint32_t key, int times = 1);

// The centre of `root`'s child with `objectName` as its object or accessible name, in `root`'s
// coordinates; none without it.
std::optional<QPoint> centreOfChild(QWidget* root, const QString& objectName);

// The height of the menu bar the editor window carries above its toolbar, as this process lays out
// a menu bar in the same font.
int menuBarHeight();

// The program's binary started as a person would in the temporary home, on the test display and
// sound server; its output goes to the test's.
std::unique_ptr<QProcess> startProgram(const QString& binary, const ScopedTempHome& home, const QStringList& arguments = {});

} // namespace kelvara::test
