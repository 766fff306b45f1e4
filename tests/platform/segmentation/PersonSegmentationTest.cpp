#include "platform/segmentation/PersonSegmentation.h"

#include "support/RandomSeed.h"
#include "support/SegmentationModels.h"

#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace kelvara;
using kelvara::segmentation::SegmentationNetwork;

namespace {

QString fixture(const char* name)
{
    return QStringLiteral(KELVARA_SEGMENTATION_FIXTURES "/") + QLatin1String(name);
}

QByteArray modelBytes(SegmentationModel model)
{
    QFile file(test::segmentationModelDirectory() + QLatin1Char('/') + segmentationModelFileName(model));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mask brought to `size` bilinearly, as the model's own solution hands it out.
std::vector<float> atSize(const PersonMask& mask, QSize size)
{
    const std::vector<LinearTap> columns = linearTaps(size.width(), mask.width);
    const std::vector<LinearTap> rows = linearTaps(size.height(), mask.height);
    std::vector<float> out;
    out.reserve(std::size_t(size.width()) * std::size_t(size.height()));
    for (const LinearTap& r : rows)
        for (const LinearTap& c : columns) {
            const float upper = mask.at(c.low, r.low) * (1 - c.weight) + mask.at(c.high, r.low) * c.weight;
            const float lower = mask.at(c.low, r.high) * (1 - c.weight) + mask.at(c.high, r.high) * c.weight;
            out.push_back(upper * (1 - r.weight) + lower * r.weight);
        }
    return out;
}

// Pixels of the picture where `mask`, brought to the reference's size, differs from the reference
// (8-bit grey) by more than 0.1.
int pixelsFarFrom(const PersonMask& mask, const QImage& reference)
{
    const std::vector<float> ours = atSize(mask, reference.size());
    int far = 0;
    for (int y = 0; y < reference.height(); ++y)
        for (int x = 0; x < reference.width(); ++x)
            far += std::abs(ours[std::size_t(y) * std::size_t(reference.width()) + std::size_t(x)] - qGray(reference.pixel(x, y)) / 255.0f) > 0.1f;
    return far;
}

// The stored photograph in the middle of a wide grey frame, as a 16:9 camera would show her.
QImage widePicture()
{
    const QImage photo(fixture("astronaut.jpg"));
    QImage wide(QSize(284, 160), QImage::Format_RGB32);
    wide.fill(QColor(128, 128, 128));
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 160; ++x)
            wide.setPixel(62 + x, y, photo.pixel(x, y));
    return wide;
}

float meanOver(const PersonMask& mask, double x0, double y0, double x1, double y1)
{
    double sum = 0;
    int n = 0;
    for (int y = int(y0 * mask.height); y < int(y1 * mask.height); ++y)
        for (int x = int(x0 * mask.width); x < int(x1 * mask.width); ++x, ++n)
            sum += mask.at(x, y);
    return n ? float(sum / n) : NAN;
}

class PersonSegmentationTest : public ::testing::Test {
protected:
    void SetUp() override { setSegmentationModelFolder(test::segmentationModelDirectory()); }
    void TearDown() override { setSegmentationModelFolder({}); }
};

} // namespace

TEST_F(PersonSegmentationTest, theSquareModelMasksThePhotographAsTheStoredReferenceDoes)
{
    KELVARA_REQUIRE_SEGMENTATION_MODELS();
    const QImage photo(fixture("astronaut.jpg"));
    const QImage reference(fixture("astronaut-mask.png"));
    ASSERT_FALSE(photo.isNull());
    // The model's own web solution's mask of the photograph, at the photograph's size.
    ASSERT_EQ(reference.size(), photo.size());
    auto network = personSegmentationNetwork(segmentationModelFor(photo.size()));
    ASSERT_TRUE(network) << network.error().message.toStdString();
    EXPECT_EQ((*network)->inputShape(), (segmentation::Shape{256, 256, 3}));
    PersonSegmenter segmenter(*network);
    const PersonMask mask = segmenter.segment(photo);
    ASSERT_EQ(mask.width, 256);
    ASSERT_EQ(mask.height, 256);

    // What anyone sees in the photograph: the astronaut's face and suit are the person; the flag
    // at the top left and the wall at the top right are not.
    EXPECT_GE(meanOver(mask, 0.38, 0.15, 0.55, 0.3), 0.9f) << "face";
    EXPECT_GE(meanOver(mask, 0.1, 0.65, 0.5, 0.9), 0.9f) << "suit";
    EXPECT_LT(meanOver(mask, 0, 0, 0.1, 0.1), 0.1f) << "flag";
    EXPECT_LT(meanOver(mask, 0.9, 0, 1, 0.1), 0.1f) << "wall";

    // The photograph is smaller than the model's input, so this also shows how it is enlarged.
    const int far = pixelsFarFrom(mask, reference);
    EXPECT_LE(far, photo.width() * photo.height() / 100) << far << " pixels differ by more than 0.1";
}

TEST(LinearTapsTest, samplesFallBetweenCellsWithTheirCentresAligned)
{
    struct Case {
        int samples;
        int cells;
        std::vector<LinearTap> expected;
    };
    const Case cases[] = {
        // Same size: each sample is its cell.
        {3, 3, {{0, 1, 0.0f}, {1, 2, 0.0f}, {2, 2, 0.0f}}},
        // Halving: each sample halfway between the two cells it covers.
        {2, 4, {{0, 1, 0.5f}, {2, 3, 0.5f}}},
        // Doubling: quarter steps, the outer samples held at the outer cells.
        {4, 2, {{0, 1, 0.0f}, {0, 1, 0.25f}, {0, 1, 0.75f}, {1, 1, 0.0f}}},
        // An uneven ratio, as a small camera picture enlarged to the model's input.
        {5, 3, {{0, 1, 0.0f}, {0, 1, 0.4f}, {1, 2, 0.0f}, {1, 2, 0.6f}, {2, 2, 0.0f}}},
        // One cell: everything samples it.
        {2, 1, {{0, 0, 0.0f}, {0, 0, 0.0f}}},
        // Nothing to sample, or nothing to sample from.
        {0, 3, {}},
        {3, 0, {}},
    };
    for (const Case& c : cases) {
        const std::vector<LinearTap> taps = linearTaps(c.samples, c.cells);
        ASSERT_EQ(taps.size(), c.expected.size()) << c.samples << " over " << c.cells;
        for (std::size_t i = 0; i < taps.size(); ++i) {
            EXPECT_EQ(taps[i].low, c.expected[i].low) << c.samples << " over " << c.cells << ", sample " << i;
            EXPECT_EQ(taps[i].high, c.expected[i].high) << c.samples << " over " << c.cells << ", sample " << i;
            EXPECT_NEAR(taps[i].weight, c.expected[i].weight, 1e-5f) << c.samples << " over " << c.cells << ", sample " << i;
        }
    }
}

TEST_F(PersonSegmentationTest, aWideCameraGetsTheLandscapeModelWhichMasksItAsTheStoredReferenceDoes)
{
    KELVARA_REQUIRE_SEGMENTATION_MODELS();
    EXPECT_EQ(segmentationModelFor(QSize(1280, 720)), SegmentationModel::landscape);
    EXPECT_EQ(segmentationModelFor(QSize(640, 480)), SegmentationModel::square);
    EXPECT_EQ(segmentationModelFor(QSize(720, 1280)), SegmentationModel::square);

    const QImage wide = widePicture();
    // The landscape model's own web solution's mask of that picture, at its size
    // (bench/segmentation-reference makes it).
    const QImage reference(fixture("astronaut-wide-mask.png"));
    ASSERT_EQ(reference.size(), wide.size());
    auto network = personSegmentationNetwork(segmentationModelFor(wide.size()));
    ASSERT_TRUE(network) << network.error().message.toStdString();
    EXPECT_EQ((*network)->inputShape(), (segmentation::Shape{144, 256, 3}));
    PersonSegmenter segmenter(*network);
    const PersonMask mask = segmenter.segment(wide);
    ASSERT_EQ(mask.width, 256);
    ASSERT_EQ(mask.height, 144);
    EXPECT_GE(meanOver(mask, 0.43, 0.15, 0.52, 0.3), 0.8f) << "face";
    EXPECT_LT(meanOver(mask, 0, 0, 0.15, 0.2), 0.2f) << "left margin";
    EXPECT_LT(meanOver(mask, 0.85, 0, 1, 0.2), 0.2f) << "right margin";
    const int far = pixelsFarFrom(mask, reference);
    EXPECT_LE(far, wide.width() * wide.height() / 100) << far << " pixels differ by more than 0.1";
}

TEST_F(PersonSegmentationTest, aMissingModelSaysWhyTheBackgroundCannotBeRemoved)
{
    QTemporaryDir empty;
    setSegmentationModelFolder(empty.path());
    const auto network = personSegmentationNetwork(SegmentationModel::square);
    ASSERT_FALSE(network);
    EXPECT_TRUE(network.error().is(ErrorKind::notFound));
    EXPECT_TRUE(network.error().message.contains(QStringLiteral("not installed"))) << network.error().message.toStdString();

    QFile other(empty.filePath(segmentationModelFileName(SegmentationModel::square)));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("just some text, no model");
    other.close();
    setSegmentationModelFolder(empty.path());
    const auto notAModel = personSegmentationNetwork(SegmentationModel::square);
    ASSERT_FALSE(notAModel);
    EXPECT_TRUE(notAModel.error().is(ErrorKind::unreadable));
}

TEST_F(PersonSegmentationTest, aDamagedOrForeignModelIsRefusedWithoutReadingPastItsBytes)
{
    KELVARA_REQUIRE_SEGMENTATION_MODELS();
    const QByteArray model = modelBytes(SegmentationModel::square);
    ASSERT_FALSE(model.isEmpty());

    // Cut anywhere: never a network (its weights or operators are missing), never a crash.
    for (qsizetype cut = 0; cut < model.size(); cut += 997) {
        const auto read = SegmentationNetwork::fromBytes(QByteArrayView(model.constData(), cut));
        EXPECT_FALSE(read) << "cut at " << cut;
    }

    // An operation nobody knows is named, not guessed at.
    QByteArray foreign = model;
    const qsizetype at = foreign.indexOf("Convolution2DTransposeBias");
    ASSERT_GE(at, 0);
    foreign[at + 25] = 'z';
    const auto refused = SegmentationNetwork::fromBytes(foreign);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(ErrorKind::unsupported));
    EXPECT_TRUE(refused.error().message.contains(QStringLiteral("Convolution2DTransposeBiaz")));

    // Bytes overwritten at random: refused, or read as a network whose shapes all fit, which
    // then runs inside its own buffers (the sanitizers watch).
    const std::uint32_t seed = test::randomSeed(49);
    QRandomGenerator random(seed);
    int ran = 0;
    for (int trial = 0; trial < 300; ++trial) {
        QByteArray damaged = model;
        for (int k = 0; k < 4; ++k)
            damaged[random.bounded(int(damaged.size()))] = char(random.bounded(256));
        const auto read = SegmentationNetwork::fromBytes(damaged);
        if (read && ran < 3) {
            ++ran;
            SegmentationNetwork::Runner runner(*read);
            const std::vector<float> input((*read)->inputShape().count(), 0.5f);
            EXPECT_EQ(runner.run(input).size(), (*read)->outputShape().count());
        }
    }
}
