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

// The mask averaged over a coarser grid of `cells` × `cells`.
std::vector<float> coarse(const PersonMask& mask, int cells)
{
    std::vector<float> out(std::size_t(cells) * cells, 0.0f);
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x)
            out[std::size_t(y * cells / mask.height) * cells + std::size_t(x * cells / mask.width)] += mask.at(x, y);
    const float per = float(cells) * float(cells) / (float(mask.width) * float(mask.height));
    for (float& v : out)
        v *= per;
    return out;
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
    ASSERT_EQ(reference.size(), QSize(64, 64));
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

    const std::vector<float> cells = coarse(mask, 64);
    int far = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            far += std::abs(cells[std::size_t(y) * 64 + std::size_t(x)] - qGray(reference.pixel(x, y)) / 255.0f) > 0.1f;
    EXPECT_LE(far, 64 * 64 / 100) << far << " of 4096 cells differ by more than 0.1";
}

TEST_F(PersonSegmentationTest, aWideCameraGetsTheLandscapeModelWhichFindsThePersonToo)
{
    KELVARA_REQUIRE_SEGMENTATION_MODELS();
    EXPECT_EQ(segmentationModelFor(QSize(1280, 720)), SegmentationModel::landscape);
    EXPECT_EQ(segmentationModelFor(QSize(640, 480)), SegmentationModel::square);
    EXPECT_EQ(segmentationModelFor(QSize(720, 1280)), SegmentationModel::square);

    // The photograph in the middle of a wide grey frame, as a 16:9 camera would show her.
    const QImage photo(fixture("astronaut.jpg"));
    QImage wide(QSize(284, 160), QImage::Format_RGB32);
    wide.fill(QColor(128, 128, 128));
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 160; ++x)
            wide.setPixel(62 + x, y, photo.pixel(x, y));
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
