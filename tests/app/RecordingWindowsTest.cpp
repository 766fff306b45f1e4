#include "app/RecordingWiring.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

// A take under way keeps its bar and companions up wherever it was started from; otherwise an open
// editor has the screen to itself, and the bar comes back with the editor gone.
TEST(RecordingWindows, ATakeShowsItsBarAnEditorPutsItAside)
{
    const struct {
        const char* name;
        bool take, editor, barWanted;
        RecordingWindowsShown shown;
    } cases[] = {
        {"the bar alone", false, false, true, {true, true}},
        {"an editor opened from the bar's menu", false, true, true, {false, false}},
        {"a take started from the editor", true, true, true, {true, true}},
        {"a take from the bar", true, false, true, {true, true}},
        {"the take stopped, its editor open", false, true, true, {false, false}},
        {"an editor opened at start, no bar yet", false, true, false, {false, false}},
        {"a take started from an editor opened at start", true, true, false, {true, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recordingWindowsShown(c.take, c.editor, c.barWanted), c.shown) << c.name;
}

} // namespace
} // namespace kelvara
