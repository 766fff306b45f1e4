#include "export/ExportFrameBuilder.h"
#include "export/PersonMaskStep.h"

#include "support/SegmentationModels.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QTemporaryDir>

namespace kelvara {
namespace {

// A camera picture with someone in it: the stored photograph of a person on a dark wall, moved by
// `shift`. (The model finds no person in a drawn figure, however person-shaped.)
QImage cameraPicture(int shift)
{
    const QImage photo(QStringLiteral(KELVARA_SEGMENTATION_FIXTURES "/astronaut.jpg"));
    QImage image(320, 240, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(40, 50, 60));
    QPainter p(&image);
    p.drawImage(QPoint(60 + shift, 80), photo);
    return image;
}

class PersonMaskStepTest : public ::testing::Test {
protected:
    void SetUp() override { setSegmentationModelFolder(test::segmentationModelDirectory()); }
    void TearDown() override { setSegmentationModelFolder({}); }
};

TEST_F(PersonMaskStepTest, eachCameraFrameIsSegmentedOnceAndBlendedWithTheOneJustBefore)
{
    KELVARA_REQUIRE_SEGMENTATION_MODELS();
    const QImage first = cameraPicture(0);
    const QImage second = cameraPicture(12);
    PersonMaskTrack track;
    const auto a = track.maskFor(first, 1.0);
    ASSERT_TRUE(a);
    const auto matte = track.matte();
    ASSERT_TRUE(matte);
    // An output frame that repeats the camera's frame takes the same mask and matte.
    EXPECT_EQ(track.maskFor(first, 1.0 + 1.0 / 60), a);
    EXPECT_EQ(track.matte(), matte);

    PersonMaskTrack fresh;
    const auto raw = fresh.maskFor(second, 5.0);
    ASSERT_TRUE(raw);
    const auto blended = track.maskFor(second, 1.0 + 1.0 / 30);
    ASSERT_TRUE(blended);
    EXPECT_NE(track.matte(), matte);
    ASSERT_EQ(blended->values.size(), raw->values.size());
    double moved = 0;
    for (std::size_t i = 0; i < raw->values.size(); ++i) {
        const float expected = PersonMaskTrack::kNewWeight * raw->values[i] + (1 - PersonMaskTrack::kNewWeight) * a->values[i];
        ASSERT_NEAR(blended->values[i], expected, 1e-5) << i;
        moved += std::abs(raw->values[i] - a->values[i]);
    }
    EXPECT_GT(moved, 1) << "the figure moved, so the two masks differ";

    // After a seek the new frame starts afresh, as a fresh track's does.
    const auto afterSeek = track.maskFor(first, 9.0);
    PersonMaskTrack other;
    EXPECT_EQ(afterSeek->values, other.maskFor(first, 0.0)->values);
}

// Frames started ahead on a worker give what the same frames masked in turn give: mask, blend and
// matte, also when the frame started comes after a seek or never comes.
TEST_F(PersonMaskStepTest, aFrameMaskedAheadIsTheFrameMaskedInTurn)
{
    KELVARA_REQUIRE_SEGMENTATION_MODELS();
    const std::vector<QImage> frames{cameraPicture(0), cameraPicture(8), cameraPicture(16), cameraPicture(24),
                                     cameraPicture(32)};
    // (frame, source time, frame started ahead): a steady run, a frame started but skipped, a seek.
    struct Step {
        int frame;
        double t;
        int upcoming; // -1: none
    };
    const std::vector<Step> steps{{0, 1.0, 1}, {1, 1.0 + 1.0 / 30, 2}, {1, 1.05, 2}, {2, 1.1, 3},
                                  {4, 1.15, 3}, {3, 6.0, 4}, {4, 6.0 + 1.0 / 30, -1}};
    PersonMaskTrack inTurn;
    PersonMaskTrack ahead;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const auto expected = inTurn.maskFor(frames[std::size_t(step.frame)], step.t);
        const auto got = ahead.maskFor(frames[std::size_t(step.frame)], step.t);
        ASSERT_TRUE(expected && got) << "step " << i;
        EXPECT_EQ(got->values, expected->values) << "step " << i;
        ASSERT_TRUE(ahead.matte() && inTurn.matte()) << "step " << i;
        EXPECT_EQ(ahead.matte()->a, inTurn.matte()->a) << "step " << i;
        EXPECT_EQ(ahead.matte()->b, inTurn.matte()->b) << "step " << i;
        if (step.upcoming >= 0)
            ahead.prepare(frames[std::size_t(step.upcoming)]);
    }
}

TEST_F(PersonMaskStepTest, theBuilderGivesTheBubbleAMaskOnlyWhenItsCameraRemovesTheBackground)
{
    KELVARA_REQUIRE_SEGMENTATION_MODELS();
    ExportConfig config;
    config.webcamEnabled = true;
    CameraExportConfig second;
    second.position = QStringLiteral("Top Right");
    second.size = 0.2;
    second.aspect = QStringLiteral("Native");
    second.opacity = 1;
    config.camera2 = second;
    const ExportRenderSetup setup = makeExportRenderSetup(config, QSizeF(640, 360), 640, 360);
    ExportFrameMedia media;
    media.screen = QImage(640, 360, QImage::Format_ARGB32_Premultiplied);
    media.screen.fill(Qt::gray);
    media.webcam1 = WebcamFrame{cameraPicture(0), QSizeF(320, 240), true, {}};
    media.webcam2 = WebcamFrame{cameraPicture(20), QSizeF(320, 240), true, {}};
    const auto bubbles = [&](const ExportConfig& c) {
        ExportFrameBuilder builder(c, setup, {}, {}, std::nullopt);
        std::vector<BubbleLayer> out;
        for (const CanvasLayer& layer : builder.build(ExportFrameClock{0, 0.5, 0.5, 0.5}, media).layers)
            if (const auto* b = std::get_if<BubbleLayer>(&layer))
                out.push_back(*b);
        return out;
    };
    auto none = bubbles(config);
    ASSERT_EQ(none.size(), 2u);
    EXPECT_FALSE(none[0].personMask || none[1].personMask);

    config.camera2->backgroundRemoval = true;
    auto secondOnly = bubbles(config);
    ASSERT_EQ(secondOnly.size(), 2u);
    EXPECT_FALSE(secondOnly[0].personMask);
    ASSERT_TRUE(secondOnly[1].personMask);
    EXPECT_TRUE(secondOnly[1].personMatte);

    config.webcamBackgroundRemoval = true;
    auto both = bubbles(config);
    ASSERT_TRUE(both[0].personMask && both[1].personMask);
    EXPECT_NE(both[0].personMask, both[1].personMask);
    EXPECT_TRUE(both[0].personMatte && both[1].personMatte);

    // Without the model the pictures stay whole.
    QTemporaryDir empty;
    setSegmentationModelFolder(empty.path());
    auto missing = bubbles(config);
    EXPECT_FALSE(missing[0].personMask || missing[1].personMask);
}

} // namespace
} // namespace kelvara
