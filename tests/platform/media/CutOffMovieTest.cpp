#include "platform/media/AudioReader.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/ThumbnailGenerator.h"
#include "platform/media/VideoFrameReader.h"

#include "support/MediaFixtures.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// A 4 s movie with its index at the front, as a partial copy or download leaves it readable.
FixtureMovieSpec streamableMovie()
{
    FixtureMovieSpec spec;
    spec.duration = 4.0;
    spec.indexAtFront = true;
    spec.audioTracks = {FixtureTone{}};
    return spec;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
}

// Where the n-th video sample of a file lies, in file order.
struct Sample {
    qint64 position = -1;
    int size = 0;
};

Sample videoSample(const QString& path, int n)
{
    AVFormatContext* format = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_open_input(&format, name.constData(), nullptr, nullptr) < 0)
        return {};
    avformat_find_stream_info(format, nullptr);
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    std::vector<Sample> samples;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == video)
            samples.push_back(Sample{packet->pos, packet->size});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.position < b.position; });
    return n < int(samples.size()) ? samples[size_t(n)] : Sample{};
}

// The length of the file up to the middle of its top-level "moov" box.
qsizetype insideTheIndex(const QByteArray& whole)
{
    for (qsizetype at = 0; at + 8 <= whole.size();) {
        const quint32 size = (quint8(whole[at]) << 24) | (quint8(whole[at + 1]) << 16) | (quint8(whole[at + 2]) << 8)
                             | quint8(whole[at + 3]);
        if (whole.mid(at + 4, 4) == "moov")
            return at + size / 2;
        if (size < 8)
            break;
        at += size;
    }
    return -1;
}

struct Cut {
    QString name;
    QString path;
};

// The movie, and copies of it cut where frame 60 of 120 (at 2 s) begins and inside that frame.
class CutOffMovie : public testing::Test {
protected:
    void SetUp() override
    {
        source = fixtureMovie(streamableMovie());
        ASSERT_FALSE(source.isEmpty());
        whole = readAll(source);
        const Sample middle = videoSample(source, 60);
        ASSERT_GT(middle.position, 0);
        for (const auto& [name, length] : {std::pair{"boundary.mp4", middle.position}, std::pair{"inside.mp4", middle.position + middle.size / 2}}) {
            const QString fileName = QString::fromLatin1(name);
            cuts.push_back(Cut{fileName, writeFile(dir.filePath(fileName), whole.left(length))});
        }
    }

    QTemporaryDir dir;
    QString source;
    QByteArray whole;
    std::vector<Cut> cuts;
};

} // namespace

TEST_F(CutOffMovie, theProbeTellsHowFarTheDataReaches)
{
    auto complete = MovieAsset::probe(source);
    ASSERT_TRUE(complete) << complete.error().message.toStdString();
    EXPECT_FALSE(complete->cutOff);

    // The audio beside frame 60 reaches about as far as the video.
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name.toStdString());
        auto info = MovieAsset::probe(cut.path);
        ASSERT_TRUE(info) << info.error().message.toStdString();
        EXPECT_TRUE(info->cutOff);
        EXPECT_NEAR(info->wholeDuration, 2.0, 0.15);
        ASSERT_TRUE(info->duration);
        EXPECT_NEAR(*info->duration, 4.0, 0.1);
    }

    // Cut inside the index nothing can be found: the file is refused as cut off.
    const qsizetype index = insideTheIndex(whole);
    ASSERT_GT(index, 0);
    const QString noIndex = writeFile(dir.filePath(QStringLiteral("index.mp4")), whole.left(index));
    auto refused = MovieAsset::probe(noIndex);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::cutOff) << refused.error().message.toStdString();
    EXPECT_TRUE(refused.error().message.contains(QStringLiteral("index.mp4")));
    auto reader = VideoFrameReader::open(noIndex);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().kind, ErrorKind::cutOff);
}

TEST_F(CutOffMovie, readersDeliverTheWholeDataThenFail)
{
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name.toStdString());
        const QString& path = cut.path;

        auto video = VideoFrameReader::open(path);
        ASSERT_TRUE(video) << video.error().message.toStdString();
        int frames = 0;
        while ((*video)->nextFrame())
            ++frames;
        EXPECT_GE(frames, 55);
        EXPECT_LE(frames, 61);
        EXPECT_EQ((*video)->status(), ReaderStatus::failed);
        EXPECT_EQ((*video)->error().kind, ErrorKind::cutOff) << (*video)->errorMessage().toStdString();
        EXPECT_TRUE((*video)->errorMessage().contains(cut.name));

        auto audio = AudioReader::open(path);
        ASSERT_TRUE(audio) << audio.error().message.toStdString();
        while ((*audio)->nextBuffer()) {
        }
        EXPECT_NEAR(double((*audio)->framesRead()) / 48000, 2.0, 0.2);
        EXPECT_EQ((*audio)->status(), ReaderStatus::failed);
        EXPECT_EQ((*audio)->error().kind, ErrorKind::cutOff) << (*audio)->errorMessage().toStdString();

        // A range that ends before the cut is whole.
        VideoReaderOptions early;
        early.startTime = 0.5;
        early.endTime = 1.5;
        auto earlyVideo = VideoFrameReader::open(path, early);
        ASSERT_TRUE(earlyVideo);
        while ((*earlyVideo)->nextFrame()) {
        }
        EXPECT_EQ((*earlyVideo)->status(), ReaderStatus::completed) << (*earlyVideo)->errorMessage().toStdString();
        AudioReaderOptions earlySound;
        earlySound.duration = 1.5;
        auto earlyAudio = AudioReader::open(path, earlySound);
        ASSERT_TRUE(earlyAudio);
        while ((*earlyAudio)->nextBuffer()) {
        }
        EXPECT_EQ((*earlyAudio)->status(), ReaderStatus::completed) << (*earlyAudio)->errorMessage().toStdString();

        // A still frame is there before the cut and missing after it, however wide the tolerance.
        ThumbnailOptions options;
        options.toleranceBefore = std::numeric_limits<double>::infinity();
        auto thumbnails = ThumbnailGenerator::create(path, options);
        EXPECT_TRUE(thumbnails->frameAt(1.0));
        auto missing = thumbnails->frameAt(3.5);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().kind, ErrorKind::cutOff) << missing.error().message.toStdString();
    }
}
