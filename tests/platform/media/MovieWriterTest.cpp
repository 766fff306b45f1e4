#include "platform/media/AudioReader.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/MovieWriter.h"
#include "platform/media/VideoFrameReader.h"

#include "support/EventLoop.h"
#include "support/Files.h"
#include "support/MediaFixtures.h"
#include "support/RandomSeed.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <thread>
#include <sys/resource.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 30;

struct FormatCase {
    MovieContainer container;
    VideoCodec codec;
    const char* suffix;
    const char* codecName;
};

const FormatCase kVideoFormats[] = {
    {MovieContainer::mp4, VideoCodec::h264, "mp4", "h264"},
    {MovieContainer::mov, VideoCodec::hevc, "mov", "hevc"},
};

// The number each frame of the movie at `path` shows (-1: none), read to its end, each frame on its
// own tick of `kFps`.
std::vector<int> frameNumbersAtEveryTick(const QString& path)
{
    std::vector<int> numbers;
    auto reader = VideoFrameReader::open(path);
    EXPECT_TRUE(reader) << path.toStdString();
    if (!reader)
        return numbers;
    while (auto frame = (*reader)->nextFrame()) {
        EXPECT_EQ(std::lround(frame->time * kFps), long(numbers.size()));
        numbers.push_back(fixtureFrameNumber(frame->image).value_or(-1));
    }
    EXPECT_EQ((*reader)->status(), ReaderStatus::completed);
    return numbers;
}

// Writes `frames` numbered frames and, per audio track, its tone in odd-sized buffers.
Status writeMovie(MovieWriter& writer, int frames, const std::vector<double>& tones)
{
    const auto& settings = writer.settings();
    std::vector<std::int64_t> written(tones.size(), 0);
    for (int i = 0; i < frames; ++i) {
        if (auto appended = writer.appendVideoFrame(fixtureFrame(kWidth, kHeight, i), double(i) / kFps); !appended)
            return appended;
        for (size_t t = 0; t < tones.size(); ++t) {
            const auto& track = settings.audioTracks[t];
            const std::int64_t due = std::llround(double(i + 1) / kFps * track.sampleRate);
            while (written[t] < due) {
                const std::int64_t count = std::min<std::int64_t>(777, due - written[t]);
                const auto samples = fixtureTone(tones[t], track.sampleRate, track.channelCount, written[t], count);
                if (auto appended = writer.appendAudio(int(t), samples.data(), count, double(written[t]) / track.sampleRate);
                    !appended)
                    return appended;
                written[t] += count;
            }
        }
    }
    return writer.finish();
}

struct CodecParametersFree {
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using CodecParameters = std::unique_ptr<AVCodecParameters, CodecParametersFree>;

// The first stream's parameters as the demuxer reads them back from the file.
CodecParameters firstStreamParameters(const QString& path)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) != 0)
        return nullptr;
    CodecParameters copy;
    if (avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams > 0) {
        copy.reset(avcodec_parameters_alloc());
        avcodec_parameters_copy(copy.get(), format->streams[0]->codecpar);
    }
    avformat_close_input(&format);
    return copy;
}

// Settings for a movie of the fixture size named `fileName` in `dir`.
MovieWriterSettings fixtureSettings(const QTemporaryDir& dir, const QString& fileName)
{
    MovieWriterSettings settings;
    settings.path = dir.filePath(fileName);
    settings.container = fileName.endsWith(QLatin1String(".mov")) ? MovieContainer::mov : MovieContainer::mp4;
    settings.width = kWidth;
    settings.height = kHeight;
    return settings;
}

// Writes three silent frames of the fixture size in the given format; returns the path.
QString writeShortMovie(const QTemporaryDir& dir, const QString& baseName, const FormatCase& format,
                        const std::function<void(MovieWriterSettings&)>& adjust = {})
{
    MovieWriterSettings settings;
    settings.path = dir.filePath(QStringLiteral("%1.%2").arg(baseName, QLatin1String(format.suffix)));
    settings.container = format.container;
    settings.codec = format.codec;
    settings.width = kWidth;
    settings.height = kHeight;
    if (adjust)
        adjust(settings);
    auto writer = MovieWriter::create(settings);
    if (!writer || !writeMovie(**writer, 3, {}))
        return {};
    return settings.path;
}

std::vector<float> readMono(const QString& path, int track, int sampleRate = 48000, double start = 0,
                            std::optional<double> duration = std::nullopt)
{
    AudioReaderOptions options;
    options.audioTracks = {track};
    options.channelCount = 1;
    options.sampleRate = sampleRate;
    options.startTime = start;
    options.duration = duration;
    auto reader = AudioReader::open(path, options);
    if (!reader)
        return {};
    std::vector<float> all;
    while (auto buffer = (*reader)->nextBuffer())
        all.insert(all.end(), buffer->samples.begin(), buffer->samples.end());
    return (*reader)->status() == ReaderStatus::completed ? all : std::vector<float>{};
}

// What the file stores of its first audio track, packet by packet.
struct StoredAudio {
    int packets = 0;
    std::int64_t bytes = 0;
    double last = 0;          // seconds, the last packet's time
    double largestStep = 0;   // seconds between the times of consecutive packets
};

StoredAudio storedAudio(const QString& path)
{
    StoredAudio stored;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) != 0)
        return stored;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    double previous = -1;
    while (index >= 0 && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
            const double time = double(packet->pts) * av_q2d(format->streams[index]->time_base);
            if (stored.packets > 0)
                stored.largestStep = std::max(stored.largestStep, time - previous);
            previous = time;
            stored.last = time;
            ++stored.packets;
            stored.bytes += packet->size;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return stored;
}

// Index of the first sample louder than `threshold`, or -1.
std::int64_t onset(const std::vector<float>& sound, std::int64_t from = 0, float threshold = 0.05f)
{
    const auto found = std::find_if(sound.begin() + from, sound.end(), [&](float v) { return std::abs(v) > threshold; });
    return found == sound.end() ? -1 : std::int64_t(found - sound.begin());
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

QString writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    return path;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

} // namespace

TEST(MovieWriter, roundTripsVideoAndAudio)
{
    QTemporaryDir dir;
    for (const auto& c : kVideoFormats) {
        SCOPED_TRACE(c.suffix);
        MovieWriterSettings settings;
        settings.path = dir.filePath(QStringLiteral("out.%1").arg(QLatin1String(c.suffix)));
        settings.container = c.container;
        settings.codec = c.codec;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.averageBitRate = MovieWriter::baseBitRate(kWidth, kHeight, c.codec);
        settings.keyFrameInterval = kFps;
        settings.expectedFrameRate = kFps;
        settings.audioTracks.push_back(AudioTrackSettings{});
        AudioTrackSettings second;
        if (c.container == MovieContainer::mov) {
            second.encoding = AudioEncoding::pcmFloat;
            second.channelCount = 1;
            second.metadata = {{QString::fromLatin1(microphoneTrackKey), QStringLiteral("1")}};
        }
        settings.audioTracks.push_back(second);
        auto writer = MovieWriter::create(settings);
        ASSERT_TRUE(writer) << writer.error().message.toStdString();
        ASSERT_TRUE(writeMovie(**writer, kFps, {440, 1000}));
        EXPECT_TRUE(filesIn(dir.path()).filter(QStringLiteral(".partial-")).isEmpty());

        auto info = MovieAsset::probe(settings.path);
        ASSERT_TRUE(info) << info.error().message.toStdString();
        ASSERT_EQ(info->tracks.size(), 3u);
        EXPECT_EQ(info->tracks[0].codec, QLatin1String(c.codecName));
        EXPECT_EQ(info->tracks[0].naturalSize, QSize(kWidth, kHeight));
        EXPECT_NEAR(info->tracks[0].nominalFrameRate, kFps, 48.0);
        ASSERT_TRUE(info->duration);
        EXPECT_NEAR(*info->duration, 1.0, 0.05);
        EXPECT_EQ(info->tracks[1].codec, QStringLiteral("aac"));
        EXPECT_EQ(info->tracks[1].sampleRate, 48000);
        EXPECT_EQ(info->tracks[1].channelCount, 2);
        EXPECT_EQ(info->tracks[2].isMicrophone(), c.container == MovieContainer::mov);
        if (c.container == MovieContainer::mov) {
            EXPECT_EQ(info->tracks[2].codec, QStringLiteral("pcm_f32le"));
        }

        auto reader = VideoFrameReader::open(settings.path);
        ASSERT_TRUE(reader);
        int count = 0;
        double last = -1;
        while (auto frame = (*reader)->nextFrame()) {
            EXPECT_GT(frame->time, last);
            last = frame->time;
            EXPECT_EQ(fixtureFrameNumber(frame->image), std::lround(frame->time * kFps));
            ++count;
        }
        EXPECT_EQ((*reader)->status(), ReaderStatus::completed);
        EXPECT_NEAR(count, kFps, 1);

        const auto tone = readMono(settings.path, 0);
        EXPECT_NEAR(double(tone.size()), 48000.0, 2048.0);
        EXPECT_NEAR(toneFrequency(tone, 48000), 440.0, 2.0);
        const auto microphone = readMono(settings.path, 1);
        EXPECT_NEAR(toneFrequency(microphone, 48000), 1000.0, 3.0);
        if (c.container == MovieContainer::mov) {
            // Float PCM comes back sample for sample.
            ASSERT_EQ(microphone.size(), 48000u);
            const auto expected = fixtureTone(1000, 48000, 1, 0, 48000);
            EXPECT_FLOAT_EQ(microphone[12345], expected[12345]);
        }
    }
}

TEST(MovieWriter, storesTagsRotationAndHevcTag)
{
    QTemporaryDir dir;
    MovieWriterSettings settings;
    settings.path = dir.filePath(QStringLiteral("tags.mov"));
    settings.container = MovieContainer::mov;
    settings.codec = VideoCodec::hevc;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.rotationDegrees = 90;
    auto writer = MovieWriter::create(settings);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writeMovie(**writer, 3, {}));
    auto info = MovieAsset::probe(settings.path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->tracks[0].rotationDegrees, 90);

    const auto video = firstStreamParameters(settings.path);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->codec_tag, MKTAG('h', 'v', 'c', '1'));
    EXPECT_EQ(video->color_space, AVCOL_SPC_BT709);
    EXPECT_EQ(video->color_primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(video->color_trc, AVCOL_TRC_BT709);
    EXPECT_EQ(video->color_range, AVCOL_RANGE_MPEG);

    // The colours survive the trip through BT.709.
    auto reader = VideoFrameReader::open(settings.path);
    ASSERT_TRUE(reader);
    auto frame = (*reader)->nextFrame();
    ASSERT_TRUE(frame);
    const QColor got = frame->image.pixelColor(fixturePatchCentre(kWidth, kHeight));
    const QColor want = fixturePatchColour();
    EXPECT_LE(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) + std::abs(got.blue() - want.blue()), 15);
}

TEST(MovieWriter, unknownFrameRateKeepsAnOrdinaryCodecLevel)
{
    // A recording gives no frame rate; its stream must not claim a level beyond what common
    // decoders accept (5.1, stored as 51 for H.264 and 153 for HEVC).
    QTemporaryDir dir;
    for (const auto& c : kVideoFormats) {
        SCOPED_TRACE(c.suffix);
        const QString path = writeShortMovie(dir, QStringLiteral("rate"), c);
        ASSERT_FALSE(path.isEmpty());
        const auto video = firstStreamParameters(path);
        ASSERT_TRUE(video);
        EXPECT_GT(video->level, 0);
        EXPECT_LE(video->level, c.codec == VideoCodec::hevc ? 153 : 51);
    }
}

TEST(MovieWriter, tagsDisplayP3PrimariesWhenAsked)
{
    QTemporaryDir dir;
    for (const auto& c : kVideoFormats) {
        SCOPED_TRACE(c.suffix);
        const QString path = writeShortMovie(dir, QStringLiteral("p3"), c, [](MovieWriterSettings& settings) {
            settings.colourPrimaries = ColourPrimaries::displayP3;
        });
        ASSERT_FALSE(path.isEmpty());
        const auto video = firstStreamParameters(path);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->color_primaries, AVCOL_PRI_SMPTE432);
        EXPECT_EQ(video->color_trc, AVCOL_TRC_BT709);
        EXPECT_EQ(video->color_space, AVCOL_SPC_BT709);
    }
}

TEST(MovieWriter, bitRateFollowsTheCodecFactor)
{
    EXPECT_EQ(MovieWriter::baseBitRate(1920, 1080, VideoCodec::h264), 1920LL * 1080 * 5);
    EXPECT_EQ(MovieWriter::baseBitRate(1280, 720, VideoCodec::hevc), 1280LL * 720 * 3);
}

TEST(MovieWriter, tracksThatStartLateKeepTheirPlace)
{
    // Video from 0.2 s, audio from 0.5 s, in plain and fragmented movies.
    QTemporaryDir dir;
    for (bool fragmented : {false, true}) {
        for (AudioEncoding encoding : {AudioEncoding::aac, AudioEncoding::pcmFloat}) {
            SCOPED_TRACE(testing::Message() << "fragmented " << fragmented << ", pcm " << (encoding == AudioEncoding::pcmFloat));
            auto settings = fixtureSettings(dir, QStringLiteral("late-%1-%2.mov").arg(int(fragmented)).arg(int(encoding)));
            settings.expectedFrameRate = kFps;
            settings.fragmented = fragmented;
            AudioTrackSettings track;
            track.encoding = encoding;
            track.channelCount = 1;
            settings.audioTracks.push_back(track);
            auto writer = MovieWriter::create(settings);
            ASSERT_TRUE(writer);
            for (int i = 6; i < 60; ++i) {
                ASSERT_TRUE((*writer)->appendVideoFrame(fixtureFrame(kWidth, kHeight, i), double(i) / kFps));
                if (i >= 15) {
                    const auto tone = fixtureTone(440, 48000, 1, (i - 15) * 1600, 1600);
                    ASSERT_TRUE((*writer)->appendAudio(0, tone.data(), 1600, double(i) / kFps));
                }
            }
            ASSERT_TRUE((*writer)->finish());

            auto reader = VideoFrameReader::open(settings.path);
            ASSERT_TRUE(reader);
            // A fragmented movie's header is written before any frame, so it has no edit to
            // start the picture late: the first frame shows from zero, the others keep their place.
            const auto first = (*reader)->nextFrame();
            ASSERT_TRUE(first);
            EXPECT_NEAR(first->time, fragmented ? 0.0 : 0.2, 0.001);
            EXPECT_EQ(fixtureFrameNumber(first->image), 6);
            const auto second = (*reader)->nextFrame();
            ASSERT_TRUE(second);
            EXPECT_NEAR(second->time, 7.0 / kFps, 0.001);

            const auto sound = readMono(settings.path, 0);
            const auto onset = std::find_if(sound.begin(), sound.end(), [](float v) { return std::abs(v) > 0.05f; });
            EXPECT_NEAR(double(onset - sound.begin()), 24000.0, 100.0);
        }
    }
}

TEST(MovieWriter, fragmentedFileCutAnywhereKeepsItsCompleteFragments)
{
    QTemporaryDir dir;
    auto settings = fixtureSettings(dir, QStringLiteral("fragmented.mov"));
    settings.keyFrameInterval = 10;
    settings.expectedFrameRate = kFps;
    settings.fragmented = true;
    settings.audioTracks.push_back(AudioTrackSettings{});
    auto writer = MovieWriter::create(settings);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writeMovie(**writer, 60, {440}));
    const QByteArray whole = readAll(settings.path);

    // Top-level boxes: each "moof" + "mdat" pair that lies wholly before the cut is a fragment.
    std::vector<qsizetype> fragmentEnds;
    std::vector<qsizetype> fragmentData;
    for (qsizetype at = 0; at + 8 <= whole.size();) {
        const quint32 size = (quint8(whole[at]) << 24) | (quint8(whole[at + 1]) << 16) | (quint8(whole[at + 2]) << 8) | quint8(whole[at + 3]);
        const QByteArray type = whole.mid(at + 4, 4);
        if (size < 8)
            break;
        if (type == "mdat") {
            fragmentData.push_back(at + 8);
            fragmentEnds.push_back(at + size);
        }
        at += size;
    }
    ASSERT_GE(fragmentEnds.size(), 4u);

    const unsigned seed = test::randomSeed(20240917);
    std::mt19937 random(seed);
    std::uniform_int_distribution<qsizetype> cutAt(fragmentEnds.front(), whole.size() - 1);
    // The first cut lies inside the first frame of a fragment, the others anywhere.
    for (int round = 0; round < 5; ++round) {
        const qsizetype cut = round == 0 ? fragmentData[2] + 56 : cutAt(random);
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", cut at " << cut << " of " << whole.size());
        const QString path = writeText(dir.filePath(QStringLiteral("cut-%1.mov").arg(round)), whole.left(cut));
        const auto complete = std::count_if(fragmentEnds.begin(), fragmentEnds.end(), [&](qsizetype end) { return end <= cut; });
        auto reader = VideoFrameReader::open(path);
        ASSERT_TRUE(reader) << reader.error().message.toStdString();
        int count = 0;
        double last = -1;
        while (auto frame = (*reader)->nextFrame()) {
            EXPECT_GT(frame->time, last);
            last = frame->time;
            ++count;
        }
        // The cut-off fragment ends the movie; it is not a failure.
        EXPECT_EQ((*reader)->status(), ReaderStatus::completed) << (*reader)->errorMessage().toStdString();
        // Fragments hold about 10 frames each (a fragment starts at each key frame).
        EXPECT_GE(count, 10 * (complete - 1));
        EXPECT_FALSE(readMono(path, 0).empty());
    }
}

TEST(MovieWriter, aRecordingBeingWrittenOpensAtOnceAndHoldsAllButItsLastFragment)
{
    // Read while the writer is still open, as after a crash: the header is on the disk before
    // the first frame, and a frame reaches the disk once a fragment after it has begun.
    const int frameCounts[] = {0, 1, 8, 30, 75};
    for (const int frames : frameCounts) {
        SCOPED_TRACE(testing::Message() << frames << " frames");
        QTemporaryDir dir;
        auto settings = fixtureSettings(dir, QStringLiteral("recording.mov"));
        settings.expectedFrameRate = kFps;
        settings.keyFrameInterval = 2 * kFps;
        settings.fragmented = true;
        settings.fragmentSeconds = recordingFragmentSeconds;
        settings.live = true;
        auto writer = MovieWriter::create(settings);
        ASSERT_TRUE(writer) << writer.error().message.toStdString();
        for (int i = 0; i < frames; ++i) {
            ASSERT_TRUE(waitUntil([&] { return (*writer)->isReadyForMoreMediaData(); }));
            ASSERT_TRUE((*writer)->appendVideoFrame(fixtureFrame(kWidth, kHeight, i), double(i) / kFps));
        }
        ASSERT_TRUE(waitUntil([&] { return (*writer)->videoFramesWritten() == frames; }));
        ASSERT_EQ((*writer)->dropCounts(), WriterDropCounts{});

        auto reader = VideoFrameReader::open((*writer)->partialPath());
        ASSERT_TRUE(reader) << reader.error().message.toStdString();
        std::vector<int> numbers;
        while (auto frame = (*reader)->nextFrame()) {
            EXPECT_NEAR(frame->time, double(numbers.size()) / kFps, 0.002);
            numbers.push_back(fixtureFrameNumber(frame->image).value_or(-1));
        }
        for (size_t i = 0; i < numbers.size(); ++i)
            EXPECT_EQ(numbers[i], int(i));
        // Only the fragment being filled may be missing: it ends at the next frame after it.
        const int fragmentFrames = int(std::ceil(recordingFragmentSeconds * kFps));
        EXPECT_GE(int(numbers.size()), frames - fragmentFrames - 1);
    }
}

TEST(MovieWriter, damagedMoviesFailWithAMessageAndNoCrash)
{
    FixtureMovieSpec spec;
    spec.duration = 1.0;
    const QByteArray whole = readAll(fixtureMovie(spec));
    ASSERT_FALSE(whole.isEmpty());
    QTemporaryDir dir;
    std::mt19937 random(test::randomSeed(7));
    QByteArray noisy = whole;
    for (qsizetype i = noisy.size() / 4; i < noisy.size() / 2; ++i)
        noisy[i] = char(random());
    QByteArray badIndex = whole;
    const qsizetype moov = badIndex.lastIndexOf("moov");
    ASSERT_GT(moov, 0);
    for (qsizetype i = moov + 40; i < std::min(badIndex.size(), moov + 400); ++i)
        badIndex[i] = char(random());
    const std::pair<const char*, QByteArray> cases[] = {
        {"truncated.mp4", whole.left(whole.size() * 2 / 3)},
        {"noisy.mp4", noisy},
        {"bad-index.mp4", badIndex},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        const QString path = writeText(dir.filePath(QString::fromLatin1(name)), content);
        auto reader = VideoFrameReader::open(path);
        if (!reader) {
            EXPECT_FALSE(reader.error().message.isEmpty());
            continue;
        }
        int guard = 0;
        while ((*reader)->nextFrame() && ++guard < 1000) {
        }
        EXPECT_NE((*reader)->status(), ReaderStatus::reading);
        if ((*reader)->status() == ReaderStatus::failed) {
            EXPECT_FALSE((*reader)->errorMessage().isEmpty());
        }
    }
    // A plain movie cut short has lost its index: it cannot be opened at all.
    EXPECT_FALSE(VideoFrameReader::open(dir.filePath(QStringLiteral("truncated.mp4"))));
}

TEST(MovieWriter, existingFileAtTheTargetSurvivesFailure)
{
    QTemporaryDir dir;
    const QString target = writeText(dir.filePath(QStringLiteral("keep.mp4")), "precious");
    MovieWriterSettings settings;
    settings.path = target;
    settings.width = kWidth;
    settings.height = kHeight;

    // Refused at creation.
    MovieWriterSettings odd = settings;
    odd.width = 321;
    EXPECT_FALSE(MovieWriter::create(odd));

    // Cancelled after some frames, and dropped without finishing.
    {
        auto writer = MovieWriter::create(settings);
        ASSERT_TRUE(writer);
        EXPECT_TRUE(QFile::exists((*writer)->partialPath()));
        EXPECT_TRUE(QFileInfo((*writer)->partialPath()).absolutePath() == dir.path());
        ASSERT_TRUE((*writer)->appendVideoFrame(fixtureFrame(kWidth, kHeight, 0), 0));
        (*writer)->cancel();
    }
    {
        auto writer = MovieWriter::create(settings);
        ASSERT_TRUE(writer);
        ASSERT_TRUE((*writer)->appendVideoFrame(fixtureFrame(kWidth, kHeight, 0), 0));
    }
    EXPECT_EQ(readAll(target), QByteArray("precious"));
    EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("keep.mp4")});

    // The disk refuses to take more: the write fails, the old file stays, the partial one goes.
    {
        settings.averageBitRate = 20'000'000;
        auto writer = MovieWriter::create(settings);
        ASSERT_TRUE(writer);
        std::optional<test::ScopedFileSizeLimit> full(std::in_place, 64 * 1024);
        std::mt19937 random(test::randomSeed(3));
        Status status;
        for (int i = 0; i < 60 && status; ++i) {
            QImage noise(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
            auto* bits = reinterpret_cast<quint32*>(noise.bits());
            for (qsizetype p = 0; p < qsizetype(kWidth) * kHeight; ++p)
                bits[p] = 0xff000000u | (random() & 0xffffffu);
            status = (*writer)->appendVideoFrame(noise, double(i) / kFps);
        }
        if (status)
            status = (*writer)->finish();
        full.reset();
        ASSERT_FALSE(status);
        EXPECT_FALSE(status.error().message.isEmpty());
        EXPECT_TRUE((*writer)->hasFailed());
        EXPECT_FALSE((*writer)->finish());
    }
    EXPECT_EQ(readAll(target), QByteArray("precious"));
    EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("keep.mp4")});

    // A successful write replaces it.
    settings.averageBitRate = 0;
    auto writer = MovieWriter::create(settings);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writeMovie(**writer, 3, {}));
    EXPECT_TRUE(MovieAsset::probe(target));
    EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("keep.mp4")});
}

TEST(MovieWriter, refusesBadInputWithoutFailingTheMovie)
{
    QTemporaryDir dir;
    auto settings = fixtureSettings(dir, QStringLiteral("input.mp4"));
    settings.audioTracks.push_back(AudioTrackSettings{});
    auto writer = MovieWriter::create(settings);
    ASSERT_TRUE(writer);
    EXPECT_FALSE((*writer)->appendVideoFrame(fixtureFrame(160, 120, 0), 0));
    ASSERT_TRUE((*writer)->appendVideoFrame(fixtureFrame(kWidth, kHeight, 0), 0.5));
    EXPECT_FALSE((*writer)->appendVideoFrame(fixtureFrame(kWidth, kHeight, 1), 0.5));
    EXPECT_FALSE((*writer)->appendAudio(3, nullptr, 0, 0));
    EXPECT_FALSE((*writer)->hasFailed());
    ASSERT_TRUE((*writer)->appendVideoFrame(fixtureFrame(kWidth, kHeight, 1), 0.6));
    // Further on than a track can store as one step (about five hours of video).
    for (double far : {1e5, 1e300}) {
        const Status refused = (*writer)->appendVideoFrame(fixtureFrame(kWidth, kHeight, 2), far);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().is(ErrorKind::badTime));
    }
    ASSERT_TRUE((*writer)->appendVideoFrame(fixtureFrame(kWidth, kHeight, 2), 0.7));
    // Frames converted for another size, or not at all.
    ConvertedVideoFrame converted;
    EXPECT_FALSE((*writer)->appendConvertedVideoFrame(converted, 0.8));
    EXPECT_FALSE((*writer)->convertVideoFrame(fixtureFrame(160, 120, 3), converted));
    EXPECT_TRUE(converted.isNull());
    auto smaller = fixtureSettings(dir, QStringLiteral("smaller.mp4"));
    smaller.width = 160;
    smaller.height = 120;
    auto other = MovieWriter::create(smaller);
    ASSERT_TRUE(other);
    ASSERT_TRUE((*other)->convertVideoFrame(fixtureFrame(160, 120, 3), converted));
    EXPECT_FALSE((*writer)->appendConvertedVideoFrame(converted, 0.8));
    (*other)->cancel();
    EXPECT_FALSE((*writer)->hasFailed());
    ASSERT_TRUE((*writer)->convertVideoFrame(fixtureFrame(kWidth, kHeight, 3), converted));
    ASSERT_TRUE((*writer)->appendConvertedVideoFrame(converted, 0.8));
    EXPECT_TRUE((*writer)->finish());
    auto info = MovieAsset::probe(settings.path);
    ASSERT_TRUE(info);
    EXPECT_LT(info->duration.value_or(0), 1.0);

    MovieWriterSettings pcmInMp4 = settings;
    pcmInMp4.audioTracks[0].encoding = AudioEncoding::pcmFloat;
    EXPECT_FALSE(MovieWriter::create(pcmInMp4));
    MovieWriterSettings hevcInMp4 = settings;
    hevcInMp4.codec = VideoCodec::hevc;
    EXPECT_FALSE(MovieWriter::create(hevcInMp4));
    MovieWriterSettings noFolder = settings;
    noFolder.path = dir.filePath(QStringLiteral("missing/out.mp4"));
    EXPECT_FALSE(MovieWriter::create(noFolder));
    const std::pair<double, double> badLimits[] = {
        {-0.01, 2.0}, {0.5, 0.1}, {std::numeric_limits<double>::quiet_NaN(), 2.0}, {0.02, std::numeric_limits<double>::infinity()}};
    for (const auto& [drift, gap] : badLimits) {
        MovieWriterSettings limits = settings;
        limits.audioDriftLimit = drift;
        limits.audioGapFillLimit = gap;
        const auto refused = MovieWriter::create(limits);
        ASSERT_FALSE(refused) << drift << " " << gap;
        EXPECT_TRUE(refused.error().is(ErrorKind::invalidArgument));
    }
}

TEST(MovieWriter, liveModeQueuesAndCountsWhatItDrops)
{
    QTemporaryDir dir;
    MovieWriterSettings settings;
    settings.path = dir.filePath(QStringLiteral("live.mov"));
    settings.container = MovieContainer::mov;
    settings.codec = VideoCodec::hevc;
    settings.encoderPreset = QStringLiteral("veryslow");   // slower than the frames arrive
    settings.width = 1280;
    settings.height = 720;
    settings.live = true;
    settings.liveVideoQueueCapacity = 2;
    settings.fragmented = true;
    AudioTrackSettings microphone;
    microphone.encoding = AudioEncoding::pcmFloat;
    microphone.channelCount = 1;
    settings.audioTracks.push_back(microphone);
    auto writer = MovieWriter::create(settings);
    ASSERT_TRUE(writer);
    const QImage frame = fixtureFrame(1280, 720, 0);
    // Push until the slow encoder has made the writer drop a frame; how many that takes depends on
    // how busy the machine is, so the count is not fixed.
    int frames = 0;
    for (; frames < 600 && (frames < 12 || (*writer)->dropCounts().videoFrames == 0); ++frames) {
        ASSERT_TRUE((*writer)->appendVideoFrame(frame, frames / 30.0));
        const auto tone = fixtureTone(440, 48000, 1, frames * 1600, 1600);
        ASSERT_TRUE((*writer)->appendAudio(0, tone.data(), 1600, frames / 30.0));
    }
    ASSERT_TRUE((*writer)->finish());
    const auto drops = (*writer)->dropCounts();
    EXPECT_GT(drops.videoFrames, 0);
    EXPECT_EQ(drops.audioBuffers, 0);
    EXPECT_EQ((*writer)->videoFramesWritten() + drops.videoFrames, frames);

    auto reader = VideoFrameReader::open(settings.path);
    ASSERT_TRUE(reader);
    int count = 0;
    while ((*reader)->nextFrame())
        ++count;
    EXPECT_EQ(count, (*writer)->videoFramesWritten());
    EXPECT_EQ(readMono(settings.path, 0).size(), size_t(frames) * 1600);
}

TEST(MovieWriter, framesHandedInThroughOneReusedBufferComeOutInOrder)
{
    // Frames are converted several at a time; each must be taken (copied, or kept shared) before
    // the call returns and reach the encoder in the order it came, whatever the caller then does
    // to its buffer or picture, in the writer's own queue or in the shortest one, whose places
    // are taken again as soon as the encoder lets them go.
    enum class HandedIn { copied, shared, converted };
    for (const int queue : {0, 2})
    for (const HandedIn way : {HandedIn::copied, HandedIn::shared, HandedIn::converted}) {
        const bool shared = way == HandedIn::shared;
        SCOPED_TRACE(way == HandedIn::copied ? "copied buffer overwritten"
                     : shared                ? "shared picture drawn over"
                                             : "converted frame converted into again");
        SCOPED_TRACE(queue);
        QTemporaryDir dir;
        auto settings = fixtureSettings(dir, QStringLiteral("order.mp4"));
        settings.expectedFrameRate = kFps;
        settings.offlineVideoQueueCapacity = queue;
        auto writer = MovieWriter::create(settings);
        ASSERT_TRUE(writer);
        constexpr int kFrames = 90;
        const qsizetype stride = qsizetype(kWidth) * 4 + 64;
        std::vector<uchar> buffer(size_t(stride) * kHeight);
        QImage canvas(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        ConvertedVideoFrame converted;
        for (int i = 0; i < kFrames; ++i) {
            const QImage frame = fixtureFrame(kWidth, kHeight, i);
            if (way == HandedIn::converted) {
                // The writer may still hold the last frame's pixels: converting must not touch them.
                ASSERT_TRUE((*writer)->convertVideoFrame(frame, converted));
                ASSERT_TRUE((*writer)->appendConvertedVideoFrame(converted, double(i) / kFps));
            } else if (shared) {
                for (int y = 0; y < kHeight; ++y)
                    std::memcpy(canvas.scanLine(y), frame.constScanLine(y), size_t(kWidth) * 4);
                ASSERT_TRUE((*writer)->appendSharedVideoFrame(canvas, double(i) / kFps));
                canvas.fill(0xff555555u);
            } else {
                for (int y = 0; y < kHeight; ++y)
                    std::memcpy(buffer.data() + y * stride, frame.constScanLine(y), size_t(kWidth) * 4);
                ASSERT_TRUE((*writer)->appendVideoFrame(buffer.data(), stride, double(i) / kFps));
                std::fill(buffer.begin(), buffer.end(), uchar(0x55));
            }
        }
        ASSERT_TRUE((*writer)->finish());
        EXPECT_EQ((*writer)->videoFramesWritten(), kFrames);
        // The encoder has let go of every frame it was handed.
        if (way == HandedIn::converted) {
            EXPECT_TRUE(converted.isDetached());
        }

        const std::vector<int> numbers = frameNumbersAtEveryTick(settings.path);
        std::vector<int> expected(kFrames);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(numbers, expected);
    }
}

TEST(MovieWriter, framesConvertedAheadEncodeAsTheWritersOwnConversion)
{
    // The same frames handed in as BGRA and converted ahead (as an export's drawing threads do,
    // several at once) give the same pictures back, pixel for pixel.
    QTemporaryDir dir;
    std::vector<QImage> decoded[2];
    for (const bool ahead : {false, true}) {
        auto settings = fixtureSettings(dir, ahead ? QStringLiteral("ahead.mp4") : QStringLiteral("bgra.mp4"));
        settings.expectedFrameRate = kFps;
        auto writer = MovieWriter::create(settings);
        ASSERT_TRUE(writer);
        constexpr int kFrames = 12;
        std::vector<ConvertedVideoFrame> converted(kFrames);
        if (ahead) {
            std::vector<std::thread> converters;
            for (int t = 0; t < 3; ++t)
                converters.emplace_back([&, t] {
                    for (int i = t; i < kFrames; i += 3)
                        EXPECT_TRUE((*writer)->convertVideoFrame(fixtureFrame(kWidth, kHeight, i), converted[size_t(i)]));
                });
            for (auto& thread : converters)
                thread.join();
        }
        for (int i = 0; i < kFrames; ++i) {
            const double time = double(i) / kFps;
            ASSERT_TRUE(ahead ? (*writer)->appendConvertedVideoFrame(converted[size_t(i)], time)
                              : (*writer)->appendVideoFrame(fixtureFrame(kWidth, kHeight, i), time));
        }
        ASSERT_TRUE((*writer)->finish());
        auto reader = VideoFrameReader::open(settings.path);
        ASSERT_TRUE(reader);
        while (auto frame = (*reader)->nextFrame())
            decoded[ahead].push_back(frame->image);
        ASSERT_EQ(decoded[ahead].size(), size_t(kFrames));
    }
    for (size_t i = 0; i < decoded[0].size(); ++i)
        EXPECT_EQ(decoded[0][i], decoded[1][i]) << "frame " << i;
}

TEST(MovieWriter, aFrameNamingThePictureTheWriterTookLastIsThatPictureAgain)
{
    // A screen grabber names each picture and hands the same one again on a tick that brought no
    // new one: the writer encodes its conversion again without reading the rows, so the rows of a
    // repeat here are garbage. Only the picture of the frame the writer took last is repeated: not
    // one it refused, nor one before a frame of the caller's own (shared or converted), and never
    // an unnamed one. A long run of repeats takes every slot of the writer's queue in turn.
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "offline");
        QTemporaryDir dir;
        auto settings = fixtureSettings(dir, QStringLiteral("repeats.mp4"));
        settings.expectedFrameRate = kFps;
        settings.live = live;
        // Room for every frame: live, nothing is dropped.
        settings.liveVideoQueueCapacity = 160;
        auto writer = MovieWriter::create(settings);
        ASSERT_TRUE(writer);
        const qsizetype stride = qsizetype(kWidth) * 4;
        std::vector<uchar> rows(size_t(stride) * kHeight, uchar(0x55));
        int tick = 0;
        std::vector<int> expected;
        // `shown`: the fixture picture the rows hold, or -1 for garbage rows naming the picture before.
        const auto append = [&](int shown, std::uint64_t picture, int stored) {
            if (shown >= 0) {
                const QImage frame = fixtureFrame(kWidth, kHeight, shown);
                for (int y = 0; y < kHeight; ++y)
                    std::memcpy(rows.data() + y * stride, frame.constScanLine(y), size_t(stride));
            }
            ASSERT_TRUE((*writer)->appendVideoFrame(rows.data(), stride, double(tick++) / kFps, picture));
            std::fill(rows.begin(), rows.end(), uchar(0x55));
            expected.push_back(stored);
        };
        append(0, 101, 0);
        append(-1, 101, 0);
        append(-1, 101, 0);
        append(1, 102, 1);
        // Refused (not after the frame before): picture 103 was never taken.
        {
            const QImage frame = fixtureFrame(kWidth, kHeight, 2);
            const Status refused = (*writer)->appendVideoFrame(frame.constBits(), frame.bytesPerLine(), double(tick - 1) / kFps, 103);
            EXPECT_EQ(bool(refused), live);  // live: counted as dropped
        }
        append(2, 103, 2);
        append(-1, 103, 2);
        ASSERT_TRUE((*writer)->appendSharedVideoFrame(fixtureFrame(kWidth, kHeight, 3), double(tick++) / kFps));
        expected.push_back(3);
        append(2, 103, 2);
        ConvertedVideoFrame converted;
        ASSERT_TRUE((*writer)->convertVideoFrame(fixtureFrame(kWidth, kHeight, 4), converted));
        ASSERT_TRUE((*writer)->appendConvertedVideoFrame(converted, double(tick++) / kFps));
        expected.push_back(4);
        append(2, 103, 2);
        append(5, 0, 5);
        append(6, 0, 6);
        append(7, 104, 7);
        for (int i = 0; i < 100; ++i)
            append(-1, 104, 7);
        append(8, 105, 8);
        append(-1, 105, 8);
        append(9, 106, 9);
        ASSERT_TRUE((*writer)->finish());
        EXPECT_EQ((*writer)->dropCounts().videoFrames, live ? 1 : 0);
        EXPECT_TRUE(converted.isDetached());

        const std::vector<int> numbers = frameNumbersAtEveryTick(settings.path);
        EXPECT_EQ(numbers, expected);
    }
}

TEST(MovieWriter, convertedFrameIsSharedUntilTheEncoderHasIt)
{
    QTemporaryDir dir;
    auto writer = MovieWriter::create(fixtureSettings(dir, QStringLiteral("shared.mp4")));
    ASSERT_TRUE(writer);
    ConvertedVideoFrame frame;
    EXPECT_TRUE(frame.isNull());
    EXPECT_FALSE(frame.isDetached());
    ASSERT_TRUE((*writer)->convertVideoFrame(fixtureFrame(kWidth, kHeight, 0), frame));
    EXPECT_FALSE(frame.isNull());
    EXPECT_TRUE(frame.isDetached());
    {
        const ConvertedVideoFrame copy = frame;
        EXPECT_FALSE(frame.isDetached());
        EXPECT_FALSE(copy.isDetached());
    }
    EXPECT_TRUE(frame.isDetached());
    ConvertedVideoFrame moved = std::move(frame);
    EXPECT_TRUE(moved.isDetached());
    ASSERT_TRUE((*writer)->appendConvertedVideoFrame(moved, 0));
    ASSERT_TRUE((*writer)->finish());
    EXPECT_TRUE(moved.isDetached());
}

TEST(MovieWriter, audioTimelineFillsSmallGapsCutsLargeOnesAndAbsorbsJitter)
{
    // Float PCM comes back sample for sample, so the whole track can be compared. Buffer k holds
    // the value k/64 throughout; the layout lists (buffer, frames) as read back, buffer 0 being
    // silence or a gap. Fragmented, as recordings are written.
    struct Buffer {
        double time;
        std::int64_t frames;
    };
    struct Case {
        const char* name;
        std::vector<Buffer> buffers;
        std::vector<std::pair<int, std::int64_t>> layout;
        std::int64_t storedFrames;   // frames the file holds: silence counts, a cut gap does not
        bool fragmented = true;
    };
    const double jitter[] = {0, 0.008, -0.008, 0.015, -0.015, 0.004, 0, 0.019, -0.019, 0.01, -0.01, 0};
    Case jittery{"jitter within the drift limit follows on", {}, {}, 12 * 480};
    for (int i = 0; i < 12; ++i) {
        jittery.buffers.push_back({i * 0.01 + jitter[i], 480});
        jittery.layout.push_back({i + 1, 480});
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        jittery,
        {"a gap within the gap limit is filled with silence", {{0, 4800}, {0.15, 4800}}, {{1, 4800}, {0, 2400}, {2, 4800}}, 12000},
        {"sound stamped on sound already written loses the overlap", {{0, 4800}, {0.05, 4800}}, {{1, 4800}, {2, 2400}}, 7200},
        {"a gap beyond the gap limit is cut", {{0, 4800}, {10.1, 4800}}, {{1, 4800}, {0, 480000}, {2, 4800}}, 9600},
        {"a movie that is not fragmented cannot keep the gap: the sound follows on",
         {{0, 4800}, {10.1, 4800}, {10.2, 4800}},
         {{1, 4800}, {2, 4800}, {3, 4800}},
         14400,
         false},
        {"times that are not valid or too far away are refused",
         {{0, 4800}, {nan, 4800}, {1e7, 4800}, {0.1, 4800}},
         {{1, 4800}, {4, 4800}},
         9600},
    };
    QTemporaryDir dir;
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = fixtureSettings(dir, QStringLiteral("timeline-%1.mov").arg(round++));
        settings.fragmented = c.fragmented;
        AudioTrackSettings track;
        track.encoding = AudioEncoding::pcmFloat;
        track.channelCount = 1;
        settings.audioTracks.push_back(track);
        auto writer = MovieWriter::create(settings);
        ASSERT_TRUE(writer);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE((*writer)->appendVideoFrame(fixtureFrame(kWidth, kHeight, i), double(i) / kFps));
        for (size_t k = 0; k < c.buffers.size(); ++k) {
            const std::vector<float> samples(size_t(c.buffers[k].frames), float(k + 1) / 64);
            const Status appended = (*writer)->appendAudio(0, samples.data(), c.buffers[k].frames, c.buffers[k].time);
            if (!std::isfinite(c.buffers[k].time) || c.buffers[k].time > 1e6) {
                ASSERT_FALSE(appended);
                EXPECT_TRUE(appended.error().is(ErrorKind::badTime));
            } else {
                ASSERT_TRUE(appended) << appended.error().message.toStdString();
            }
        }
        ASSERT_TRUE((*writer)->finish());

        std::vector<float> expected;
        for (const auto& [buffer, frames] : c.layout)
            expected.insert(expected.end(), size_t(frames), float(buffer) / 64);
        const auto sound = readMono(settings.path, 0);
        ASSERT_EQ(sound.size(), expected.size());
        EXPECT_TRUE(sound == expected);
        EXPECT_EQ(storedAudio(settings.path).bytes, c.storedFrames * std::int64_t(sizeof(float)));
    }
}

TEST(MovieWriter, audioStampedAnHourLateIsWrittenAtItsTimeWithoutFillingTheHour)
{
    // Tone from 0 to 1 s, from 1.5 to 2 s (a gap to fill), and from 3600 to 3601 s (a gap to cut);
    // in a plain movie and in a fragmented one, as recordings are written.
    QTemporaryDir dir;
    for (const char* name : {"late.mp4", "late.mov"}) {
        SCOPED_TRACE(name);
        auto settings = fixtureSettings(dir, QString::fromLatin1(name));
        settings.fragmented = settings.container == MovieContainer::mov;
        settings.audioTracks.push_back(AudioTrackSettings{});
        auto writer = MovieWriter::create(settings);
        ASSERT_TRUE(writer);
        for (int i = 0; i < 60; ++i)
            ASSERT_TRUE((*writer)->appendVideoFrame(fixtureFrame(kWidth, kHeight, i), double(i) / kFps));
        const std::pair<double, double> spans[] = {{0, 1}, {1.5, 2}, {3600, 3601}};
        std::int64_t delivered = 0;
        for (const auto& [from, to] : spans) {
            for (std::int64_t at = std::llround(from * 48000); at < std::llround(to * 48000); at += 1024) {
                const auto tone = fixtureTone(440, 48000, 2, at, 1024);
                ASSERT_TRUE((*writer)->appendAudio(0, tone.data(), 1024, double(at) / 48000));
                delivered += 1024;
            }
        }
        ASSERT_TRUE((*writer)->finish());

        // The work done is bounded by what was delivered and filled, not by the gap.
        const StoredAudio stored = storedAudio(settings.path);
        EXPECT_LE(stored.packets, (delivered + 24000) / 1024 + 4);
        EXPECT_GT(stored.largestStep, 3590.0);
        EXPECT_NEAR(stored.last, 3601.0, 0.05);

        const auto start = readMono(settings.path, 0, 48000, 0, 2.2);
        ASSERT_EQ(start.size(), size_t(105600));
        // Without an edit list the encoder's priming takes the place of the first 1024 samples.
        EXPECT_NEAR(double(onset(start)), settings.fragmented ? 1024.0 : 0.0, 48.0);
        const auto quiet = std::max_element(start.begin() + 49000, start.begin() + 71000,
                                            [](float a, float b) { return std::abs(a) < std::abs(b); });
        EXPECT_LT(std::abs(*quiet), 0.01f);
        EXPECT_NEAR(double(onset(start, 49000)), 72000.0, 48.0);

        const auto end = readMono(settings.path, 0, 48000, 3599.5, 1.0);
        ASSERT_EQ(end.size(), 48000u);
        EXPECT_NEAR(double(onset(end)), 24000.0, 48.0);
        EXPECT_NEAR(toneFrequency(std::vector<float>(end.begin() + 26000, end.end()), 48000), 440.0, 3.0);
    }
}

TEST(MovieWriter, liveModeKeepsTakingFramesWhenAudioJumpsAnHour)
{
    QTemporaryDir dir;
    auto settings = fixtureSettings(dir, QStringLiteral("live-jump.mp4"));
    settings.live = true;
    settings.audioTracks.push_back(AudioTrackSettings{});
    auto writer = MovieWriter::create(settings);
    ASSERT_TRUE(writer);
    constexpr int kFrames = 60;
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(waitUntil([&] { return (*writer)->isReadyForMoreMediaData(); })) << "frame " << i;
        ASSERT_TRUE((*writer)->appendVideoFrame(fixtureFrame(kWidth, kHeight, i), double(i) / kFps));
        // The second half of the sound is stamped an hour later; one buffer has no valid time.
        const double time = (i < kFrames / 2 ? 0.0 : 3600.0) + double(i) / kFps;
        const auto tone = fixtureTone(440, 48000, 2, i * 1600, 1600);
        ASSERT_TRUE((*writer)->appendAudio(0, tone.data(), 1600, time));
        if (i == 40) {
            ASSERT_TRUE((*writer)->appendAudio(0, tone.data(), 1600, std::numeric_limits<double>::quiet_NaN()));
        }
    }
    ASSERT_TRUE((*writer)->finish());
    EXPECT_EQ((*writer)->dropCounts(), (WriterDropCounts{0, 1}));
    EXPECT_EQ((*writer)->videoFramesWritten(), kFrames);
    const StoredAudio stored = storedAudio(settings.path);
    EXPECT_LE(stored.packets, kFrames * 1600 / 1024 + 4);
    EXPECT_GT(stored.largestStep, 3590.0);
}

// A live take written as a recording writes it (fragments a quarter of a second long), fed the
// times the capture of a busy machine hands over: pictures late, some hard on the heels of the
// one before, none through a stall; system audio in jittered 10 ms buffers, some late in a batch,
// some lost; the microphone beginning after the first fragments, from a random moment. The
// container's library must never see a time it cannot store (it aborts the program), and every
// track keeps its place.
TEST(MovieWriter, aLiveTakeFedTheTimesOfABusyMachineIsWrittenWholeWithEachTrackInPlace)
{
    const std::uint32_t seed = test::randomSeed(7702);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::exponential_distribution<double> lateness(1.0 / 0.004);
    constexpr double kRate = 60;
    constexpr double kSeconds = 5;
    QTemporaryDir dir;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", round " << round);
        auto settings = fixtureSettings(dir, QStringLiteral("take-%1.mov").arg(round));
        settings.keyFrameSeconds = 2;
        settings.expectedFrameRate = kRate;
        settings.fragmented = true;
        settings.fragmentSeconds = recordingFragmentSeconds;
        settings.live = true;
        settings.audioTracks.push_back(AudioTrackSettings{AudioEncoding::aac, 48000, 2, 128000, {}});
        settings.audioTracks.push_back(AudioTrackSettings{AudioEncoding::pcmFloat, 48000, 1, 0, {}});
        auto writer = MovieWriter::create(settings);
        ASSERT_TRUE(writer) << writer.error().message.toStdString();

        struct Arrival {
            double at;     // when it is handed over
            int track;     // -1: a picture
            double time;   // its stamp
        };
        std::vector<Arrival> arrivals;
        double previous = 0;
        double stalledUntil = 0;
        for (int tick = 0; tick < int(kSeconds * kRate); ++tick) {
            const double due = tick / kRate;
            if (tick > 0 && due < stalledUntil)
                continue;
            if (tick > 0 && unit(random) < 0.02)
                stalledUntil = due + 0.05 + 0.35 * unit(random);
            double time = tick == 0 ? 0.0 : due + lateness(random);
            if (tick > 0 && unit(random) < 0.1)
                time = previous + 0.0005 + 0.004 * unit(random);
            if (time <= previous && tick > 0)
                continue;
            arrivals.push_back({time, -1, time});
            previous = time;
        }
        const double microphoneStart = 0.6 + 3.0 * unit(random);
        double heldUntil = 0;
        for (double at = 0; at < kSeconds; at += 0.01) {
            if (unit(random) < 0.003) {
                at += 0.1 + 2.5 * unit(random);
                continue;
            }
            if (unit(random) < 0.01)
                heldUntil = at + 0.05 + 0.25 * unit(random);
            arrivals.push_back({std::max(at, heldUntil) + lateness(random), 0, at + 0.002 * (unit(random) - 0.5)});
        }
        for (double at = microphoneStart; at < kSeconds; at += 0.01)
            arrivals.push_back({at + lateness(random), 1, at + 0.001 * (unit(random) - 0.5)});
        std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });

        const std::vector<float> stereo(960, 0.5f);
        const std::vector<float> mono(480, 0.5f);
        int frames = 0;
        for (const Arrival& arrival : arrivals) {
            if (arrival.track < 0) {
                ASSERT_TRUE(waitUntil([&] { return (*writer)->isReadyForMoreMediaData(); }));
                ASSERT_TRUE((*writer)->appendVideoFrame(fixtureFrame(kWidth, kHeight, frames++), arrival.time));
            } else {
                ASSERT_TRUE((*writer)->appendAudio(arrival.track, (arrival.track == 0 ? stereo : mono).data(), 480, arrival.time));
            }
        }
        ASSERT_TRUE((*writer)->finish()) << (*writer)->errorMessage().toStdString();
        EXPECT_EQ((*writer)->dropCounts().videoFrames, 0);

        auto reader = VideoFrameReader::open(settings.path);
        ASSERT_TRUE(reader) << reader.error().message.toStdString();
        int read = 0;
        double last = -1;
        while (auto frame = (*reader)->nextFrame()) {
            EXPECT_GT(frame->time, last);
            last = frame->time;
            ++read;
        }
        EXPECT_EQ(read, frames);
        const auto system = readMono(settings.path, 0);
        EXPECT_NEAR(double(onset(system)) / 48000, 0.0, 0.03);
        const auto microphone = readMono(settings.path, 1);
        EXPECT_NEAR(double(onset(microphone)) / 48000, microphoneStart, 0.03) << "the microphone starts where it began";
    }
}
