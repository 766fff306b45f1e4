#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/media/AudioFilterGraph.h"
#include "platform/media/AudioReader.h"
#include "platform/media/MovieWriter.h"

#include "support/Files.h"
#include "support/MediaFixtures.h"
#include "support/RandomSeed.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <random>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

struct ReadResult {
    std::vector<float> samples;
    std::vector<double> times;
    ReaderStatus status = ReaderStatus::reading;
};

ReadResult readAll(const QString& path, const AudioReaderOptions& options)
{
    ReadResult result;
    auto reader = AudioReader::open(path, options);
    if (!reader) {
        ADD_FAILURE() << reader.error().message.toStdString();
        return result;
    }
    while (auto buffer = (*reader)->nextBuffer()) {
        result.times.push_back(buffer->time);
        result.samples.insert(result.samples.end(), buffer->samples.begin(), buffer->samples.end());
    }
    result.status = (*reader)->status();
    return result;
}

std::vector<float> channel(const std::vector<float>& interleaved, int channels, int which)
{
    std::vector<float> out;
    for (size_t i = size_t(which); i < interleaved.size(); i += size_t(channels))
        out.push_back(interleaved[i]);
    return out;
}

double peak(const std::vector<float>& samples)
{
    double result = 0;
    for (float s : samples)
        result = std::max(result, double(std::abs(s)));
    return result;
}


#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#endif

// The largest single allocation made while it watches, through the address sanitizer's hooks (the
// tests run under it; without it there is nothing to watch).
class LargestAllocation {
public:
    static bool available()
    {
#if defined(__SANITIZE_ADDRESS__)
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(
                                          [](const volatile void*, size_t size) {
                                              if (watching.load(std::memory_order_relaxed)) {
                                                  size_t seen = largest.load(std::memory_order_relaxed);
                                                  while (size > seen && !largest.compare_exchange_weak(seen, size)) {
                                                  }
                                              }
                                          },
                                          [](const volatile void*) {}) != 0;
        return installed;
#else
        return false;
#endif
    }
    LargestAllocation()
    {
        largest = 0;
        watching = true;
    }
    ~LargestAllocation() { watching = false; }
    size_t bytes() const { return largest; }

private:
    static inline std::atomic<bool> watching{false};
    static inline std::atomic<size_t> largest{0};
};
} // namespace

TEST(AudioReader, convertsRateAndChannelsAtFullLevel)
{
    FixtureMovieSpec spec;
    spec.video = false;
    spec.container = QStringLiteral("mov");
    spec.duration = 1.0;
    spec.audioTracks = {FixtureTone{1000, 44100, 1, 0.5, false, true}};
    const QString path = fixtureMovie(spec);
    AudioReaderOptions options;
    options.framesPerBuffer = 1000;
    const auto result = readAll(path, options);
    EXPECT_EQ(result.status, ReaderStatus::completed);
    ASSERT_NEAR(double(result.samples.size()), 2 * 48000.0, 2 * 16.0);
    const auto left = channel(result.samples, 2, 0);
    EXPECT_EQ(left, channel(result.samples, 2, 1));
    EXPECT_NEAR(toneFrequency(left, 48000), 1000.0, 1.0);
    EXPECT_NEAR(peak(left), 0.5, 0.02);
    for (size_t i = 1; i < result.times.size(); ++i)
        EXPECT_NEAR(result.times[i] - result.times[i - 1], 1000.0 / 48000, 1e-9);
}

TEST(AudioReader, foldsEveryLayoutDownWithinFullScale)
{
    struct Case {
        const char* layout;
        int channels;
        int outputChannels;
    };
    // Every channel carries the same tone at 0.9 in phase: the fold-down sums them and must stay
    // at full scale or below, while mono stays at its own level on each side.
    for (const Case c : {Case{"5.1", 6, 2}, Case{"7.1", 8, 2}, Case{"quad", 4, 2}, Case{"5.1", 6, 1},
                         Case{"mono", 1, 2}, Case{"stereo", 2, 2}}) {
        SCOPED_TRACE(testing::Message() << c.layout << " to " << c.outputChannels);
        FixtureMovieSpec spec;
        spec.video = false;
        spec.container = QStringLiteral("mov");
        spec.duration = 0.25;
        FixtureTone tone{500, 48000, c.channels, 0.9, false, true};
        tone.channelLayout = QString::fromLatin1(c.layout);
        spec.audioTracks = {tone};
        AudioReaderOptions options;
        options.channelCount = c.outputChannels;
        const auto result = readAll(fixtureMovie(spec), options);
        EXPECT_EQ(result.status, ReaderStatus::completed);
        ASSERT_FALSE(result.samples.empty());
        for (int side = 0; side < c.outputChannels; ++side) {
            const double level = peak(channel(result.samples, c.outputChannels, side));
            EXPECT_LE(level, 1.0) << "side " << side;
            EXPECT_NEAR(level, 0.9, 0.01) << "side " << side;
        }
    }
}

TEST(AudioReader, readsAnExactRangeAndMixesTracks)
{
    FixtureMovieSpec spec;
    spec.container = QStringLiteral("mov");
    spec.duration = 2.0;
    spec.audioTracks = {FixtureTone{440, 48000, 2, 0.25, false, true}, FixtureTone{1000, 48000, 1, 0.25, true, true}};
    const QString path = fixtureMovie(spec);

    AudioReaderOptions options;
    options.audioTracks = {1};
    options.startTime = 0.5;
    options.duration = 0.75;
    options.channelCount = 1;
    options.framesPerBuffer = 4096;
    const auto ranged = readAll(path, options);
    EXPECT_EQ(ranged.status, ReaderStatus::completed);
    ASSERT_EQ(ranged.samples.size(), 36000u);
    ASSERT_FALSE(ranged.times.empty());
    EXPECT_DOUBLE_EQ(ranged.times.front(), 0.5);
    // Float PCM in, float PCM out: the very samples of the tone from 0.5 s.
    const auto expected = fixtureTone(1000, 48000, 1, 24000, 36000, 0.25);
    EXPECT_NEAR(ranged.samples[0], expected[0], 1e-6);
    EXPECT_NEAR(ranged.samples[20000], expected[20000], 1e-6);

    options.audioTracks = {0, 1};
    options.startTime = 0;
    options.duration.reset();
    const auto mixed = readAll(path, options);
    ASSERT_EQ(mixed.samples.size(), 96000u);
    // Both tones are there: more than either alone, no more than their sum.
    EXPECT_GT(peak(mixed.samples), 0.3);
    EXPECT_LE(peak(mixed.samples), 0.51);

    AudioReaderOptions missing;
    missing.audioTracks = {2};
    EXPECT_FALSE(AudioReader::open(path, missing));
}

// A caller's buffer filled again and again: each fill holds only its own samples (two tracks
// mixed, the last buffer shorter), and no new storage is taken.
TEST(AudioReader, aReusedBufferHoldsEachReadAloneInTheSameStorage)
{
    FixtureMovieSpec spec;
    spec.container = QStringLiteral("mov");
    spec.duration = 1.3;
    spec.audioTracks = {FixtureTone{440, 48000, 2, 0.25, false, true}, FixtureTone{1000, 48000, 1, 0.25, true, true}};
    const QString path = fixtureMovie(spec);
    AudioReaderOptions options;
    options.audioTracks = {0, 1};
    options.framesPerBuffer = 4096;
    const ReadResult fresh = readAll(path, options);
    ASSERT_FALSE(fresh.samples.empty());

    auto reader = AudioReader::open(path, options);
    ASSERT_TRUE(reader);
    ReadResult reused;
    AudioBuffer buffer;
    const float* storage = nullptr;
    while ((*reader)->nextBuffer(buffer)) {
        ASSERT_EQ(buffer.samples.size(), size_t(buffer.frameCount) * 2);
        if (!storage)
            storage = buffer.samples.data();
        EXPECT_EQ(buffer.samples.data(), storage);
        reused.times.push_back(buffer.time);
        reused.samples.insert(reused.samples.end(), buffer.samples.begin(), buffer.samples.end());
    }
    EXPECT_EQ((*reader)->status(), ReaderStatus::completed);
    EXPECT_EQ(reused.times, fresh.times);
    EXPECT_EQ(reused.samples, fresh.samples);
}

TEST(AudioReader, seeksBackAndForthToExactSamples)
{
    FixtureMovieSpec spec;
    spec.container = QStringLiteral("mov");
    spec.video = false;
    spec.duration = 2.0;
    spec.audioTracks = {FixtureTone{1000, 48000, 1, 0.25, false, true}};
    const QString path = fixtureMovie(spec);
    AudioReaderOptions options;
    options.channelCount = 1;
    options.framesPerBuffer = 1000;
    auto reader = AudioReader::open(path, options);
    ASSERT_TRUE(reader);
    ASSERT_TRUE((*reader)->nextBuffer());
    // Each range comes out exactly, whatever was read before; a completed reader reads again.
    for (const double start : {1.5, 0.25, 1.9, 0.0}) {
        ASSERT_TRUE((*reader)->seek(start, 0.05)) << start;
        std::vector<float> samples;
        double firstTime = -1;
        while (auto buffer = (*reader)->nextBuffer()) {
            if (firstTime < 0)
                firstTime = buffer->time;
            samples.insert(samples.end(), buffer->samples.begin(), buffer->samples.end());
        }
        EXPECT_EQ((*reader)->status(), ReaderStatus::completed) << start;
        EXPECT_DOUBLE_EQ(firstTime, start);
        ASSERT_EQ(samples.size(), 2400u) << start;
        const auto expected = fixtureTone(1000, 48000, 1, std::llround(start * 48000), 2400, 0.25);
        for (size_t i : {size_t(0), size_t(1234), size_t(2399)})
            EXPECT_NEAR(samples[i], expected[i], 1e-6) << start << " " << i;
    }
}

TEST(AudioReader, aGapInTheTimestampsIsSilenceMadeAsItIsReadNotHeld)
{
    // A small movie whose sound is stamped 0 to 1 s and then 3600 to 3601 s, as a recording
    // that lost an hour of clock writes it.
    QTemporaryDir dir;
    MovieWriterSettings settings;
    settings.path = dir.filePath(QStringLiteral("hour-gap.mp4"));
    settings.width = 64;
    settings.height = 48;
    settings.audioTracks.push_back(AudioTrackSettings{});
    auto writer = MovieWriter::create(settings);
    ASSERT_TRUE(writer);
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE((*writer)->appendVideoFrame(fixtureFrame(64, 48, i), i / 30.0));
    for (const double from : {0.0, 3600.0}) {
        for (std::int64_t at = 0; at < 48000; at += 1000) {
            const auto tone = fixtureTone(440, 48000, 2, at, 1000);
            ASSERT_TRUE((*writer)->appendAudio(0, tone.data(), 1000, from + double(at) / 48000));
        }
    }
    ASSERT_TRUE((*writer)->finish());

    struct Case {
        const char* name;
        double start;
        double duration;
        double soundFrom;   // seconds into the range where the tone begins again
    };
    const Case cases[] = {
        {"one second an hour in", 3599.5, 1.0, 0.5},
        {"into the gap from its start", 0.5, 2.0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioReaderOptions options;
        options.startTime = c.start;
        options.duration = c.duration;
        auto reader = AudioReader::open(settings.path, options);
        ASSERT_TRUE(reader);
        std::vector<float> samples;
        std::int64_t mostHeld = 0;
        while (auto buffer = (*reader)->nextBuffer()) {
            samples.insert(samples.end(), buffer->samples.begin(), buffer->samples.end());
            mostHeld = std::max(mostHeld, (*reader)->bufferedFrames());
        }
        EXPECT_EQ((*reader)->status(), ReaderStatus::completed);
        ASSERT_EQ(samples.size(), size_t(std::llround(c.duration * 48000)) * 2);
        // What is held stays within a few packets and buffers, whatever the gap.
        EXPECT_LT(mostHeld, 4 * 4096);
        const auto left = channel(samples, 2, 0);
        const std::int64_t silentUntil = c.soundFrom >= 0 ? std::llround(c.soundFrom * 48000) : std::int64_t(left.size());
        const std::int64_t soundEnd = c.soundFrom >= 0 ? std::int64_t(left.size()) : 24000;
        const std::int64_t silentFrom = c.soundFrom >= 0 ? 0 : 24000;
        // 10 ms of grace at each edge for the encoder's ringing.
        double gapPeak = 0;
        for (std::int64_t i = silentFrom + 480; i < silentUntil - 480; ++i)
            gapPeak = std::max(gapPeak, double(std::abs(left[size_t(i)])));
        EXPECT_LT(gapPeak, 0.01);
        double soundPeak = 0;
        for (std::int64_t i = (c.soundFrom >= 0 ? silentUntil + 480 : 0); i < soundEnd - 480; ++i)
            soundPeak = std::max(soundPeak, double(std::abs(left[size_t(i)])));
        EXPECT_GT(soundPeak, 0.3);
    }
}

TEST(AudioFiles, floatFilesRoundTripAndNeverReplaceOnFailure)
{
    QTemporaryDir dir;
    for (const char* name : {"sound.caf", "sound.wav"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        auto writer = AudioFileWriter::create(path, 48000, 2);
        ASSERT_TRUE(writer) << writer.error().message.toStdString();
        const auto tone = fixtureTone(440, 48000, 2, 0, 30001);
        ASSERT_TRUE((*writer)->write(tone.data(), 10000));
        ASSERT_TRUE((*writer)->write(tone.data() + 20000, 20001));
        EXPECT_FALSE(QFile::exists(path));
        ASSERT_TRUE((*writer)->finish());
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("partial")).size(), 0);

        auto reader = AudioFileReader::open(path);
        ASSERT_TRUE(reader);
        EXPECT_EQ((*reader)->sampleRate(), 48000);
        EXPECT_EQ((*reader)->channelCount(), 2);
        const std::int64_t frames = (*reader)->frameCount();
        EXPECT_EQ(frames, 30001);
        auto all = (*reader)->readAll();
        ASSERT_TRUE(all);
        ASSERT_EQ(all->size(), tone.size());
        EXPECT_EQ(*all, tone);
        ASSERT_TRUE((*reader)->seek(30000));
        float last[2] = {};
        EXPECT_EQ((*reader)->read(last, 5).valueOr(-1), 1);
        EXPECT_EQ(last[1], tone.back());

        // A cancelled rewrite leaves the finished file alone.
        auto again = AudioFileWriter::create(path, 44100, 1);
        ASSERT_TRUE(again);
        ASSERT_TRUE((*again)->write(tone.data(), 100));
        (*again)->cancel();
        auto still = AudioFileReader::open(path);
        ASSERT_TRUE(still);
        EXPECT_EQ((*still)->frameCount(), 30001);
    }
    EXPECT_FALSE(AudioFileWriter::create(dir.filePath(QStringLiteral("sound.mp3")), 48000, 2));
    EXPECT_FALSE(AudioFileWriter::create(dir.filePath(QStringLiteral("missing/sound.caf")), 48000, 2));
    EXPECT_FALSE(AudioFileReader::open(dir.filePath(QStringLiteral("none.caf"))));
    QFile junk(dir.filePath(QStringLiteral("junk.wav")));
    junk.open(QIODevice::WriteOnly);
    junk.write("RIFF not really");
    junk.close();
    EXPECT_FALSE(AudioFileReader::open(junk.fileName()));
}

// A plain 16-bit WAVE file of any width, and the floats it holds.
struct Pcm16Wave {
    QByteArray bytes;
    std::vector<float> samples;
};

Pcm16Wave pcm16Wave(int channels, int frames)
{
    Pcm16Wave wave;
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            wave.bytes.append(char((value >> (8 * i)) & 0xff));
    };
    const std::uint32_t dataBytes = std::uint32_t(channels) * std::uint32_t(frames) * 2;
    wave.bytes.append("RIFF");
    put(36 + dataBytes, 4);
    wave.bytes.append("WAVEfmt ");
    put(16, 4);
    put(1, 2);  // integer PCM
    put(std::uint32_t(channels), 2);
    put(48000, 4);
    put(48000u * std::uint32_t(channels) * 2, 4);
    put(std::uint32_t(channels) * 2, 2);
    put(16, 2);
    wave.bytes.append("data");
    put(dataBytes, 4);
    for (std::int64_t i = 0; i < std::int64_t(channels) * frames; ++i) {
        const auto value = std::int16_t(std::int64_t(i * 7919 % 65536) - 32768);
        put(std::uint16_t(value), 2);
        wave.samples.push_back(float(value) / 32768.0f);
    }
    return wave;
}

// A file of the most channels the library reads is read in chunks of bounded size, not 65,536
// frames of every channel at once; files of any width read back exactly, across chunk ends.
TEST(AudioFiles, readingAWideFileAllocatesInBoundedChunksAndKeepsEverySample)
{
    if (!LargestAllocation::available())
        GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
    struct Case {
        int channels;
        int frames;
    };
    for (const Case c : {Case{1, 70000}, Case{2, 30001}, Case{1024, 700}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels");
        const Pcm16Wave wave = pcm16Wave(c.channels, c.frames);
        auto reader = AudioFileReader::openData(wave.bytes, QStringLiteral("wide.wav"));
        ASSERT_TRUE(reader) << reader.error().message.toStdString();
        ASSERT_EQ((*reader)->channelCount(), c.channels);
        Result<std::vector<float>> all = std::vector<float>();
        size_t largest = 0;
        {
            LargestAllocation watch;
            all = (*reader)->readAll();
            largest = watch.bytes();
        }
        ASSERT_TRUE(all);
        EXPECT_EQ(*all, wave.samples);
        // Each file's samples come to under 3 MB; the result may take twice that while it grows.
        EXPECT_LT(largest, size_t(8) << 20);
    }
}

TEST(AudioFiles, aWriteThatFailedIsNeverFinishedIntoPlace)
{
    // The disk takes no more: finishing afterwards must fail and keep the file already there.
    QTemporaryDir dir;
    for (const char* name : {"full.caf", "full.wav"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile existing(path);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("precious");
        existing.close();
        auto writer = AudioFileWriter::create(path, 48000, 2);
        ASSERT_TRUE(writer);
        const auto tone = fixtureTone(440, 48000, 2, 0, 48000);
        Status written;
        {
            ScopedFileSizeLimit full(64 * 1024);
            written = (*writer)->write(tone.data(), 48000);
        }
        ASSERT_FALSE(written);
        EXPECT_FALSE((*writer)->finish());
        ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
        EXPECT_EQ(existing.readAll(), QByteArray("precious"));
        existing.close();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("partial")).size(), 0);
    }
}

TEST(AudioFiles, sixteenBitFilesClipBeyondFullScaleInsteadOfWrapping)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clipped.wav"));
    auto writer = AudioFileWriter::create(path, 48000, 1, AudioFileOptions{AudioSampleFormat::int16, true});
    ASSERT_TRUE(writer);
    const std::vector<float> samples{0.5f, 1.5f, -1.5f, 1.0f, -1.0f, 40.0f};
    ASSERT_TRUE((*writer)->write(samples.data(), std::int64_t(samples.size())));
    ASSERT_TRUE((*writer)->finish());
    EXPECT_EQ(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser), QFile::ReadOwner | QFile::WriteOwner);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The plain PCM header (format tag 1) that every 16-bit reader knows.
    EXPECT_TRUE(bytes.startsWith("RIFF"));
    EXPECT_EQ(bytes.mid(20, 2), QByteArray("\x01\x00", 2));
    for (bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory);
        auto reader = fromMemory ? AudioFileReader::openData(bytes, QStringLiteral("clipped.wav")) : AudioFileReader::open(path);
        ASSERT_TRUE(reader);
        auto back = (*reader)->readAll();
        ASSERT_TRUE(back);
        ASSERT_EQ(back->size(), samples.size());
        const float top = 32767.0f / 32768.0f;
        EXPECT_NEAR((*back)[0], 0.5f, 1e-4);
        EXPECT_NEAR((*back)[1], top, 1e-4);
        EXPECT_NEAR((*back)[2], -1.0f, 1e-4);
        EXPECT_NEAR((*back)[5], top, 1e-4);
    }
    EXPECT_FALSE(AudioFileReader::openData(QByteArray("RIFF not really"), QStringLiteral("junk.wav")));
}

TEST(AudioFilterGraph, accountsForEverySampleWhateverTheChunks)
{
    const auto input = fixtureTone(440, 48000, 2, 0, 48000);
    struct Case {
        const char* graph;
        double ratio;   // output frames per input frame
        double slack;   // frames
    };
    for (const Case c : {Case{"anull", 1.0, 0}, Case{"volume=0.5", 1.0, 0}, Case{"atempo=2.0", 0.5, 1100},
                         Case{"atempo=0.8", 1.25, 1100}}) {
        SCOPED_TRACE(c.graph);
        auto whole = AudioFilterGraph::run(QString::fromLatin1(c.graph), 48000, 2, input);
        ASSERT_TRUE(whole) << whole.error().message.toStdString();
        EXPECT_NEAR(double(whole->size() / 2), 48000 * c.ratio, c.slack);

        auto graph = AudioFilterGraph::create(QString::fromLatin1(c.graph), 48000, 2);
        ASSERT_TRUE(graph);
        std::mt19937 random(test::randomSeed(11));
        std::vector<float> out;
        std::int64_t pulled = 0;
        for (std::int64_t at = 0; at < 48000;) {
            const std::int64_t count = std::min<std::int64_t>(1 + random() % 3000, 48000 - at);
            ASSERT_TRUE((*graph)->push(input.data() + at * 2, count));
            pulled += (*graph)->pull(out).valueOr(-1);
            at += count;
        }
        ASSERT_TRUE((*graph)->finish());
        pulled += (*graph)->pull(out).valueOr(-1);
        EXPECT_EQ((*graph)->framesIn(), 48000);
        EXPECT_EQ((*graph)->framesOut(), pulled);
        EXPECT_EQ(std::int64_t(out.size() / 2), pulled);
        EXPECT_EQ(out.size(), whole->size());
    }
    auto halved = AudioFilterGraph::run(QStringLiteral("volume=0.5"), 48000, 2, input);
    ASSERT_TRUE(halved);
    EXPECT_NEAR((*halved)[1001], input[1001] * 0.5f, 1e-6);
    EXPECT_FALSE(AudioFilterGraph::create(QStringLiteral("nosuchfilter=3"), 48000, 2));
    EXPECT_FALSE(AudioFilterGraph::create(QStringLiteral("atempo=1"), 0, 2));
}

TEST(AudioFilterGraph, refusesFiltersThatReachOutsideTheGraphBeforeMakingThem)
{
    FixtureMovieSpec spec;
    spec.video = false;
    spec.duration = 0.2;
    spec.audioTracks = {FixtureTone{}};
    const QString sound = fixtureMovie(spec);
    ASSERT_FALSE(sound.isEmpty());
    const QByteArray file = QFile::encodeName(sound);

    // The kernel queues an event when anything opens the file, so an open would show here.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, file.constData(), IN_OPEN), 0);

    const QByteArray cases[] = {
        "amovie=" + file,
        "movie=" + file,
        "arnndn=m=" + file,
        "asendcmd=f=" + file,
        "volume=0.5,amovie=" + file,
        "atempo=1.5 ; amovie=" + file + " [extra]",
        "'amovie'=" + file,
        "amovie@quiet=" + file,
        "[in]amovie=" + file,
    };
    for (const QByteArray& description : cases) {
        SCOPED_TRACE(description.toStdString());
        auto graph = AudioFilterGraph::create(QString::fromUtf8(description), 48000, 2);
        ASSERT_FALSE(graph);
        EXPECT_EQ(graph.error().kind, ErrorKind::unsupported) << graph.error().message.toStdString();
        char event[4096];
        EXPECT_LT(read(watch, event, sizeof event), 0) << "the file was opened";
    }
    close(watch);

    // Instance names, spaces and the filters of the clean-up stay allowed.
    for (const char* allowed : {"volume@gain=0.5", " highpass=f=80 , lowpass=f=12000", "equalizer=f=1000:t=q:w=1:g=3",
                                "acompressor,dynaudnorm", "aresample=44100,asetrate=48000"}) {
        auto graph = AudioFilterGraph::create(QString::fromLatin1(allowed), 48000, 2);
        EXPECT_TRUE(graph) << allowed << ": " << graph.error().message.toStdString();
    }
}
