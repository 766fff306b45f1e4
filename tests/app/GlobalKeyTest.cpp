// The keys X is asked to send us whichever window has the keyboard, as X names them.

#include "app/GlobalKey.h"
#include "ui/shell/ShellMenus.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(GlobalKey, keysAreNamedAsXNamesThem)
{
    struct Case {
        QKeySequence keys;
        std::optional<X11Key> named;
    };
    const Case cases[] = {
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return), X11Key{0xff0d, 1 | 4}},
        {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_5), X11Key{'5', 4 | 8}},
        {QKeySequence(Qt::CTRL | Qt::Key_Q), X11Key{'q', 4}},
        {QKeySequence(Qt::META | Qt::Key_Enter), X11Key{0xff8d, 64}},
        {QKeySequence(Qt::Key_F1), X11Key{0xffbe, 0}},
        {QKeySequence(Qt::CTRL | Qt::Key_Slash), X11Key{'/', 4}},
        {QKeySequence(Qt::CTRL | Qt::Key_K, Qt::CTRL | Qt::Key_C), std::nullopt},
        {QKeySequence(), std::nullopt},
        {QKeySequence(Qt::Key_VolumeUp), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(x11Key(c.keys), c.named) << c.keys.toString().toStdString();
    // The stop key of the menus is one X can name.
    for (const ShellCommandInfo& info : shellCommands()) {
        if (info.command == ShellCommand::toggleRecording) {
            EXPECT_TRUE(x11Key(info.key).has_value());
        }
    }
}

TEST(GlobalKey, capsLockAndNumLockChangeNothing)
{
    EXPECT_EQ(grabbedModifierStates(5), (std::vector<std::uint16_t>{5, 5 | 2, 5 | 16, 5 | 2 | 16}));
}

} // namespace
} // namespace kelvara
