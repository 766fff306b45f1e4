#include "ui/inspector/WebcamPanel.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "platform/segmentation/PersonSegmentation.h"
#include "project/SettingsSnaps.h"
#include "ui/common/PanelControls.h"
#include "ui/common/DoubleSlider.h"
#include "ui/common/Rows.h"
#include "ui/inspector/PanelTestSupport.h"

#include <QAbstractButton>
#include <QFile>
#include <QTemporaryDir>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

using test::child;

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
    EXPECT_FALSE(child<ToggleRow>(first, "backgroundRemoval")->toggle()->isChecked());
    DocumentRestore::modify(state->cameras, [](std::vector<CameraTrack>& tracks) { tracks[0].borderBeamSpeed = 1.25; });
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

// A folder holding files under the models' names: the panel only looks whether they are there.
class ModelFolder {
public:
    explicit ModelFolder(bool withModels)
    {
        if (withModels)
            for (const SegmentationModel m : {SegmentationModel::square, SegmentationModel::landscape}) {
                QFile file(m_dir.filePath(segmentationModelFileName(m)));
                EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            }
        setSegmentationModelFolder(m_dir.path());
    }
    ~ModelFolder() { setSegmentationModelFolder({}); }

private:
    QTemporaryDir m_dir;
};

TEST(WebcamPanel, RemoveBackgroundIsSwitchedPerCameraStoredWithTheProjectAndLeavesNoUndoStep)
{
    const ModelFolder models(true);
    auto state = EditorState::create();
    WebcamPanel panel(state, {});
    DocumentRestore::modify(state->cameras, [](auto& tracks) { tracks[1].enabled = true; });
    QWidget& first = *panel.cameraBlock(0);
    QWidget& second = *panel.cameraBlock(1);
    EXPECT_EQ(first.findChild<QWidget*>(QStringLiteral("backgroundRemovalUnavailable")), nullptr);
    auto* secondSwitch = child<ToggleRow>(second, "backgroundRemoval");
    ASSERT_TRUE(secondSwitch->toggle()->isEnabled());

    int changes = 0;
    auto watch = state->cameras.observe([&] { ++changes; });
    QTest::mouseClick(secondSwitch->toggle(), Qt::LeftButton);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(state->cameras()[1].backgroundRemoval);
    EXPECT_FALSE(state->cameras()[0].backgroundRemoval);
    EXPECT_FALSE(child<ToggleRow>(first, "backgroundRemoval")->toggle()->isChecked());
    EXPECT_TRUE(state->undoStack().empty()) << "a webcam look setting is not an undo step";

    // Stored with the project's second camera and brought back from it.
    const auto storedJson = makeWebcamSettingsSnap(state->cameras()[1]).toJson();
    ASSERT_TRUE(storedJson);
    const Json& stored = *storedJson;
    EXPECT_EQ(stored.at("backgroundRemoval"), true);
    auto reopened = EditorState::create();
    const auto snap = WebcamSettingsSnap::fromJson(stored);
    ASSERT_TRUE(snap);
    applyWebcamSettingsSnap(*snap, 1, *reopened);
    EXPECT_TRUE(reopened->cameras()[1].backgroundRemoval);
    EXPECT_FALSE(reopened->cameras()[0].backgroundRemoval);

    // A change from elsewhere (a preset, a loaded project) shows at once.
    DocumentRestore::modify(state->cameras, [](auto& tracks) { tracks[1].backgroundRemoval = false; });
    EXPECT_FALSE(secondSwitch->toggle()->isChecked());
}

TEST(WebcamPanel, WithoutTheSegmentationModelTheSwitchSaysWhyItCannotBeUsed)
{
    const ModelFolder models(false);
    auto state = EditorState::create();
    WebcamPanel panel(state, {});
    QWidget& first = *panel.cameraBlock(0);
    auto* removal = child<ToggleRow>(first, "backgroundRemoval");
    auto* note = child<QLabel>(first, "backgroundRemovalUnavailable");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(shown(panel, note));
    EXPECT_TRUE(note->text().contains(QStringLiteral("person-segmentation model"))) << note->text().toStdString();
    EXPECT_FALSE(removal->toggle()->isEnabled());
    // A project that has it on can still turn it off.
    DocumentRestore::modify(state->cameras, [](auto& tracks) { tracks[0].backgroundRemoval = true; });
    EXPECT_TRUE(removal->toggle()->isEnabled());
    QTest::mouseClick(removal->toggle(), Qt::LeftButton);
    EXPECT_FALSE(state->cameras()[0].backgroundRemoval);
    EXPECT_FALSE(removal->toggle()->isEnabled());
}

TEST(WebcamPanel, AProjectWithOneCameraShowsOnlyThatOne)
{
    auto state = EditorState::create();
    WebcamPanel panel(state, {});
    DocumentRestore::set(state->cameras, std::vector<CameraTrack>(1));
    EXPECT_TRUE(shown(panel, panel.cameraBlock(0)));
    EXPECT_FALSE(shown(panel, panel.cameraBlock(1)));
    // The hidden block's controls write nothing past the list's end.
    child<SliderGroup>(*panel.cameraBlock(1), "cameraSize")->slider()->setValue(0);
    QTest::mouseClick(child<QToolButton>(*panel.cameraBlock(1), "addFullscreen"), Qt::LeftButton);
    EXPECT_EQ(state->cameras().size(), 1u);
    DocumentRestore::set(state->cameras, std::vector<CameraTrack>(2));
    EXPECT_TRUE(shown(panel, panel.cameraBlock(1)));
}

TEST(WebcamPanel, FullscreenMomentsOfTheSecondCameraAreAddedSelectedAndDeletedUndoably)
{
    auto state = EditorState::create();
    PlaybackRuntime::set(state->duration, 60);
    std::vector<double> seeks;
    WebcamPanel panel(state, [&](double t) { seeks.push_back(t); });
    DocumentRestore::modify(state->cameras, [](auto& tracks) { tracks[1].enabled = true; });
    QWidget& second = *panel.cameraBlock(1);
    auto* add = child<QToolButton>(second, "addFullscreen");
    EXPECT_FALSE(add->isEnabled());
    EXPECT_EQ(child<QLabel>(second, "fullscreenCount")->text(), QStringLiteral("0"));
    EXPECT_TRUE(shown(panel, child<QWidget>(second, "fullscreenHint")));

    const auto addOver = [&](double in, double out) {
        DocumentRestore::set(state->markIn, in);
        DocumentRestore::set(state->markOut, out);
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
