// The menus' keys and the editor window's keys live in the same window: a key bound twice there
// would run neither.

#include "ui/editor/EditorShortcuts.h"
#include "ui/shell/ShellMenus.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(ShellKeys, noMenuKeyIsAlsoAnEditorKey)
{
    for (const ShellCommandInfo& info : shellCommands()) {
        if (info.key.isEmpty())
            continue;
        const auto editor = commandForKey(info.key);
        // The one shared command is shown in the menu through the editor window's own action.
        if (info.command == ShellCommand::addZoomAtPlayhead) {
            EXPECT_EQ(editor, EditorCommand::addZoomAtPlayhead);
            continue;
        }
        EXPECT_FALSE(editor.has_value()) << info.title << " " << info.key.toString().toStdString();
    }
    for (const auto& shortcut : editorShortcuts())
        EXPECT_FALSE(editorCommandTitle(shortcut.command).isEmpty()) << int(shortcut.command);
}

} // namespace
} // namespace kelvara
