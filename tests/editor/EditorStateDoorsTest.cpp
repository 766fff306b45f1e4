// The operations through which views change what they used to write straight into the model: each
// keeps its rule in the model.

#include "EditorTestSupport.h"
#include "editor/DocumentRestore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvara {
namespace {

using EditorStateDoors = test::EditorFixture;

TEST_F(EditorStateDoors, ACameraLookChangesOnlyASlotThatExists)
{
    ASSERT_EQ(state->cameras().size(), 2u);
    state->setCameraLook(1, &CameraTrack::size, 0.3);
    state->setCameraLook(0, &CameraTrack::position, WebcamPosition::topLeft);
    state->setCameraLook(1, &CameraTrack::borderColor, QColor(Qt::red));
    EXPECT_EQ(state->cameras()[1].size, 0.3);
    EXPECT_EQ(state->cameras()[0].position, WebcamPosition::topLeft);
    EXPECT_EQ(state->cameras()[1].borderColor, QColor(Qt::red));

    const std::vector<CameraTrack> before = state->cameras();
    int notices = 0;
    const Connection watch = state->cameras.observe([&] { ++notices; });
    for (const int slot : {-1, 2, 7})
        state->setCameraLook(slot, &CameraTrack::mirror, true);
    // The movie's offset against the screen is the recording's, not a look.
    state->setCameraLook(0, &CameraTrack::startOffset, 5.0);
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(state->cameras()[0].startOffset, before[0].startOffset);
    EXPECT_EQ(state->cameras()[0].mirror, before[0].mirror);
    EXPECT_EQ(state->cameras()[1].mirror, before[1].mirror);
}

// The first camera and the second take a look through the same door, by the same rules, and
// neither records an undo step; the other slot stays as it was.
TEST_F(EditorStateDoors, BothCamerasTakeTheirLookTheSameWay)
{
    for (const int slot : {0, 1}) {
        SCOPED_TRACE(slot);
        auto model = EditorState::create();
        ASSERT_EQ(model->cameras().size(), 2u);
        const std::vector<CameraTrack> before = model->cameras();
        const std::size_t steps = model->undoStack().size();
        model->setCameraLook(slot, &CameraTrack::enabled, false);
        model->setCameraLook(slot, &CameraTrack::size, 0.3);
        model->setCameraLook(slot, &CameraTrack::position, WebcamPosition::topRight);
        model->setCameraLook(slot, &CameraTrack::aspect, WebcamAspect::square);
        model->setCameraLook(slot, &CameraTrack::borderColor, QColor(Qt::green));
        model->setCameraLook(slot, &CameraTrack::startOffset, 5.0);
        const CameraTrack& track = model->cameras()[std::size_t(slot)];
        EXPECT_FALSE(track.enabled);
        EXPECT_EQ(track.size, 0.3);
        EXPECT_EQ(track.position, WebcamPosition::topRight);
        EXPECT_EQ(track.aspect, WebcamAspect::square);
        EXPECT_EQ(track.borderColor, QColor(Qt::green));
        EXPECT_EQ(track.startOffset, before[std::size_t(slot)].startOffset);
        EXPECT_EQ(model->cameras()[std::size_t(1 - slot)].size, before[std::size_t(1 - slot)].size);
        EXPECT_EQ(model->cameras()[std::size_t(1 - slot)].position, before[std::size_t(1 - slot)].position);
        EXPECT_EQ(model->undoStack().size(), steps);
        EXPECT_EQ(model->webcamSize(), model->cameras()[0].size);
    }
}

TEST_F(EditorStateDoors, TheTimelineScaleStaysWithinOneToFour)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double set;
        int steps;
        double scale;
    } const cases[] = {
        {2.5, 0, 2.5}, {0.2, 0, 1}, {9, 0, 4}, {nan, 0, 1}, {inf, 0, 1}, {-inf, 0, 1},
        {3.9, 1, 4},   {1.1, -1, 1}, {2, 3, 2.75}, {4, -12, 1},
    };
    for (const auto& c : cases) {
        auto model = EditorState::create();
        model->setTimelineScale(c.set);
        model->stepTimelineScale(c.steps);
        EXPECT_EQ(model->timelineScale(), c.scale) << c.set << " " << c.steps;
    }
}

TEST_F(EditorStateDoors, ASettingKeepsItsRulesAndRecordsNoStep)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    using Setting = SettingProperty<double> EditorState::*;
    struct Case {
        Setting setting;
        double written;
        double kept;
        bool rebuilds;
    } const cases[] = {
        {&EditorState::systemAudioVolume, 0.3, 0.3, true}, {&EditorState::systemAudioVolume, 1.7, 1, true},
        {&EditorState::micVolume, -0.5, 0, true},          {&EditorState::micVolume, nan, 1, false},
        {&EditorState::previewVolume, 2, 1, false},        {&EditorState::previewVolume, -inf, 1, false},
        {&EditorState::padding, 0.12, 0.12, false},        {&EditorState::cornerRadius, inf, 12, false},
    };
    for (const auto& c : cases) {
        auto model = EditorState::create();
        const auto rebuilds = model->compositionRebuildGeneration();
        model->setSetting(c.setting, c.written);
        EXPECT_EQ(((*model).*c.setting)(), c.kept) << c.written;
        EXPECT_EQ(model->compositionRebuildGeneration() > rebuilds, c.rebuilds) << c.written;
        EXPECT_TRUE(model->undoStack().empty());
    }
}

TEST_F(EditorStateDoors, AnAddedTrackChangesOnlyWhereItIs)
{
    AudioTrack music;
    music.name = QStringLiteral("music");
    music.volume = 0.5;
    DocumentRestore::set(state->audioTracks, {music, music});
    state->toggleAudioTrackMuted(1);
    state->toggleAudioTrackSoloed(0);
    state->setAudioTrackVolume(0, 1.6);
    state->setAudioTrackVolume(1, -2);
    EXPECT_FALSE(state->audioTracks()[0].isMuted);
    EXPECT_TRUE(state->audioTracks()[1].isMuted);
    EXPECT_TRUE(state->audioTracks()[0].isSoloed);
    EXPECT_EQ(state->audioTracks()[0].volume, 1);
    EXPECT_EQ(state->audioTracks()[1].volume, 0);

    const std::vector<AudioTrack> before = state->audioTracks();
    int notices = 0;
    const Connection watch = state->audioTracks.observe([&] { ++notices; });
    for (const int index : {-1, 2, 9}) {
        state->toggleAudioTrackMuted(index);
        state->toggleAudioTrackSoloed(index);
        state->setAudioTrackVolume(index, 0.3);
        state->removeAudioTrack(index);
    }
    state->setAudioTrackVolume(1, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(state->audioTracks()[1].volume, before[1].volume);
    state->removeAudioTrack(0);
    ASSERT_EQ(state->audioTracks().size(), 1u);
    EXPECT_TRUE(state->audioTracks()[0].isMuted);
    EXPECT_TRUE(state->undoStack().empty());
}

TEST_F(EditorStateDoors, OneExportAndOneScanAtATime)
{
    ASSERT_TRUE(state->beginExport());
    state->reportExportProgress(0.4);
    EXPECT_FALSE(state->beginExport());
    EXPECT_EQ(state->exportProgress(), 0.4);
    state->endExport(false);
    EXPECT_FALSE(state->isExporting());
    EXPECT_EQ(state->exportProgress(), 0.4);
    ASSERT_TRUE(state->beginExport());
    EXPECT_EQ(state->exportProgress(), 0);
    state->endExport(true);
    EXPECT_EQ(state->exportProgress(), 1);

    state->recordSensitiveScanFindings(3, true);
    ASSERT_TRUE(state->beginSensitiveScan());
    EXPECT_EQ(state->lastSensitiveDetectCount(), std::nullopt);
    EXPECT_FALSE(state->lastSensitiveDetectSkippedPhones());
    state->reportSensitiveScanProgress(0.5);
    EXPECT_FALSE(state->beginSensitiveScan());
    EXPECT_EQ(state->sensitiveDetectProgress(), 0.5);
    state->endSensitiveScan(QStringLiteral("The recording could not be read."));
    EXPECT_FALSE(state->isDetectingSensitiveText());
    EXPECT_EQ(state->sensitiveDetectError(), QStringLiteral("The recording could not be read."));
    ASSERT_TRUE(state->beginSensitiveScan());
    EXPECT_EQ(state->sensitiveDetectError(), std::nullopt);
}

} // namespace
} // namespace kelvara
