#include "ui/inspector/WebcamPanel.h"

#include "editor/EditorState.h"
#include "ui/common/PanelControls.h"
#include "ui/common/DoubleSlider.h"
#include "ui/common/Rows.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

template <typename W>
W* child(QWidget& parent, const char* name)
{
    W* widget = parent.findChild<W*>(QLatin1String(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

bool shown(QWidget& panel, QWidget* widget)
{
    return widget && widget->isVisibleTo(&panel);
}

TEST(WebcamPanel, EachCameraBlockFollowsItsOwnTrackAndWritesOnlyIt)
{
    auto state = EditorState::create();
    WebcamPanel panel(state, {});
    QWidget& first = *panel.cameraBlock(0);
    QWidget& second = *panel.cameraBlock(1);
    EXPECT_TRUE(shown(panel, child<QWidget>(first, "cameraSettings")));
    EXPECT_FALSE(shown(panel, child<QWidget>(second, "cameraSettings")));
    EXPECT_EQ(child<SliderGroup>(first, "cameraSize")->valueText(), QStringLiteral("17%"));
    EXPECT_EQ(child<SliderGroup>(first, "cameraRoundness")->valueText(), QStringLiteral("8%"));
    EXPECT_EQ(child<SliderGroup>(first, "beamSpeed")->valueText(), QStringLiteral("0.3x"));
    EXPECT_EQ(child<SliderGroup>(first, "shadowBlur")->valueText(), QStringLiteral("12px"));
    EXPECT_FALSE(shown(panel, child<QWidget>(first, "borderColor")));
    // No switch for background removal: there is no segmentation model to serve it.
    EXPECT_EQ(first.findChild<QWidget*>(QStringLiteral("backgroundRemoval")), nullptr);
    state->cameras.modify([](std::vector<CameraTrack>& tracks) { tracks[0].borderBeamSpeed = 1.25; });
    EXPECT_EQ(child<SliderGroup>(first, "beamSpeed")->valueText(), QStringLiteral("1.2x")) << "an exact half rounds to even";

    int changes = 0;
    auto watch = state->cameras.observe([&] { ++changes; });
    QTest::mouseClick(child<ToggleRow>(second, "cameraEnabled")->toggle(), Qt::LeftButton);
    EXPECT_TRUE(state->cameras()[1].enabled);
    EXPECT_TRUE(shown(panel, child<QWidget>(second, "cameraSettings")));

    // Camera 2's controls: one change each, only camera 2, no undo step.
    const CameraTrack before = state->cameras()[0];
    const auto tiles = second.findChildren<QAbstractButton*>(QStringLiteral("positionTile"));
    ASSERT_EQ(tiles.size(), 4);
    QTest::mouseClick(tiles[2], Qt::LeftButton); // "Top Left"
    child<SliderGroup>(second, "cameraSize")->slider()->setValue(1000);
    child<SliderGroup>(second, "borderWidth")->slider()->setValue(1);
    QTest::mouseClick(child<ToggleRow>(second, "shadow")->toggle(), Qt::LeftButton);
    EXPECT_EQ(changes, 5);
    const CameraTrack& after = state->cameras()[1];
    EXPECT_EQ(after.position, WebcamPosition::topLeft);
    EXPECT_DOUBLE_EQ(after.size, 0.4);
    EXPECT_GT(after.borderWidth, 0);
    EXPECT_FALSE(after.shadow);
    EXPECT_TRUE(shown(panel, child<QWidget>(second, "borderColor")));
    EXPECT_EQ(child<SliderGroup>(second, "borderWidth")->valueText(), QStringLiteral("0px"));
    EXPECT_FALSE(shown(panel, child<SliderGroup>(second, "shadowBlur")));
    EXPECT_EQ(state->cameras()[0].position, before.position);
    EXPECT_DOUBLE_EQ(state->cameras()[0].size, before.size);
    EXPECT_TRUE(state->undoStack().empty());

    // Off hides the settings and keeps them.
    QTest::mouseClick(child<ToggleRow>(first, "cameraEnabled")->toggle(), Qt::LeftButton);
    EXPECT_FALSE(shown(panel, child<QWidget>(first, "cameraSettings")));
    EXPECT_DOUBLE_EQ(state->cameras()[0].size, before.size);
}

TEST(WebcamPanel, AProjectWithOneCameraShowsOnlyThatOne)
{
    auto state = EditorState::create();
    WebcamPanel panel(state, {});
    state->cameras = std::vector<CameraTrack>(1);
    EXPECT_TRUE(shown(panel, panel.cameraBlock(0)));
    EXPECT_FALSE(shown(panel, panel.cameraBlock(1)));
    // The hidden block's controls write nothing past the list's end.
    child<SliderGroup>(*panel.cameraBlock(1), "cameraSize")->slider()->setValue(0);
    QTest::mouseClick(child<QToolButton>(*panel.cameraBlock(1), "addFullscreen"), Qt::LeftButton);
    EXPECT_EQ(state->cameras().size(), 1u);
    state->cameras = std::vector<CameraTrack>(2);
    EXPECT_TRUE(shown(panel, panel.cameraBlock(1)));
}

TEST(WebcamPanel, FullscreenMomentsOfTheSecondCameraAreAddedSelectedAndDeletedUndoably)
{
    auto state = EditorState::create();
    state->duration = 60;
    std::vector<double> seeks;
    WebcamPanel panel(state, [&](double t) { seeks.push_back(t); });
    state->cameras.modify([](auto& tracks) { tracks[1].enabled = true; });
    QWidget& second = *panel.cameraBlock(1);
    auto* add = child<QToolButton>(second, "addFullscreen");
    EXPECT_FALSE(add->isEnabled());
    EXPECT_EQ(child<QLabel>(second, "fullscreenCount")->text(), QStringLiteral("0"));
    EXPECT_TRUE(shown(panel, child<QWidget>(second, "fullscreenHint")));

    const auto addOver = [&](double in, double out) {
        state->markIn = in;
        state->markOut = out;
        ASSERT_TRUE(add->isEnabled());
        QTest::mouseClick(add, Qt::LeftButton);
    };
    addOver(20, 24);
    addOver(10, 10.6);
    const auto& moments = state->cameras()[1].fullscreenRegions;
    ASSERT_EQ(moments.size(), 2u);
    EXPECT_TRUE(state->cameras()[0].fullscreenRegions.empty());
    EXPECT_DOUBLE_EQ(moments[0].expandTime, moments[0].collapseTime);
    EXPECT_EQ(child<QLabel>(second, "fullscreenCount")->text(), QStringLiteral("2"));
    auto rows = second.findChildren<QWidget*>(QStringLiteral("fullscreenRow"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("fullscreenTimes"))->text(), QStringLiteral("10.0s → 10.6s"));

    // Seek selects the moment by its place; the selection stays on it when another moves in before.
    QTest::mouseClick(rows[1]->findChild<QToolButton*>(QStringLiteral("seekFullscreen")), Qt::LeftButton);
    EXPECT_EQ(seeks, std::vector<double>{20});
    EXPECT_EQ(state->cameras()[1].selectedFullscreenIndex, 1);
    const QUuid selected = moments[1].id;
    addOver(2, 4);
    EXPECT_EQ(state->cameras()[1].selectedFullscreenIndex, 2);
    EXPECT_EQ(state->cameras()[1].fullscreenRegions[2].id, selected);

    // Delete from the panel, then undo: the moment is back whole.
    const std::size_t steps = state->undoStack().size();
    const WebcamFullscreenRegion removed = state->cameras()[1].fullscreenRegions[2];
    rows = second.findChildren<QWidget*>(QStringLiteral("fullscreenRow"));
    ASSERT_EQ(rows.size(), 3);
    QTest::mouseClick(rows[2]->findChild<QToolButton*>(QStringLiteral("deleteFullscreen")), Qt::LeftButton);
    EXPECT_EQ(state->cameras()[1].fullscreenRegions.size(), 2u);
    EXPECT_EQ(state->cameras()[1].selectedFullscreenIndex, std::nullopt);
    EXPECT_EQ(state->undoStack().size(), steps + 1);
    state->undo();
    ASSERT_EQ(state->cameras()[1].fullscreenRegions.size(), 3u);
    const auto& back = state->cameras()[1].fullscreenRegions[2];
    EXPECT_EQ(back.id, removed.id);
    EXPECT_DOUBLE_EQ(back.startTime, removed.startTime);
    EXPECT_DOUBLE_EQ(back.endTime, removed.endTime);
    EXPECT_EQ(second.findChildren<QWidget*>(QStringLiteral("fullscreenRow")).size(), 3);
}

} // namespace
} // namespace kelvara
