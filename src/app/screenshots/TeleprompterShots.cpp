// The teleprompter window: the script editor, the scrolling display and the page display.

#include "app/screenshots/ShotSupport.h"

#include "teleprompter/TeleprompterState.h"
#include "ui/teleprompter/TeleprompterView.h"
#include "ui/teleprompter/TeleprompterWindowController.h"

#include <QGuiApplication>
#include <QScreen>

namespace kelvara::shots {
namespace {

QString demoScript()
{
    return QStringLiteral(
        "Welcome to this quick tour of the new release. Today we look at three things that make "
        "everyday recording faster.\n\n"
        "[PAUSE]\n\n"
        "First, the timeline. Clips snap to each other, and a double click opens the trim handles "
        "right where you are working.\n\n"
        "[B-ROLL] Show the timeline with two clips being trimmed.\n\n"
        "Second, the zoom regions. They follow the pointer on their own, and you can [EMPHASIS] "
        "change their speed for every region.\n\n"
        "Third, export presets. [SLOW] Pick one, press export, and the file lands where you "
        "expect it.\n\n"
        "[CUT]\n\n"
        "That is all for today. Thanks for watching, and see you in the next one.");
}

bool teleprompterPage(const ShotContext& context)
{
    bool ok = true;
    TeleprompterState state;
    state.scriptText = demoScript();
    state.fontSize = 18.0;
    state.scrollMode = TeleprompterScrollMode::automatic;
    TeleprompterWindowController controller(state);
    QRect bar(0, 0, 500, 52);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        bar.moveTopLeft(screen->availableGeometry().topLeft() + QPoint(80, 120));
    controller.showBeside(bar);
    QWidget* window = controller.window();
    settle(window);
    ok &= save(context, window->grab(), QStringLiteral("teleprompter-editor.png"));

    // A recording scrolls the script; held still part of the way in for the picture.
    state.start();
    controller.refresh(true);
    state.suspendScrolling();
    state.scrollOffset = 150.0;
    settle(window);
    ok &= save(context, window->grab(), QStringLiteral("teleprompter-scrolling.png"));
    state.isPaused = true;
    settle(window);
    ok &= save(context, window->grab(), QStringLiteral("teleprompter-scrolling-paused.png"));
    state.isPaused = false;

    state.setScrollMode(TeleprompterScrollMode::manual);
    state.currentPage = 1;
    settle(window);
    ok &= save(context, window->grab(), QStringLiteral("teleprompter-pages.png"));

    state.stop();
    controller.refresh(false);
    controller.hide();
    settle(nullptr);
    return ok;
}

} // namespace

KELVARA_SCREENSHOT_PAGE("teleprompter", teleprompterPage);

} // namespace kelvara::shots
