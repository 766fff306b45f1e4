#include "export/ExportFrameBuilder.h"
#include "export/PersonMaskStep.h"

#include "support/RandomSeed.h"
#include "support/SegmentationModels.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <random>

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
    const auto alone = fresh.maskFor(second, 5.0);
    ASSERT_TRUE(alone);
    const auto blended = track.maskFor(second, 1.0 + 1.0 / 30);
    ASSERT_TRUE(blended);
    EXPECT_NE(track.matte(), matte);
    // The model's masks of the two frames, the second held steady against the first.
    auto network = personSegmentationNetwork(segmentationModelFor(first.size()));
    ASSERT_TRUE(network);
    PersonSegmenter segmenter(*network);
    const SteadyMask start = steadyMask(segmenter.segment(first), first, nullptr);
    EXPECT_EQ(a->values, start.mask->values);
    const SteadyMask next = steadyMask(segmenter.segment(second), second, &start);
    EXPECT_EQ(blended->values, next.mask->values);
    double moved = 0;
    for (std::size_t i = 0; i < alone->values.size(); ++i)
        moved += std::abs(alone->values[i] - a->values[i]);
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

// A scene of grey blocks, each `block` pixels wide, seeded; a person, a bright disk with a pattern
// of its own, and the things around them are drawn over it by the cases.
QImage blocks(QSize size, int block, std::uint32_t seed)
{
    std::mt19937 random(seed);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    for (int y = 0; y < size.height(); y += block)
        for (int x = 0; x < size.width(); x += block) {
            const int grey = int(random() % 120) + 40;
            p.fillRect(x, y, block, block, QColor(grey, grey, grey));
        }
    return image;
}

constexpr int kCell = 4;   // picture pixels per mask cell
const QSize kCameraSize(512, 288);
const int kMaskWidth = kCameraSize.width() / kCell;
const int kMaskHeight = kCameraSize.height() / kCell;

// What a frame looks like, and what the model makes of it: `person(x, y)` in picture pixels gives
// the raw value at a cell's centre.
struct SceneFrame {
    QImage picture;
    std::function<float(double, double)> person;
};

// The cut-out's alpha at every pixel of the picture, as the bubble draws it (0 to 1).
std::vector<float> cutOutAlpha(const QImage& picture, const PersonMask& mask)
{
    QImage drawn = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    applyPersonMatte(drawn, personMatte(picture, mask), QSizeF(picture.size()), QTransform());
    std::vector<float> alpha;
    alpha.reserve(std::size_t(drawn.width()) * std::size_t(drawn.height()));
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            alpha.push_back(float(qAlpha(drawn.pixel(x, y))) / 255.0f);
    return alpha;
}

// The frames held steady one after the other, as a track does; the alpha of each.
std::vector<std::vector<float>> steadiedAlphas(const std::vector<SceneFrame>& frames, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.03f, 0.03f);
    std::vector<std::vector<float>> alphas;
    std::optional<SteadyMask> previous;
    for (const SceneFrame& frame : frames) {
        PersonMask raw;
        raw.width = kMaskWidth;
        raw.height = kMaskHeight;
        for (int y = 0; y < kMaskHeight; ++y)
            for (int x = 0; x < kMaskWidth; ++x)
                raw.values.push_back(std::clamp(frame.person((x + 0.5) * kCell, (y + 0.5) * kCell) + noise(random), 0.0f, 1.0f));
        SteadyMask steady = steadyMask(std::move(raw), frame.picture, previous ? &*previous : nullptr);
        alphas.push_back(cutOutAlpha(frame.picture, *steady.mask));
        previous = std::move(steady);
    }
    return alphas;
}

// A panning (or still) camera on a person holding something the model is unsure of: its value
// wanders between 0.3 and 0.7 from frame to frame. Where the same place is seen in two frames in a
// row, its alpha stays put; the person around it stays whole and the wall around stays out.
TEST(SteadyMaskTest, whatTheModelIsUnsureOfHoldsStillOnAPanningCamera)
{
    const std::uint32_t seed = test::randomSeed(72);
    for (const int pan : {0, 2 * kCell, 5 * kCell}) {
        SCOPED_TRACE(testing::Message() << "panning " << pan << " pixels a frame");
        constexpr int kFrames = 24;
        QImage scene = blocks(QSize(kCameraSize.width() + kFrames * pan, kCameraSize.height()), 16, seed);
        // In the middle of the picture half way through.
        const double centre = 256 + kFrames / 2 * pan;
        {
            QPainter p(&scene);
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(QColor(230, 190, 160));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPointF(centre, 170), 70, 110);
            p.fillRect(QRectF(centre + 44, 150, 64, 48), QColor(20, 20, 25));   // the dark thing held
        }
        std::mt19937 random(seed + 1);
        std::uniform_real_distribution<float> unsure(0.3f, 0.7f);
        std::vector<SceneFrame> frames;
        for (int t = 0; t < kFrames; ++t) {
            const double at = double(t * pan);
            const float held = unsure(random);
            frames.push_back({scene.copy(int(at), 0, kCameraSize.width(), kCameraSize.height()), [at, held, centre](double x, double y) {
                                  const double wx = x + at;
                                  if (wx >= centre + 44 && wx < centre + 108 && y >= 150 && y < 198)
                                      return held;
                                  const double d = std::hypot((wx - centre) / 70, (y - 170) / 110);
                                  return d < 0.95 ? 0.97f : d > 1.05 ? 0.03f : float(0.97 - (d - 0.95) * 9.4);
                              }});
        }
        const auto alphas = steadiedAlphas(frames, seed + 2);
        std::int64_t compared = 0;
        std::int64_t jumped = 0;
        for (int t = 2; t < kFrames; ++t)
            for (int y = 0; y < kCameraSize.height(); ++y)
                for (int x = 0; x + pan < kCameraSize.width(); ++x, ++compared) {
                    const float now = alphas[std::size_t(t)][std::size_t(y) * std::size_t(kCameraSize.width()) + std::size_t(x)];
                    const float before =
                        alphas[std::size_t(t - 1)][std::size_t(y) * std::size_t(kCameraSize.width()) + std::size_t(x + pan)];
                    jumped += std::abs(now - before) > 0.25f;
                }
        EXPECT_LE(double(jumped) / double(compared), 0.002) << jumped << " of " << compared << " pixels jumped by more than 0.25";
        // The person is whole and the wall out, away from the edges.
        const auto& middle = alphas[kFrames / 2];
        const auto alphaAt = [&](int x, int y) { return middle[std::size_t(y) * std::size_t(kCameraSize.width()) + std::size_t(x)]; };
        EXPECT_GT(alphaAt(256, 120), 0.9f) << "the person";
        EXPECT_LT(alphaAt(60, 40), 0.1f) << "the wall";
    }
}

// A person crossing a still camera quickly: where the person is now is opaque at once, and where
// they were a moment ago is clear at once, however sure or unsure the model was before.
TEST(SteadyMaskTest, aMovingPersonIsNeverHeldBack)
{
    const std::uint32_t seed = test::randomSeed(73);
    const QImage wall = blocks(kCameraSize, 16, seed);
    constexpr int kStep = 3 * kCell;
    constexpr double kRadius = 48;
    std::vector<SceneFrame> frames;
    for (int t = 0; t < 16; ++t) {
        const double cx = 100 + t * kStep;
        QImage picture = wall.copy();
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(230, 190, 160));
        p.drawEllipse(QPointF(cx, 144), kRadius, kRadius);
        p.setBrush(QColor(90, 60, 50));
        p.drawEllipse(QPointF(cx - 15, 130), 8, 8);
        p.drawEllipse(QPointF(cx + 15, 130), 8, 8);
        p.end();
        frames.push_back({picture, [cx](double x, double y) {
                              const double d = std::hypot(x - cx, y - 144) / kRadius;
                              return d < 0.9 ? 0.97f : d > 1.1 ? 0.03f : float(0.97 - (d - 0.9) * 4.7);
                          }});
    }
    const auto alphas = steadiedAlphas(frames, seed + 1);
    for (int t = 1; t < int(frames.size()); ++t) {
        SCOPED_TRACE(testing::Message() << "frame " << t);
        const double cx = 100 + t * kStep;
        const auto& alpha = alphas[std::size_t(t)];
        float inside = 1;
        float left = 0;
        for (int y = 0; y < kCameraSize.height(); ++y)
            for (int x = 0; x < kCameraSize.width(); ++x) {
                const float a = alpha[std::size_t(y) * std::size_t(kCameraSize.width()) + std::size_t(x)];
                const double now = std::hypot(x + 0.5 - cx, y + 0.5 - 144);
                const double before = std::hypot(x + 0.5 - (cx - kStep), y + 0.5 - 144);
                if (now < kRadius - 2 * kCell)
                    inside = std::min(inside, a);
                else if (now > kRadius + 2 * kCell && before < kRadius - kCell)
                    left = std::max(left, a);
            }
        EXPECT_GT(inside, 0.9f) << "where the person is now";
        EXPECT_LT(left, 0.1f) << "where the person was";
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
