#include "platform/player/Player.h"

#include "platform/media/AudioFileWriter.h"
#include "platform/media/AudioFilterGraph.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/TruePeak.h"
#include "platform/player/PulseAudioOutput.h"
#include "platform/player/RetiredThreads.h"
#include "platform/player/SharedStart.h"
#include "platform/player/SoundVoice.h"

#include "PlayerTestSupport.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <thread>

using namespace kelvara;
using namespace kelvara::test;

namespace {

constexpr double kFrame = 1.0 / 30;

// 3 s of 320x240 at 30 frames per second, a key frame each second, with a 440 Hz tone.
FixtureMovieSpec movieSpec(double duration = 3.0)
{
    FixtureMovieSpec spec;
    spec.duration = duration;
    spec.keyFrameInterval = 30;
    spec.container = QStringLiteral("mov");
    spec.audioTracks = {FixtureTone{440, 48000, 2, 0.5, false, true}};
    return spec;
}

// Sound only: float PCM tones in a QuickTime movie, so what is heard can be compared exactly.
FixtureMovieSpec soundSpec(double duration, std::vector<FixtureTone> tones)
{
    FixtureMovieSpec spec;
    spec.video = false;
    spec.duration = duration;
    spec.container = QStringLiteral("mov");
    spec.audioTracks = std::move(tones);
    return spec;
}

MediaTime at(double seconds)
{
    return *MediaTime::fromSeconds(seconds);
}

MediaTimeRange span(double start, double duration)
{
    return {at(start), at(duration)};
}

int frameNumberAt(double time)
{
    return int(std::floor(time * 30 + 1e-6));
}

std::optional<int> shownFrame(const Player& player)
{
    const auto frame = player.currentFrame();
    return frame ? fixtureFrameNumber(frame->image) : std::nullopt;
}

// Waits for the frame from `time` on to be on show.
bool waitForFrameAt(const Player& player, double time)
{
    return waitUntil([&] {
        const auto frame = player.currentFrame();
        return frame && frame->time <= time + 1e-6 && frame->time + frame->duration > time + 1e-6;
    });
}

std::vector<float> slice(const std::vector<float>& mono, double from, double to)
{
    const auto first = size_t(std::llround(from * mixerSampleRate));
    const auto last = std::min(mono.size(), size_t(std::llround(to * mixerSampleRate)));
    return first < last ? std::vector<float>(mono.begin() + std::ptrdiff_t(first), mono.begin() + std::ptrdiff_t(last)) : std::vector<float>{};
}

double peak(const std::vector<float>& samples)
{
    double result = 0;
    for (float s : samples)
        result = std::max(result, double(std::abs(s)));
    return result;
}

// Plays until the item ends, in 10 ms steps; returns what was heard.
std::vector<float> playToEnd(Player& player, ManualAudioOutput& output, double limit = 10)
{
    std::vector<float> heard;
    for (double played = 0; played < limit && player.currentTime() < player.duration(); played += 0.01) {
        auto block = output.advance(0.01);
        heard.insert(heard.end(), block.begin(), block.end());
    }
    drainEvents();
    return heard;
}

enum class RealOutput { null, pulse };

std::shared_ptr<AudioMixer> realMixer(RealOutput kind)
{
    if (kind == RealOutput::null)
        return AudioMixer::create(std::make_unique<NullAudioOutput>());
    auto pulse = PulseAudioOutput::connect(qEnvironmentVariable("KELVARA_TEST_PULSE_SERVER"));
    if (!pulse) {
        ADD_FAILURE() << "the test sound server does not answer: " << pulse.error().message.toStdString();
        return nullptr;
    }
    return AudioMixer::create(std::move(*pulse));
}

class PlayerRealTime : public ::testing::TestWithParam<RealOutput> {
protected:
    void SetUp() override
    {
        if (GetParam() == RealOutput::pulse && qEnvironmentVariableIsEmpty("KELVARA_TEST_PULSE_SERVER"))
            GTEST_SKIP() << "no test PulseAudio server (run under scripts/with-test-services.sh)";
        mixer = realMixer(GetParam());
        ASSERT_TRUE(mixer);
        // The test server's null sink takes a new stream in its idle two-second blocks: it plays in
        // real time from the next block on.
        ASSERT_TRUE(waitUntil([&] { return mixer->playHead() > 0.1 * mixerSampleRate; }, std::chrono::seconds(5)));
    }
    std::shared_ptr<AudioMixer> mixer;
};

// A sound server replayed one millisecond at a time: its device holds `idleMs` of silence when the
// stream comes, then takes the stream 15 ms at a time as it plays it, runs dry when the client
// falls behind and starts again once 15 ms are there.
class ReplayedServer {
public:
    static constexpr std::int64_t kPerMs = mixerSampleRate / 1000;
    static constexpr std::int64_t kBlock = 15 * kPerMs;

    explicit ReplayedServer(std::int64_t idleMs) : m_deviceUntil(idleMs * kPerMs) {}

    // The client has written `written` frames by `ms`; true when the server starts or runs dry,
    // which it then reports.
    bool step(std::int64_t ms, std::int64_t written)
    {
        const std::int64_t now = ms * kPerMs;
        bool changed = false;
        if (m_waiting && written - m_taken >= kBlock && now >= m_deviceUntil) {
            m_waiting = false;
            m_deviceUntil = now;
            changed = true;
        }
        while (!m_waiting && m_deviceUntil <= now) {
            const std::int64_t count = std::min(kBlock, written - m_taken);
            m_heard.push_back({m_taken, m_deviceUntil, count});
            m_taken += count;
            m_deviceUntil += count;
            if (count < kBlock) {
                m_waiting = true;
                changed = true;
            }
        }
        return changed;
    }

    // Its report at `ms`; it counts the stream from `skipped` on (a server may move its positions on).
    ServerTiming timing(std::int64_t ms, std::int64_t written, std::int64_t skipped) const
    {
        return {skipped + m_taken, skipped + written, double(std::max<std::int64_t>(0, m_deviceUntil - ms * kPerMs)) / mixerSampleRate,
                !m_waiting};
    }

    std::int64_t taken() const { return m_taken; }

    // The stream frame heard at `ms`.
    double heard(std::int64_t ms) const
    {
        const std::int64_t now = ms * kPerMs;
        double frame = 0;
        for (const auto& piece : m_heard)
            if (piece.at <= now)
                frame = double(piece.first + std::min(piece.count, now - piece.at));
        return frame;
    }

private:
    struct Piece {
        std::int64_t first, at, count;   // stream frames [first, first + count) heard from wall frame `at`
    };
    std::int64_t m_deviceUntil;   // the wall frame up to which the device holds sound
    std::int64_t m_taken = 0;
    bool m_waiting = true;        // before the start, and once run dry
    std::vector<Piece> m_heard;
};

class ReplayedOutput : public AudioOutput {
public:
    void start(AudioMixer&) override {}
    void stop() override {}
    bool isRealTime() const override { return true; }
    QString name() const override { return QStringLiteral("replayed"); }
};

} // namespace

TEST(Player, reportsReadyOrFailedOnceWithTheReason)
{
    QTemporaryDir dir;
    const QString movie = fixtureMovie(movieSpec(1.0));
    const QString garbage = dir.filePath(QStringLiteral("garbage.mov"));
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, '\x5a'));
    }
    const QString missing = dir.filePath(QStringLiteral("missing.mov"));
    auto compositionOf = [](const QString& path) {
        Composition composition;
        (void)composition.insertVideo(path, 0, span(0, 1), at(0));
        return composition;
    };
    struct Case {
        const char* what;
        std::function<std::unique_ptr<Player>(PlayerOptions)> make;
        PlayerStatus status;
        std::optional<ErrorKind> kind;
    };
    const Case cases[] = {
        {"a movie", [&](PlayerOptions o) { return std::make_unique<Player>(movie, o); }, PlayerStatus::readyToPlay, std::nullopt},
        {"a missing file", [&](PlayerOptions o) { return std::make_unique<Player>(missing, o); }, PlayerStatus::failed, ErrorKind::notFound},
        {"not a movie", [&](PlayerOptions o) { return std::make_unique<Player>(garbage, o); }, PlayerStatus::failed, ErrorKind::unreadable},
        {"a composition of a movie", [&](PlayerOptions o) { return std::make_unique<Player>(compositionOf(movie), o); },
         PlayerStatus::readyToPlay, std::nullopt},
        {"a composition of a missing file plays black", [&](PlayerOptions o) { return std::make_unique<Player>(compositionOf(missing), o); },
         PlayerStatus::readyToPlay, std::nullopt},
        {"a composition of a damaged file", [&](PlayerOptions o) { return std::make_unique<Player>(compositionOf(garbage), o); },
         PlayerStatus::failed, ErrorKind::unreadable},
    };
    auto manual = makeManualMixer();
    for (const auto& c : cases) {
        auto player = c.make({manual.mixer, {}, 0});
        std::vector<PlayerStatus> seen;
        auto observation = player->observeStatus([&](PlayerStatus status) { seen.push_back(status); });
        EXPECT_TRUE(std::isnan(player->currentTime())) << c.what;
        waitUntil([&] { return player->status() != PlayerStatus::unknown; });
        drainEvents();
        EXPECT_EQ(player->status(), c.status) << c.what;
        EXPECT_EQ(seen, (std::vector<PlayerStatus>{PlayerStatus::unknown, c.status})) << c.what;
        if (c.kind) {
            ASSERT_TRUE(player->error()) << c.what;
            EXPECT_EQ(player->error()->kind, *c.kind) << c.what;
            EXPECT_FALSE(player->error()->message.isEmpty());
            EXPECT_TRUE(std::isnan(player->duration()));
            // A failed player never lands a seek: none is said to be on its way.
            player->seek(0.5);
            EXPECT_FALSE(player->isSeeking()) << c.what;
        } else {
            EXPECT_FALSE(player->error()) << c.what;
            EXPECT_NEAR(player->duration(), 1.0, 0.05) << c.what;
            EXPECT_EQ(player->currentTime(), 0.0) << c.what;
        }
    }
}

TEST(Player, playingMovesTimeAndPicturesWithTheOutputClock)
{
    auto manual = makeManualMixer();
    Player player(fixtureMovie(movieSpec()), {manual.mixer, {}, 0});
    ASSERT_TRUE(waitUntilReady(player));
    ASSERT_TRUE(waitForFrameAt(player, 0));
    EXPECT_EQ(shownFrame(player), 0);
    // Paused, the clock stands whatever the output plays.
    manual.output->advance(0.2);
    EXPECT_EQ(player.currentTime(), 0.0);

    player.play();
    // The sound starts after the limiter's look-ahead; from then on the time moves with the output.
    manual.output->advance(double(manual.mixer->lookAhead()) / mixerSampleRate);
    double last = player.currentTime();
    for (const double step : {0.3, 0.01, 0.25, 0.5}) {
        manual.output->advance(step);
        const double now = player.currentTime();
        EXPECT_NEAR(now - last, step, 1.0 / mixerSampleRate) << step;
        ASSERT_TRUE(waitForFrameAt(player, now)) << now;
        EXPECT_EQ(shownFrame(player), frameNumberAt(now)) << now;
        last = now;
    }
    player.pause();
    const double paused = player.currentTime();
    manual.output->advance(0.1);
    EXPECT_EQ(player.currentTime(), paused);
}

// The mix reaches the output the limiter's look-ahead after the sources render it: the time is the
// frame heard at the output's play position, not the one the player rendered last, while playing, after a
// seek and after a pause.
TEST(Player, theTimeIsTheFrameTheOutputPlaysNow)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("counting.wav"));
    // Each frame says which it is: the left channel counts within runs of 2048, the right one the runs.
    constexpr std::int64_t total = 2 * mixerSampleRate;
    constexpr float step = 1.0f / 8192;
    std::vector<float> sound(std::size_t(total) * mixerChannels);
    for (std::int64_t i = 0; i < total; ++i) {
        sound[std::size_t(i) * 2] = float(i % 2048 + 1) * step;
        sound[std::size_t(i) * 2 + 1] = -float(i / 2048 + 1) * step;
    }
    {
        auto writer = AudioFileWriter::create(path, mixerSampleRate, mixerChannels);
        ASSERT_TRUE(writer);
        ASSERT_TRUE((*writer)->write(sound.data(), total));
        ASSERT_TRUE((*writer)->finish());
    }
    auto manual = makeManualMixer();
    // As a sound server's buffer holds some of what was rendered.
    manual.output->latency = 720;
    Player player(path, {manual.mixer, {}, 0});
    ASSERT_TRUE(waitUntilReady(player));
    std::vector<float> stream;   // every frame given to the output, from its first
    const auto advance = [&](double seconds) {
        const auto block = manual.output->advance(seconds);
        stream.insert(stream.end(), block.begin(), block.end());
    };
    const auto frameHeardNow = [&]() -> std::optional<std::int64_t> {
        const auto at = std::int64_t(std::floor(manual.mixer->playHead()));
        if (at < 0 || std::size_t(at) * mixerChannels >= stream.size())
            return std::nullopt;
        const float left = stream[std::size_t(at) * 2], right = stream[std::size_t(at) * 2 + 1];
        const auto low = std::lround(left / step), high = std::lround(-right / step);
        if (low < 1 || high < 1)
            return std::nullopt;
        return std::int64_t(high - 1) * 2048 + (low - 1);
    };
    struct Check {
        const char* what;
        std::function<void()> act;
    };
    const Check checks[] = {
        {"playing", [&] { player.play(); advance(0.3); }},
        {"playing on", [&] { advance(0.25); }},
        {"after a seek", [&] {
             ASSERT_TRUE(seekAndWait(player, 1.2));
             advance(0.2);
         }},
        {"after a pause and a play", [&] {
             player.pause();
             advance(0.1);
             player.play();
             advance(0.15);
         }},
    };
    for (const Check& check : checks) {
        SCOPED_TRACE(check.what);
        check.act();
        const auto heard = frameHeardNow();
        ASSERT_TRUE(heard) << "the output plays no frame of the sound now";
        EXPECT_NEAR(player.currentTime() * mixerSampleRate, double(*heard), 1.0);
    }
}

TEST_P(PlayerRealTime, playingForSomeTimeMovesTheTimeByAsMuchWithinAFrame)
{
    Player player(fixtureMovie(movieSpec()), {mixer, {}, 0});
    ASSERT_TRUE(waitUntilReady(player));
    player.play();
    // Once the sound is under way, time and the wall clock move together. Time follows what is
    // heard, so when a busy machine makes the sound server run dry the time rightly stands for that
    // moment: of three spans in a row one must match, which a clock running at the wrong rate or
    // counting the latency wrong never does.
    ASSERT_TRUE(waitUntil([&] { return player.currentTime() > 0.25; }));
    std::vector<std::pair<double, double>> spans;  // (time moved, wall time) of each span
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto wallStart = std::chrono::steady_clock::now();
        const double start = player.currentTime();
        waitUntil([&] { return std::chrono::steady_clock::now() - wallStart >= std::chrono::milliseconds(400); });
        const double end = player.currentTime();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        spans.emplace_back(end - start, wall);
        if (std::abs(end - start - wall) <= kFrame)
            break;
    }
    const auto [moved, wall] = spans.back();
    EXPECT_NEAR(moved, wall, kFrame) << mixer->outputName().toStdString() << ", spans tried: " << spans.size();
    // The picture follows the time: paused, so a busy machine cannot skip past the frame waited for.
    player.pause();
    EXPECT_TRUE(waitForFrameAt(player, player.currentTime()));
}

TEST_P(PlayerRealTime, rateTwoPlaysInHalfTheTime)
{
    Player player(fixtureMovie(movieSpec(1.0)), {mixer, {}, 0});
    ASSERT_TRUE(waitUntilReady(player));
    ASSERT_TRUE(seekAndWait(player, 0.2));
    int ends = 0;
    auto observation = player.observePlayedToEnd([&] { ++ends; });
    player.setRate(2);
    ASSERT_TRUE(waitUntil([&] { return player.currentTime() > 0.25; }));
    const auto wallStart = std::chrono::steady_clock::now();
    const double start = player.currentTime();
    ASSERT_TRUE(waitUntil([&] { return ends > 0; }));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    // Half the time, give or take what a busy machine holds the sound back by (the manual-clock
    // test measures it exactly); at rate 1 it would be twice as long.
    EXPECT_NEAR(wall, (1.0 - start) / 2, 0.1) << mixer->outputName().toStdString();
    EXPECT_EQ(ends, 1);
}

TEST(Player, exactSeeksShowTheFrameForThatTime)
{
    auto manual = makeManualMixer();
    Player player(fixtureMovie(movieSpec()), {manual.mixer, {}, 0});
    ASSERT_TRUE(waitUntilReady(player));
    // Around key frames, back and forth, past both ends.
    for (const double time : {0.5, 0.97, 1.0, 1.49, 2.99, 0.0, 1.98, 3.5, -1.0, 2.01}) {
        ASSERT_TRUE(seekAndWait(player, time)) << time;
        const double expected = std::clamp(time, 0.0, player.duration());
        EXPECT_DOUBLE_EQ(player.currentTime(), expected) << time;
        EXPECT_EQ(shownFrame(player), std::min(89, frameNumberAt(expected))) << time;
    }
    // Playing on from a seek shows the frames that follow.
    ASSERT_TRUE(seekAndWait(player, 0.97));
    player.play();
    manual.output->advance(0.1);
    ASSERT_TRUE(waitForFrameAt(player, player.currentTime()));
    EXPECT_EQ(shownFrame(player), frameNumberAt(1.07));
    // A seek superseded by the next reports that it did not land.
    std::vector<bool> outcomes;
    player.seek(0.2, 0, 0, [&](bool landed) { outcomes.push_back(landed); });
    player.seek(2.2, 0, 0, [&](bool landed) { outcomes.push_back(landed); });
    waitUntil([&] { return outcomes.size() == 2; });
    EXPECT_EQ(outcomes, (std::vector<bool>{false, true}));
    EXPECT_EQ(shownFrame(player), 66);
}

// The first position's frame is decoded as soon as the movie has loaded, without waiting for the
// main thread, which is busy building the window while a movie opens; it is chosen with the cuts
// the player was made with.
TEST(Player, theFirstFrameIsOnShowWithoutTheMainThreadAndHonoursTheCutsItWasMadeWith)
{
    struct Case {
        const char* what;
        std::vector<FrameCuts::Range> cuts;
        int frame;
    };
    const Case cases[] = {
        {"no cut", {}, 0},
        {"a cut at the start", {{0.0, 0.5}}, frameNumberAt(0.5)},
    };
    auto manual = makeManualMixer();
    for (const auto& c : cases) {
        PlayerOptions options{manual.mixer, {}, 0};
        options.cuts = FrameCuts(c.cuts);
        Player player(fixtureMovie(movieSpec()), options);
        // No event is handled meanwhile, so the main thread never hears that the movie loaded and
        // no notice of the player's can reach it: the frame on show is looked for directly, giving
        // the player's threads the processor between looks.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!player.currentFrame() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_TRUE(player.currentFrame()) << c.what;
        EXPECT_EQ(player.status(), PlayerStatus::unknown) << c.what;
        EXPECT_EQ(shownFrame(player), c.frame) << c.what;
        // Once it hears, the player is ready on that frame, and a seek still lands on its own.
        ASSERT_TRUE(waitUntilReady(player)) << c.what;
        EXPECT_EQ(shownFrame(player), c.frame) << c.what;
        ASSERT_TRUE(seekAndWait(player, 2.0)) << c.what;
        EXPECT_EQ(shownFrame(player), frameNumberAt(2.0)) << c.what;
    }
}

TEST(Player, frameObserversHearOfEachNewFrameOnTheMainThreadOnceItIsOnShowAndTheSeekHasLanded)
{
    auto manual = makeManualMixer();
    Player player(fixtureMovie(movieSpec()), {manual.mixer, {}, 0});
    ASSERT_TRUE(waitUntilReady(player));
    ASSERT_TRUE(waitForFrameAt(player, 0));
    drainEvents();
    struct Heard {
        std::optional<int> frame;
        bool seekLanded = false;
        bool mainThread = false;
    };
    std::vector<Heard> heard;
    bool landed = false;
    auto observation = player.observeFrames([&] {
        heard.push_back(
            {shownFrame(player), landed, QThread::currentThread() == QCoreApplication::instance()->thread()});
    });
    // A seek's frame is told of after the seek has landed, with that frame on show (a notice of
    // the frame before may still have been on its way when the seek began).
    player.seek(1.5, 0, 0, [&](bool done) { landed = done; });
    ASSERT_TRUE(waitUntil([&] { return !heard.empty() && heard.back().seekLanded; }));
    EXPECT_EQ(heard.back().frame, 45);
    EXPECT_TRUE(heard.back().seekLanded);
    EXPECT_TRUE(heard.back().mainThread);
    // Playing: each frame as it comes, one step of the clock at a time.
    player.play();
    for (int frame = 46; frame <= 50; ++frame) {
        heard.clear();
        manual.output->advance(kFrame);
        ASSERT_TRUE(waitUntil([&] { return !heard.empty() && heard.back().frame == frameNumberAt(player.currentTime()); }))
            << "frame " << frame << ", on show " << shownFrame(player).value_or(-1);
        EXPECT_TRUE(heard.back().mainThread);
    }
    // A removed observer hears nothing more: the next frame's notice reaches a second one only.
    observation.remove();
    int second = 0;
    auto other = player.observeFrames([&] { ++second; });
    heard.clear();
    manual.output->advance(kFrame);
    ASSERT_TRUE(waitUntil([&] { return second > 0; }));
    EXPECT_TRUE(heard.empty());
}

TEST(Player, aSeekIsUnderWayUntilItsFrameIsOnShow)
{
    auto manual = makeManualMixer();
    Player player(fixtureMovie(movieSpec()), {manual.mixer, {}, 0});
    ASSERT_TRUE(waitUntilReady(player));
    EXPECT_FALSE(player.isSeeking());
    // Looked at as the preview does, from the main thread: each time it says the seek is done, the
    // frame on show is the seek's, also before the completion has run; a superseded seek leaves
    // the later one under way.
    for (const auto& times : {std::vector<double>{1.5}, std::vector<double>{0.2, 2.2}, std::vector<double>{0.99}}) {
        bool done = false;
        for (const double time : times)
            player.seek(time, 0, 0, [&](bool landed) { done = landed; });
        EXPECT_TRUE(player.isSeeking()) << times.back();
        const int expected = frameNumberAt(times.back());
        std::optional<int> shownOnceDone;
        ASSERT_TRUE(waitUntil([&] {
            if (!player.isSeeking() && !shownOnceDone)
                shownOnceDone = shownFrame(player).value_or(-1);
            return done;
        })) << times.back();
        EXPECT_EQ(shownOnceDone, expected) << times.back();
        EXPECT_FALSE(player.isSeeking()) << times.back();
    }
}

// A seek to the time of the frame on show, which its last seek landed on exactly, has nothing to
// decode (the editor seeks once more to its playhead as its player becomes ready): it lands at once
// on that very frame. Once anything the frame was chosen with has changed since (the cuts, the size
// asked for, the clock moved by playing), the same seek decodes its frame anew, as asked.
TEST(Player, aSeekToTheFrameOnShowLandsAtOnceUnlessWhatItWasMadeWithHasChanged)
{
    auto manual = makeManualMixer();
    // A size asked for once the first frame is on show, while the main thread has not yet heard that
    // the player loaded, is the size of the frame the seek to its time lands on.
    Player player(fixtureMovie(movieSpec()), {manual.mixer, QSize(160, 120), 0});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!player.currentFrame() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(player.currentFrame());
    ASSERT_EQ(player.status(), PlayerStatus::unknown);
    EXPECT_EQ(player.currentFrame()->image.size(), QSize(160, 120));
    player.setVideoOutputSize(QSize(96, 72));
    ASSERT_TRUE(waitUntilReady(player));
    ASSERT_TRUE(seekAndWait(player, 0.0));
    EXPECT_EQ(player.currentFrame()->image.size(), QSize(96, 72));

    struct Case {
        const char* what;
        std::function<void()> change;
        bool anew;
    };
    const Case cases[] = {
        {"nothing changed", [] {}, false},
        {"the same cuts given again", [&] { player.setCutRanges(FrameCuts(std::vector<FrameCuts::Range>{})); }, false},
        {"other cuts", [&] { player.setCutRanges(FrameCuts(std::vector<FrameCuts::Range>{{2.5, 2.8}})); }, true},
        {"played and paused", [&] {
             player.play();
             manual.output->advance(0.1);
             player.pause();
         }, true},
        {"another size", [&] {
             player.setVideoOutputSize(QSize(160, 120));
             waitUntil([&] { return !player.isSeeking(); });
         }, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(seekAndWait(player, 1.5)) << c.what;
        c.change();
        const std::uint64_t serial = player.currentFrame()->serial;
        std::optional<bool> outcome;
        player.seek(1.5, 0, 0, [&](bool landed) { outcome = landed; });
        // A seek that lands at once is never under way; one decoded anew may already have landed
        // by now on a busy machine, so its frame's serial is what tells it.
        if (!c.anew) {
            EXPECT_FALSE(player.isSeeking()) << c.what;
        }
        ASSERT_TRUE(waitUntil([&] { return outcome.has_value() && !player.isSeeking(); })) << c.what;
        EXPECT_TRUE(*outcome) << c.what;
        EXPECT_EQ(player.currentFrame()->serial != serial, c.anew) << c.what;
        EXPECT_EQ(shownFrame(player), 45) << c.what;
        EXPECT_DOUBLE_EQ(player.currentTime(), 1.5) << c.what;
    }
    EXPECT_EQ(player.currentFrame()->image.size(), QSize(160, 120));
}

// A preview wider than half the recording asks for the stored size, which a player made without a
// size shows already: nothing is decoded again. Another size still redoes the frame on show.
TEST(Player, askingForTheSizeTheFramesHaveDecodesNothingAgain)
{
    auto manual = makeManualMixer();
    Player player(fixtureMovie(movieSpec()), {manual.mixer, {}, 0});
    ASSERT_TRUE(waitUntilReady(player));
    ASSERT_TRUE(seekAndWait(player, 1.5));
    const QSize stored = player.currentFrame()->image.size();
    const std::uint64_t serial = player.currentFrame()->serial;
    player.setVideoOutputSize(stored);
    EXPECT_FALSE(player.isSeeking());
    ASSERT_TRUE(seekAndWait(player, 1.5));
    EXPECT_EQ(player.currentFrame()->serial, serial);
    // A seek elsewhere lands at that size too.
    ASSERT_TRUE(seekAndWait(player, 0.5));
    EXPECT_EQ(player.currentFrame()->image.size(), stored);

    const QSize half = stored / 2;
    player.setVideoOutputSize(half);
    ASSERT_TRUE(waitUntil([&] { return !player.isSeeking(); }));
    EXPECT_EQ(player.currentFrame()->image.size(), half);
    EXPECT_EQ(shownFrame(player), frameNumberAt(0.5));
}

TEST(Player, tolerantSeeksLandInsideTheirWindow)
{
    auto manual = makeManualMixer();
    Player player(fixtureMovie(movieSpec()), {manual.mixer, {}, 0});
    ASSERT_TRUE(waitUntilReady(player));
    struct Case {
        double time, before, after;
        std::optional<double> keyFrame;   // the key frame inside the window, where it lands
    };
    for (const Case c : {Case{1.4, 0.5, 0.5, 1.0}, Case{1.95, 0.0, 0.1, 2.0}, Case{1.5, 0.1, 0.1, std::nullopt},
                         Case{0.5, 0.01, 0.01, std::nullopt}, Case{2.6, 0.1, 0.0, std::nullopt}}) {
        ASSERT_TRUE(seekAndWait(player, c.time, c.before, c.after)) << c.time;
        const double landed = player.currentTime();
        EXPECT_GE(landed, c.time - c.before - 1e-9) << c.time;
        EXPECT_LE(landed, c.time + c.after + 1e-9) << c.time;
        if (c.keyFrame) {
            EXPECT_NEAR(landed, *c.keyFrame, 1e-6) << c.time;
        }
        EXPECT_EQ(shownFrame(player), frameNumberAt(landed)) << c.time;
    }
}

// A drag: seeks back to back, each taking over from the one before. The frame nearest at hand goes
// on show while a seek's own is decoded, and the last seek lands on its exact frame once no other
// follows; seeks among the frames decoded lately land on a kept one without decoding.
TEST(Player, aDragShowsANearbyFrameAtOnceAndLandsExactlyOnceResting)
{
    auto manual = makeManualMixer();
    // Decoded frames alone: a stored key frame picture, ready or not by the time of a seek, would
    // stand in as one more nearby frame (its own test is below).
    Player player(fixtureMovie(movieSpec()), {manual.mixer, {}, 0, 0});
    ASSERT_TRUE(waitUntilReady(player));
    ASSERT_TRUE(seekAndWait(player, 0));

    // A lone seek past a key frame and far from what was decoded: the key frame before it goes
    // on show first.
    PlayerFrameStatistics before = player.frameStatistics();
    ASSERT_TRUE(seekAndWait(player, 1.5));
    EXPECT_EQ(shownFrame(player), 45);
    EXPECT_EQ(player.frameStatistics().nearby, before.nearby + 1);
    // So does a seek that takes over from one under way.
    before = player.frameStatistics();
    player.seek(2.4);
    ASSERT_TRUE(seekAndWait(player, 2.5));
    EXPECT_EQ(shownFrame(player), 75);
    EXPECT_GT(player.frameStatistics().nearby, before.nearby);

    // Forward and backward drags: only the last seek lands, on its own frame.
    for (const std::vector<double>& drag : {std::vector<double>{1.2, 1.3, 1.4, 1.45, 1.6}, std::vector<double>{2.7, 2.5, 2.2, 1.9, 1.75}}) {
        std::vector<bool> outcomes;
        for (const double time : drag)
            player.seek(time, 0, 0, [&](bool landed) { outcomes.push_back(landed); });
        ASSERT_TRUE(waitUntil([&] { return outcomes.size() == drag.size(); })) << drag.back();
        std::vector<bool> expected(drag.size(), false);
        expected.back() = true;
        EXPECT_EQ(outcomes, expected) << drag.back();
        EXPECT_EQ(shownFrame(player), frameNumberAt(drag.back())) << drag.back();
        EXPECT_DOUBLE_EQ(player.currentTime(), drag.back());
    }

    // The key frame decoded on the way and the frame landed on are kept: going back to either
    // decodes nothing.
    ASSERT_TRUE(seekAndWait(player, 2.1));
    before = player.frameStatistics();
    for (const double time : {2.0, 2.1, 2.0}) {
        ASSERT_TRUE(seekAndWait(player, time)) << time;
        EXPECT_EQ(shownFrame(player), frameNumberAt(time)) << time;
    }
    EXPECT_EQ(player.frameStatistics().reused, before.reused + 3);
    EXPECT_EQ(player.frameStatistics().nearby, before.nearby);

    // Playing on from a kept frame shows the frames that follow it.
    player.play();
    manual.output->advance(0.1);
    ASSERT_TRUE(waitForFrameAt(player, player.currentTime()));
    EXPECT_EQ(shownFrame(player), frameNumberAt(player.currentTime()));
}

// What goes on show from an exact seek until it has landed, looked at on every turn of the event
// loop: the frame number each new frame carries and whether it stood in for the seek's own (the
// frame on show may come to stand in as it is).
struct ShownDuringSeek {
    std::vector<std::pair<int, bool>> frames;   // (frame number, nearby)
    std::vector<QSize> sizes;                   // of each frame's picture
    bool landed = false;
};

ShownDuringSeek watchSeek(Player& player, double time, const std::function<void()>& afterAsking = {})
{
    ShownDuringSeek shown;
    bool done = false;
    std::uint64_t serial = player.currentFrame() ? player.currentFrame()->serial : 0;
    bool nearby = false;
    const auto look = [&] {
        if (const auto frame = player.currentFrame(); frame && (frame->serial != serial || frame->nearby != nearby)) {
            serial = frame->serial;
            nearby = frame->nearby;
            shown.frames.emplace_back(fixtureFrameNumber(frame->image).value_or(-1), frame->nearby);
            shown.sizes.push_back(frame->image.size());
        }
    };
    auto observation = player.observeFrames(look);
    player.seek(time, 0, 0, [&](bool landed) {
        look();
        shown.landed = landed;
        done = true;
    });
    if (afterAsking)
        afterAsking();
    waitUntil([&] {
        look();
        return done;
    }, std::chrono::seconds(30));
    look();
    return shown;
}

// A movie whose seeks decode well over a hundred frames from their key frame: the frame standing
// in for a seek's own stays on show for a good while.
FixtureMovieSpec longKeyFrameSpec()
{
    FixtureMovieSpec spec;
    spec.width = 1280;
    spec.height = 720;
    spec.duration = 8;
    spec.keyFrameInterval = 120;
    spec.container = QStringLiteral("mov");
    return spec;
}

// An exact seek shows at once the nearest frame at hand (a kept one, or the key frame its decoding
// starts from), then its own frame, which stays; the time shown is the asked time throughout.
TEST(Player, anExactSeekShowsTheNearestFrameAtHandAndThenItsOwnFrame)
{
    auto manual = makeManualMixer();
    // No key frame pictures: the frames at hand alone (those pictures are the test below).
    Player player(fixtureMovie(longKeyFrameSpec()), {manual.mixer, {}, 0, 0});
    ASSERT_TRUE(waitUntilReady(player));
    // Decoded to frame 10, so that decoding stands there.
    ASSERT_TRUE(seekAndWait(player, 10.5 / 30));

    struct Case {
        int target;
        int standInFrom, standInTo;   // the frame shown first lies in this range
        const char* what;
    };
    for (const Case c : {Case{100, 10, 10, "ahead of where decoding stands, far from any kept frame: the frame on show"},
                         Case{230, 120, 120, "far from what was decoded: the key frame before it"},
                         Case{212, 230, 230, "among frames decoded lately: the nearest kept one"},
                         Case{60, 0, 0, "far back: the key frame its decoding starts from, nearer than the frame on show"},
                         Case{75, 60, 64, "ahead of where decoding stands: the nearest kept one"}}) {
        const PlayerFrameStatistics before = player.frameStatistics();
        const ShownDuringSeek shown = watchSeek(player, (c.target + 0.5) / 30, [&] {
            EXPECT_DOUBLE_EQ(player.currentTime(), (c.target + 0.5) / 30) << c.what;
        });
        ASSERT_TRUE(shown.landed) << c.what;
        ASSERT_FALSE(shown.frames.empty()) << c.what;
        EXPECT_EQ(player.frameStatistics().nearby, before.nearby + 1) << c.what;
        // The stand-in, marked as such, and then the seek's own frame: nothing else, nothing after.
        EXPECT_EQ(shown.frames.back(), std::make_pair(c.target, false)) << c.what;
        for (std::size_t i = 0; i + 1 < shown.frames.size(); ++i) {
            EXPECT_TRUE(shown.frames[i].second) << c.what << ", frame " << i;
            EXPECT_GE(shown.frames[i].first, c.standInFrom) << c.what << ", frame " << i;
            EXPECT_LE(shown.frames[i].first, c.standInTo) << c.what << ", frame " << i;
        }
        EXPECT_GE(shown.frames.size(), 2u) << c.what << ": the stand-in was not on show while " << c.target << " was decoded";
        EXPECT_DOUBLE_EQ(player.currentTime(), (c.target + 0.5) / 30) << c.what;
        EXPECT_FALSE(player.currentFrame()->nearby) << c.what;
    }
}

// A movie with a key frame every 2 s, as the recorder writes them, large enough that a seek's own
// frame takes a while to decode from its key frame.
FixtureMovieSpec recorderKeyFrameSpec()
{
    FixtureMovieSpec spec;
    spec.width = 1280;
    spec.height = 720;
    spec.duration = 12;
    spec.keyFrameInterval = 60;
    spec.container = QStringLiteral("mov");
    return spec;
}

bool waitForKeyFramePictures(const Player& player)
{
    return waitUntil([&] { return player.frameStatistics().keyFramePicturesDone; }, std::chrono::seconds(60));
}

// Once the key frames' pictures are made, an exact seek far from every frame decoded shows first
// the stored picture of the key frame nearest its time, before or after it, at the frames' size,
// when that is nearer than the frame on show and than the key frame its decoding starts from; then
// its own frame.
TEST(Player, aSeekFarFromAnythingDecodedShowsTheNearestStoredKeyFramePictureFirst)
{
    auto manual = makeManualMixer();
    Player player(fixtureMovie(recorderKeyFrameSpec()), {manual.mixer, {}, 0});
    ASSERT_TRUE(waitUntilReady(player));
    ASSERT_TRUE(waitForKeyFramePictures(player));
    EXPECT_EQ(player.frameStatistics().keyFramePictures, 6);
    EXPECT_GT(player.frameStatistics().keyFramePictureBytes, 0);
    // Decoded to frame 130, so that decoding stands there.
    ASSERT_TRUE(seekAndWait(player, 130.5 / 30));

    struct Case {
        int target;
        int standIn;
        bool stored;   // the stand-in is a stored picture
        const char* what;
    };
    for (const Case c : {Case{170, 180, true, "ahead of where decoding stands: the key frame after it, nearer than the frame on show"},
                         Case{290, 300, true, "far ahead: the key frame after it, nearer than the one its decoding starts from"},
                         Case{40, 60, true, "far back: likewise"},
                         Case{75, 60, true, "the key frame its decoding starts from, stored: on show once, not again when decoded"}}) {
        const PlayerFrameStatistics before = player.frameStatistics();
        const ShownDuringSeek shown = watchSeek(player, (c.target + 0.5) / 30);
        ASSERT_TRUE(shown.landed) << c.what;
        ASSERT_EQ(shown.frames.size(), 2u) << c.what << ": " << ::testing::PrintToString(shown.frames);
        EXPECT_EQ(shown.frames[0], std::make_pair(c.standIn, true)) << c.what << ": " << ::testing::PrintToString(shown.frames);
        EXPECT_EQ(shown.frames[1], std::make_pair(c.target, false)) << c.what << ": " << ::testing::PrintToString(shown.frames);
        EXPECT_EQ(shown.sizes[0], shown.sizes[1]) << c.what;
        EXPECT_EQ(player.frameStatistics().nearby, before.nearby + 1) << c.what;
        EXPECT_EQ(player.frameStatistics().storedNearby, before.storedNearby + (c.stored ? 1 : 0)) << c.what;
    }
}

// Many more key frames than the budget holds pictures of: the pictures stay within it, spread over
// the whole movie, and a seek anywhere finds a stored one near it.
TEST(Player, keyFramePicturesStayWithinTheirBudgetSpreadOverALongMovie)
{
    FixtureMovieSpec spec;
    spec.width = 640;
    spec.height = 360;
    spec.duration = 40;
    spec.keyFrameInterval = 10;
    const int frames = 40 * 30;
    const std::int64_t budget = 256 * 1024;
    auto manual = makeManualMixer();
    Player player(fixtureMovie(spec), {manual.mixer, {}, 0, budget});
    ASSERT_TRUE(waitUntilReady(player));
    ASSERT_TRUE(waitForKeyFramePictures(player));
    const PlayerFrameStatistics stored = player.frameStatistics();
    EXPECT_LE(stored.keyFramePictureBytes, budget);
    EXPECT_GE(stored.keyFramePictures, 4);
    EXPECT_LT(stored.keyFramePictures, frames / spec.keyFrameInterval);
    ASSERT_TRUE(seekAndWait(player, 0));
    // Evenly spread, a stored picture lies within the mean distance between two of them.
    const int reach = int(frames / stored.keyFramePictures);
    for (const int target : {1195, 605, 95, 905, 305}) {
        const PlayerFrameStatistics before = player.frameStatistics();
        const ShownDuringSeek shown = watchSeek(player, (target + 0.5) / 30);
        ASSERT_TRUE(shown.landed) << target;
        ASSERT_GE(shown.frames.size(), 2u) << target;
        EXPECT_TRUE(shown.frames.front().second) << target;
        EXPECT_EQ(shown.frames.front().first % spec.keyFrameInterval, 0) << target;
        EXPECT_LE(std::abs(shown.frames.front().first - target), reach) << target;
        EXPECT_EQ(shown.frames.back(), std::make_pair(target, false)) << target;
        EXPECT_EQ(player.frameStatistics().storedNearby, before.storedNearby + 1) << target;
    }
}

// A movie cut off part way, as a copy that did not finish: the pictures of the key frames whose
// data is there are made, none of the rest, and the player still seeks within what is there.
TEST(Player, keyFramePicturesOfACutOffMovieStopWhereItsDataDoes)
{
    struct Case {
        const char* what;
        bool fragmented;
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto manual = makeManualMixer();
    for (const Case c : {Case{"fragmented, cut inside a fragment", true}, Case{"index at the front, data missing", false}}) {
        FixtureMovieSpec spec;
        spec.width = 640;
        spec.height = 360;
        spec.duration = 8;
        spec.keyFrameInterval = 30;
        spec.container = QStringLiteral("mov");
        spec.fragmented = c.fragmented;
        spec.indexAtFront = !c.fragmented;
        const QString wholePath = fixtureMovie(spec);
        QFile whole(wholePath);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly)) << c.what;
        const QByteArray bytes = whole.readAll();
        const QString path = dir.filePath(QStringLiteral("cut-%1.mov").arg(c.fragmented));
        QFile cut(path);
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly)) << c.what;
        ASSERT_EQ(cut.write(bytes.left(bytes.size() / 2)), bytes.size() / 2) << c.what;
        cut.close();

        Player player(path, {manual.mixer, {}, 0});
        ASSERT_TRUE(waitUntilReady(player)) << c.what;
        ASSERT_TRUE(waitForKeyFramePictures(player)) << c.what;
        EXPECT_GE(player.frameStatistics().keyFramePictures, 1) << c.what;
        EXPECT_LT(player.frameStatistics().keyFramePictures, 8) << c.what;
        ASSERT_TRUE(seekAndWait(player, 0)) << c.what;
        const ShownDuringSeek shown = watchSeek(player, 40.5 / 30);
        ASSERT_TRUE(shown.landed) << c.what;
        ASSERT_FALSE(shown.frames.empty()) << c.what;
        // The frame the whole movie shows at that time.
        Player wholePlayer(wholePath, {manual.mixer, {}, 0, 0});
        ASSERT_TRUE(waitUntilReady(wholePlayer)) << c.what;
        ASSERT_TRUE(seekAndWait(wholePlayer, 40.5 / 30)) << c.what;
        EXPECT_EQ(shown.frames.back(), std::make_pair(fixtureFrameNumber(wholePlayer.currentFrame()->image).value_or(-1), false)) << c.what;
    }
}

// Two seeks in quick succession: once a frame of the second is on show, nothing of the first comes
// back; the second lands on its own frame; stored key frame pictures stand in as well.
TEST(Player, aSecondSeekNeverShowsTheFirstOnesFramesOnceItsOwnAreOnShow)
{
    auto manual = makeManualMixer();
    Player player(fixtureMovie(longKeyFrameSpec()), {manual.mixer, {}, 0});
    ASSERT_TRUE(waitUntilReady(player));
    ASSERT_TRUE(waitForKeyFramePictures(player));
    ASSERT_TRUE(seekAndWait(player, 0));
    struct Case {
        int first, second;
    };
    for (const Case c : {Case{110, 230}, Case{235, 100}, Case{200, 60}}) {
        bool firstDone = false, firstLanded = true;
        // The first asked for, the second right after it while the first is on its way.
        player.seek((c.first + 0.5) / 30, 0, 0, [&](bool landed) {
            firstLanded = landed;
            firstDone = true;
        });
        const ShownDuringSeek second = watchSeek(player, (c.second + 0.5) / 30);
        ASSERT_TRUE(second.landed) << c.first << " then " << c.second;
        ASSERT_TRUE(waitUntil([&] { return firstDone; }));
        EXPECT_FALSE(firstLanded) << c.first << " then " << c.second;
        EXPECT_EQ(second.frames.back(), std::make_pair(c.second, false)) << c.first << " then " << c.second;
        // The second's frames: its stand-in (a frame of its own decoding or kept near it) and its
        // own, none from the first seek's decoding after the first of them.
        bool seconds = false;
        for (const auto& [frame, nearby] : second.frames) {
            seconds = seconds || nearby || frame == c.second;
            if (seconds) {
                EXPECT_TRUE(nearby || frame == c.second) << c.first << " then " << c.second << ": frame " << frame;
                EXPECT_LT(std::abs(frame - c.second), 121) << c.first << " then " << c.second << ": frame " << frame;
            }
        }
    }
}

// Playing from a seek that is still on its way: the clock waits for the seek's own frame, and the
// first frame shown with the clock running is that one, the following ones in order after it.
TEST(Player, playingFromASeekStartsOnItsOwnFrame)
{
    auto manual = makeManualMixer();
    Player player(fixtureMovie(longKeyFrameSpec()), {manual.mixer, {}, 0});
    ASSERT_TRUE(waitUntilReady(player));
    ASSERT_TRUE(seekAndWait(player, 0));
    for (const int target : {200, 90}) {
        const ShownDuringSeek shown = watchSeek(player, (target + 0.5) / 30, [&] {
            player.play();
            manual.output->advance(0.05);
        });
        ASSERT_TRUE(shown.landed) << target;
        std::vector<int> exact;
        for (const auto& [frame, nearby] : shown.frames)
            if (!nearby)
                exact.push_back(frame);
        EXPECT_EQ(exact, std::vector<int>{target}) << "before the seek landed, playing from " << target;
        // The clock moves from the seek's time only now.
        std::uint64_t serial = player.currentFrame()->serial;
        std::vector<int> played;
        for (int step = 0; step < 6; ++step) {
            manual.output->advance(kFrame);
            ASSERT_TRUE(waitForFrameAt(player, player.currentTime())) << target;
            if (const auto frame = player.currentFrame(); frame->serial != serial) {
                serial = frame->serial;
                EXPECT_FALSE(frame->nearby);
                played.push_back(fixtureFrameNumber(frame->image).value_or(-1));
            }
        }
        ASSERT_FALSE(played.empty()) << target;
        EXPECT_GT(played.front(), target) << target;
        EXPECT_TRUE(std::is_sorted(played.begin(), played.end())) << target;
        player.pause();
    }
}

TEST(Player, theKeptFramesStayWithinTheirMemoryBound)
{
    auto manual = makeManualMixer();
    // Large frames, so that a few seconds of them would be well over the bound.
    Player player(fixtureMovie(movieSpec()), {manual.mixer, QSize(1920, 1080), 0});
    ASSERT_TRUE(waitUntilReady(player));
    const std::int64_t frameBytes = 1920ll * 1080 * 4;
    std::int64_t most = 0;
    for (int step = 0; step < 40; ++step) {
        ASSERT_TRUE(seekAndWait(player, step * 0.07)) << step;
        ASSERT_TRUE(waitUntil([&] { return player.frameStatistics().keptFrames > 0; }));
        const PlayerFrameStatistics now = player.frameStatistics();
        EXPECT_LE(now.keptBytes, Player::keptFrameBytes) << step;
        EXPECT_EQ(now.keptBytes, now.keptFrames * frameBytes) << step;
        most = std::max(most, now.keptFrames);
    }
    // The bound was reached, not merely never approached.
    EXPECT_EQ(most, Player::keptFrameBytes / frameBytes);
}

TEST(Player, rateChangesTheTimeTakenButNotThePitch)
{
    const QString path = fixtureMovie(soundSpec(1.0, {FixtureTone{440, 48000, 2, 0.5, false, true}}));
    for (const double rate : {2.0, 0.5, 4.0, 0.25}) {
        auto manual = makeManualMixer();
        Player player(path, {manual.mixer, {}, 0});
        ASSERT_TRUE(waitUntilReady(player));
        int ends = 0;
        auto observation = player.observePlayedToEnd([&] { ++ends; });
        player.setRate(rate);
        const auto heard = leftChannel(playToEnd(player, *manual.output));
        const double wall = double(heard.size()) / mixerSampleRate;
        EXPECT_NEAR(wall, 1.0 / rate, std::max(0.02, 0.02 / rate)) << rate;
        EXPECT_TRUE(waitUntil([&] { return ends > 0; })) << rate;
        EXPECT_EQ(ends, 1) << rate;
        const auto middle = slice(heard, 0.1 * wall, 0.9 * wall);
        EXPECT_NEAR(toneFrequency(middle, mixerSampleRate), 440, 4.4) << rate;
        EXPECT_NEAR(toneAmplitude(middle, 440, mixerSampleRate), 0.5, 0.05) << rate;
    }
}

namespace {

// A second of a 440 Hz tone at half the full scale, written where a player reads it.
std::vector<float> writeTone(const QString& path)
{
    const std::vector<float> sound = fixtureTone(440, mixerSampleRate, mixerChannels, 0, mixerSampleRate, 0.5);
    auto writer = AudioFileWriter::create(path, mixerSampleRate, mixerChannels);
    if (!writer) {
        ADD_FAILURE() << "the tone cannot be written: " << writer.error().message.toStdString();
        return sound;
    }
    if (auto written = (*writer)->write(sound.data(), mixerSampleRate); !written)
        ADD_FAILURE() << "the tone cannot be written: " << written.error().message.toStdString();
    else if (auto finished = (*writer)->finish(); !finished)
        ADD_FAILURE() << "the tone cannot be written: " << finished.error().message.toStdString();
    return sound;
}

// What the tempo filter makes of `sound` at `rate` given the blocks the player gives it, away from
// the player; nothing, with the failure said, when it cannot.
std::vector<float> tempoFiltered(const std::vector<float>& sound, double rate)
{
    std::vector<float> made;
    auto graph = AudioFilterGraph::create(tempoFilterDescription(rate), mixerSampleRate, mixerChannels);
    const auto total = std::int64_t(sound.size()) / mixerChannels;
    bool ok = bool(graph);
    for (std::int64_t at = 0; ok && at < total; at += 2048)
        ok = (*graph)->push(sound.data() + at * mixerChannels, std::min<std::int64_t>(2048, total - at)) && (*graph)->pull(made);
    if (!ok || !(*graph)->finish() || !(*graph)->pull(made)) {
        ADD_FAILURE() << "the tempo filter does not run";
        made.clear();
    }
    return made;
}

// `heard` without the silent breaks between its sounds (16 frames and more): a busy machine may
// leave a real-time output without sound for a while, which is no sound written over.
std::vector<float> withoutBreaks(const std::vector<float>& heard)
{
    const auto frames = std::ptrdiff_t(heard.size()) / mixerChannels;
    const auto silent = [&](std::ptrdiff_t f) {
        return std::all_of(heard.begin() + f * mixerChannels, heard.begin() + (f + 1) * mixerChannels, [](float v) { return v == 0; });
    };
    std::vector<float> kept;
    bool sounded = false;
    for (std::ptrdiff_t f = 0; f < frames;) {
        std::ptrdiff_t end = f;
        while (end < frames && silent(end))
            ++end;
        if (end == f)
            ++end;
        const bool isBreak = sounded && end < frames && end - f >= 16 && silent(f);
        if (!isBreak)
            kept.insert(kept.end(), heard.begin() + f * mixerChannels, heard.begin() + end * mixerChannels);
        sounded = sounded || !silent(f);
        f = end;
    }
    return kept;
}

// What was heard is what the filter made, sample for sample, from where both start (the tone's
// second sample; its first is 0), and all of it but the last 20 ms.
void expectHeardAsMade(const std::vector<float>& heardWithBreaks, const std::vector<float>& made)
{
    const std::vector<float> heard = withoutBreaks(heardWithBreaks);
    const auto firstSound = [](const std::vector<float>& v) {
        std::size_t i = 0;
        while (i < v.size() && v[i] == 0)
            ++i;
        return i;
    };
    const std::size_t from = firstSound(heard), madeFrom = firstSound(made);
    ASSERT_LT(from, heard.size()) << "nothing was heard";
    ASSERT_GE(from, madeFrom);
    const std::size_t offset = from - madeFrom;
    std::size_t differing = 0, compared = 0;
    std::optional<std::size_t> firstDifference;
    for (std::size_t i = 0; i < made.size() && offset + i < heard.size(); ++i, ++compared)
        if (std::abs(heard[offset + i] - made[i]) > 1e-6f) {
            ++differing;
            firstDifference = firstDifference.value_or(i / mixerChannels);
        }
    EXPECT_EQ(differing, 0u) << "from frame " << firstDifference.value_or(0) << " of " << made.size() / mixerChannels;
    EXPECT_GE(compared + 2 * 480 * mixerChannels, made.size()) << "samples heard of the filter's";
}

// After the players among a mixer's sources: keeps what they rendered, by stream frame, from its
// first block on.
class Recording : public AudioSource {
public:
    explicit Recording(std::int64_t capacity) : m_samples(std::size_t(capacity) * mixerChannels) {}

    void render(float* out, int frames, const RenderContext& context) override
    {
        if (m_first < 0)
            m_first = context.position;
        const std::int64_t at = context.position - m_first;
        const std::int64_t count = std::min<std::int64_t>(frames, std::int64_t(m_samples.size()) / mixerChannels - at);
        if (count <= 0)
            return;
        std::copy(out, out + count * mixerChannels, m_samples.begin() + at * mixerChannels);
        m_kept.store(at + count, std::memory_order_release);
    }

    std::vector<float> kept() const
    {
        return {m_samples.begin(), m_samples.begin() + m_kept.load(std::memory_order_acquire) * mixerChannels};
    }

private:
    std::vector<float> m_samples;
    std::int64_t m_first = -1;   // the output's thread's own
    std::atomic<std::int64_t> m_kept{0};
};

} // namespace

// Slowed down, a step of the decoder can give more than the queue has spare (the tempo filter's tail
// at the end): it waits for room instead of writing over sound not yet played. What is heard is
// what the tempo filter makes of the file, every frame once and in order.
TEST(Player, slowedSoundIsHeardFrameForFrameAsTheTempoFilterMakesIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("tone.wav"));
    const std::vector<float> sound = writeTone(path);
    for (const double rate : {0.25, 0.5}) {
        SCOPED_TRACE(rate);
        const std::vector<float> expected = tempoFiltered(sound, rate);
        ASSERT_FALSE(expected.empty());

        // The last step finds the queue full only when the decoder wakes in time: each rate plays a
        // few times.
        for (int take = 0; take < 3; ++take) {
            SCOPED_TRACE(take);
            auto manual = makeManualMixer();
            Player player(path, {manual.mixer, {}, 0});
            ASSERT_TRUE(waitUntilReady(player));
            player.setRate(rate);
            expectHeardAsMade(playToEnd(player, *manual.output, 10), expected);
        }
    }
}

namespace {

// Renders the stream a few frames at a time, one block after another on a thread of its own, as
// fast as the players give it: a sound server's callback may come at any moment, and here one comes
// between almost any two steps a player takes.
class BusyOutput : public AudioOutput {
public:
    static constexpr int kBlockFrames = 32;

    ~BusyOutput() override { stop(); }
    void start(AudioMixer& mixer) override
    {
        m_thread = std::jthread([&mixer](std::stop_token stop) {
            std::vector<float> block(std::size_t(kBlockFrames) * mixerChannels);
            while (!stop.stop_requested()) {
                mixer.render(block.data(), kBlockFrames);
                mixer.reportPlayHead(double(mixer.renderedFrames()));
            }
        });
    }
    void stop() override { m_thread = {}; }
    // Each player's sound is waited for, so nothing but a fault breaks it.
    bool isRealTime() const override { return false; }
    QString name() const override { return QStringLiteral("busy"); }

private:
    std::jthread m_thread;
};

// After the players among a mixer's sources: keeps `capacity` frames of what they rendered from
// the first frame that sounds.
class FirstSound : public AudioSource {
public:
    explicit FirstSound(std::int64_t capacity) : m_samples(std::size_t(capacity) * mixerChannels) {}

    void render(float* out, int frames, const RenderContext&) override
    {
        const auto capacity = std::int64_t(m_samples.size()) / mixerChannels;
        std::int64_t kept = m_kept.load(std::memory_order_relaxed);
        for (int f = 0; f < frames && kept < capacity; ++f) {
            const float* frame = out + std::size_t(f) * mixerChannels;
            if (kept == 0 && std::all_of(frame, frame + mixerChannels, [](float v) { return v == 0; }))
                continue;
            std::copy(frame, frame + mixerChannels, m_samples.begin() + kept * mixerChannels);
            ++kept;
        }
        m_kept.store(kept, std::memory_order_release);
    }

    bool full() const { return m_kept.load(std::memory_order_acquire) * mixerChannels == std::int64_t(m_samples.size()); }
    const std::vector<float>& kept() const { return m_samples; }

private:
    std::vector<float> m_samples;
    std::atomic<std::int64_t> m_kept{0};
};

} // namespace

// Standing still, the sound from where the player stands is queued at its old rate. Played at a
// new rate, what is heard first is the new rate's sound, never a few frames of the old one: the
// clock starts a moment before the sound for it is asked for, and an output's callback may come
// in between. Each take gives it one chance.
TEST(Player, playingAtANewRateNeverStartsWithTheSoundQueuedAtTheOldOne)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("tone.wav"));
    const std::vector<float> made = tempoFiltered(writeTone(path), 0.25);
    std::size_t madeFrom = 0;
    while (madeFrom < made.size() && made[madeFrom] == 0)
        ++madeFrom;
    madeFrom -= madeFrom % mixerChannels;
    constexpr std::int64_t kCompared = 2048;
    ASSERT_GE(made.size(), madeFrom + std::size_t(kCompared) * mixerChannels);
    const auto mixer = AudioMixer::create(std::make_unique<BusyOutput>());
    std::vector<std::string> wrongStarts;
    constexpr int kTakes = 150;
    for (int take = 0; take < kTakes; ++take) {
        Player player(path, {mixer, {}, 0});
        ASSERT_TRUE(waitUntilReady(player));
        auto first = std::make_shared<FirstSound>(kCompared);
        mixer->addSource(first);
        player.setRate(0.25);
        ASSERT_TRUE(waitUntil([&] { return first->full(); })) << "take " << take;
        player.setRate(0);
        mixer->removeSource(first.get());
        const auto& heard = first->kept();
        for (std::size_t i = 0; i < heard.size(); ++i)
            if (std::abs(heard[i] - made[madeFrom + i]) > 1e-6f) {
                wrongStarts.push_back("take " + std::to_string(take) + " from frame " + std::to_string(i / mixerChannels));
                break;
            }
    }
    std::string said;
    for (const auto& wrong : wrongStarts)
        said += wrong + "; ";
    EXPECT_TRUE(wrongStarts.empty()) << wrongStarts.size() << " of " << kTakes << " takes start wrong: " << said;
}

namespace {

// Renders in real time, 32 frames at a time, and after a drop hands over 50 ms at once, as a sound
// server's output does.
class PacedOutput : public AudioOutput {
public:
    static constexpr int kBlockFrames = 32;
    static constexpr std::int64_t kStartAhead = mixerSampleRate / 20;

    ~PacedOutput() override { stop(); }
    void start(AudioMixer& mixer) override
    {
        m_thread = std::jthread([&mixer](std::stop_token stop) {
            std::vector<float> block(std::size_t(kBlockFrames) * mixerChannels);
            const auto step = std::chrono::nanoseconds(std::int64_t(1e9 * kBlockFrames / mixerSampleRate));
            auto due = std::chrono::steady_clock::now();
            while (!stop.stop_requested()) {
                mixer.render(block.data(), kBlockFrames, kStartAhead);
                mixer.reportPlayHead(double(mixer.renderedFrames()));
                due += step;
                std::this_thread::sleep_until(due);
            }
        });
    }
    void stop() override { m_thread = {}; }
    bool isRealTime() const override { return true; }
    QString name() const override { return QStringLiteral("paced"); }

private:
    std::jthread m_thread;
};

// The first frame of one channel of interleaved stereo that sounds; none if no frame does.
std::optional<std::size_t> firstSounding(const std::vector<float>& stereo, int channel)
{
    for (std::size_t i = std::size_t(channel); i < stereo.size(); i += mixerChannels)
        if (std::abs(stereo[i]) > 1e-4f)
            return i / mixerChannels;
    return std::nullopt;
}

} // namespace

// Players started by one action (the recording's and a clip's added beside it) begin their sound on
// the same frame of the output's stream, as the export mixes them from one clock, however long after
// the first the second is asked to play; and one asked to but not playing holds the others only a
// moment. One player sounds on the left, the other on the right.
TEST(Player, playersStartedTogetherBeginTheirSoundOnTheSameFrame)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto writeSide = [&](const QString& name, int channel) {
        const QString path = folder.filePath(name);
        std::vector<float> sound = fixtureTone(440, mixerSampleRate, mixerChannels, 0, mixerSampleRate, 0.25);
        for (std::size_t i = std::size_t(1 - channel); i < sound.size(); i += mixerChannels)
            sound[i] = 0;
        auto writer = AudioFileWriter::create(path, mixerSampleRate, mixerChannels);
        EXPECT_TRUE(writer && (*writer)->write(sound.data(), mixerSampleRate) && (*writer)->finish()) << name.toStdString();
        return path;
    };
    const QString leftPath = writeSide(QStringLiteral("left.wav"), 0);
    const QString rightPath = writeSide(QStringLiteral("right.wav"), 1);
    const auto mixer = AudioMixer::create(std::make_unique<PacedOutput>());
    struct Case {
        const char* name;
        double secondAfter;   // seconds of the stream between the two asked to play
        bool secondPlays;
    };
    for (const Case& c : {Case{"together", 0.0, true}, Case{"a block apart", 0.001, true}, Case{"20 ms apart", 0.02, true},
                          Case{"120 ms apart", 0.12, true}, Case{"the second never plays", 0.0, false}}) {
        SCOPED_TRACE(c.name);
        Player left(leftPath, {mixer, {}, 0});
        Player right(rightPath, {mixer, {}, 0});
        ASSERT_TRUE(waitUntilReady(left));
        ASSERT_TRUE(waitUntilReady(right));
        auto heard = std::make_shared<Recording>(2 * mixerSampleRate);
        mixer->addSource(heard);
        auto start = std::make_shared<SharedStart>();
        left.startTogether(start);
        left.play();
        const double asked = mixer->playHead();
        ASSERT_TRUE(waitUntil([&] { return mixer->playHead() >= asked + c.secondAfter * mixerSampleRate; }));
        right.startTogether(start);
        if (c.secondPlays)
            right.play();
        start->seal();
        const auto sounding = [&](int channel) { return firstSounding(heard->kept(), channel).has_value(); };
        EXPECT_TRUE(waitUntil([&] { return sounding(0) && (sounding(1) || !c.secondPlays); }, std::chrono::seconds(10)));
        mixer->removeSource(heard.get());
        left.pause();
        right.pause();
        const auto kept = heard->kept();
        const auto leftFrom = firstSounding(kept, 0);
        const auto rightFrom = firstSounding(kept, 1);
        ASSERT_TRUE(leftFrom);
        if (c.secondPlays) {
            ASSERT_TRUE(rightFrom);
            EXPECT_EQ(*leftFrom, *rightFrom) << "the left starts at frame " << *leftFrom << ", the right at " << *rightFrom;
        } else {
            EXPECT_FALSE(rightFrom);
        }
    }
}

// The same as it is heard, through an output that plays in real time: it takes the sound no faster
// than it plays it, so the queue is full when the decoder comes to the tempo filter's tail.
TEST_P(PlayerRealTime, slowedSoundIsHeardFrameForFrameAsTheTempoFilterMakesIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("tone.wav"));
    const std::vector<float> expected = tempoFiltered(writeTone(path), 0.25);
    ASSERT_FALSE(expected.empty());
    for (int take = 0; take < 3; ++take) {
        SCOPED_TRACE(take);
        Player player(path, {mixer, {}, 0});
        ASSERT_TRUE(waitUntilReady(player));
        // From before the player plays, with room for the wait until it starts and for breaks.
        auto recording = std::make_shared<Recording>(std::int64_t(expected.size()) / mixerChannels + 10 * mixerSampleRate);
        mixer->addSource(recording);
        player.setRate(0.25);
        EXPECT_TRUE(waitUntil([&] { return player.currentTime() >= player.duration(); }, std::chrono::seconds(20)));
        mixer->removeSource(recording.get());
        expectHeardAsMade(recording->kept(), expected);
    }
}

TEST(Player, tracksPlayAtTheirGainAndThePlayerAtItsVolume)
{
    const QString path =
        fixtureMovie(soundSpec(1.0, {FixtureTone{440, 48000, 2, 0.5, false, true}, FixtureTone{1000, 48000, 1, 0.5, false, true}}));
    Composition composition;
    ASSERT_TRUE(composition.insertAudio(composition.addAudioTrack(0.5f), path, 0, span(0, 1), at(0)));
    ASSERT_TRUE(composition.insertAudio(composition.addAudioTrack(0.25f), path, 1, span(0, 1), at(0)));
    auto manual = makeManualMixer();
    Player player(composition, {manual.mixer, {}, 0});
    ASSERT_TRUE(waitUntilReady(player));
    player.play();
    struct Step {
        float volume;
        double at440, at1000;
    };
    for (const Step step : {Step{1.0f, 0.25, 0.125}, Step{0.5f, 0.125, 0.0625}, Step{0.0f, 0.0, 0.0}}) {
        player.setVolume(step.volume);
        const auto heard = leftChannel(manual.output->advance(0.2));
        EXPECT_NEAR(toneAmplitude(heard, 440, mixerSampleRate), step.at440, 0.005) << step.volume;
        EXPECT_NEAR(toneAmplitude(heard, 1000, mixerSampleRate), step.at1000, 0.005) << step.volume;
    }
}

// A microphone raised to its loudness target (+9 dB) with a clap in it: the clap is held under the
// mix's true-peak ceiling, as the export holds it, and the voice around it keeps its gain.
TEST(Player, aClapRaisedByTheTrackGainIsHeldUnderTheCeilingAndTheRestKeepsItsGain)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("clap.wav"));
    const std::uint32_t seed = 8123;
    std::printf("seed %u\n", seed);
    std::vector<float> sound = fixtureTone(440, mixerSampleRate, mixerChannels, 0, mixerSampleRate, 0.2);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 1);
    std::vector<double> clap(576);
    double largest = 0;
    for (std::size_t i = 0; i < clap.size(); ++i) {
        clap[i] = std::exp(-double(i) / 90) * noise(random);
        largest = std::max(largest, std::abs(clap[i]));
    }
    const std::size_t clapAt = mixerSampleRate / 2;
    for (std::size_t i = 0; i < clap.size(); ++i)
        for (int c = 0; c < mixerChannels; ++c)
            sound[(clapAt + i) * mixerChannels + std::size_t(c)] += float(clap[i] * 0.95 / largest);
    {
        auto writer = AudioFileWriter::create(path, mixerSampleRate, mixerChannels);
        ASSERT_TRUE(writer);
        ASSERT_TRUE((*writer)->write(sound.data(), std::int64_t(sound.size()) / mixerChannels));
        ASSERT_TRUE((*writer)->finish());
    }
    const float gain = 2.8183829f;
    Composition composition;
    ASSERT_TRUE(composition.insertAudio(composition.addAudioTrack(gain), path, 0, span(0, 1), at(0)));
    auto manual = makeManualMixer();
    Player player(composition, {manual.mixer, {}, 0});
    ASSERT_TRUE(waitUntilReady(player));
    player.play();
    const auto heard = playToEnd(player, *manual.output);
    const auto left = leftChannel(heard);
    ASSERT_GE(left.size(), std::size_t(0.95 * mixerSampleRate));
    EXPECT_LE(peak(heard), std::pow(10.0, mixTruePeakCeiling / 20) + 1e-3);
    EXPECT_GT(peak(slice(left, 0.49, 0.52)), 0.7) << "the clap is held, not silenced";
    EXPECT_NEAR(toneAmplitude(slice(left, 0.1, 0.45), 440, mixerSampleRate), 0.2 * gain, 0.01);
    EXPECT_NEAR(toneAmplitude(slice(left, 0.7, 0.95), 440, mixerSampleRate), 0.2 * gain, 0.01);
}

TEST(Player, soundReachesTheOutputSampleForSampleFromEverySegment)
{
    // Float PCM at the mixer's rate plays unchanged: across the reader's buffers, from one file
    // to another and back to a range read before, and from a seek that falls between buffers.
    const QString low = fixtureMovie(soundSpec(0.6, {FixtureTone{443, 48000, 2, 0.5, false, true}}));
    const QString high = fixtureMovie(soundSpec(0.3, {FixtureTone{1009, 48000, 2, 0.5, false, true}}));
    struct Piece {
        QString path;
        double frequency, source, duration;
    };
    const Piece pieces[] = {{low, 443, 0.05, 0.5}, {high, 1009, 0, 0.25}, {low, 443, 0.3, 0.1}};
    Composition composition;
    const int track = composition.addAudioTrack();
    std::vector<float> expected;
    double place = 0;
    for (const auto& piece : pieces) {
        ASSERT_TRUE(composition.insertAudio(track, piece.path, 0, span(piece.source, piece.duration), at(place)));
        const auto tone = fixtureTone(piece.frequency, mixerSampleRate, mixerChannels, std::llround(piece.source * mixerSampleRate),
                                      std::llround(piece.duration * mixerSampleRate));
        expected.insert(expected.end(), tone.begin(), tone.end());
        place += piece.duration;
    }
    auto manual = makeManualMixer();
    Player player(composition, {manual.mixer, {}, 0});
    ASSERT_TRUE(waitUntilReady(player));
    for (const double from : {0.0, 0.6123}) {
        ASSERT_TRUE(seekAndWait(player, from)) << from;
        const auto first = size_t(std::llround(player.currentTime() * mixerSampleRate)) * mixerChannels;
        player.play();
        const auto heard = playToEnd(player, *manual.output);
        // After a seek the output drops what it held and the new sound follows the limiter's look-ahead.
        const size_t lead = from > 0 ? size_t(manual.mixer->lookAhead()) * mixerChannels : 0;
        ASSERT_GE(heard.size(), expected.size() - first + lead) << from;
        size_t differing = 0;
        std::optional<size_t> firstDifference;
        for (size_t i = first; i < expected.size(); ++i)
            if (std::abs(heard[i - first + lead] - expected[i]) > 1e-6f) {
                ++differing;
                firstDifference = firstDifference.value_or(i / mixerChannels);
            }
        EXPECT_EQ(differing, 0u) << "from " << from << ", first at frame " << firstDifference.value_or(0);
    }
}

// Nobody seeks here, as a main thread too busy to run the playback tick would not: the player
// steps over each cut itself, so the sound goes on from a cut's start straight to its end and the
// time is never seen inside one.
TEST(Player, theSoundStepsOverEachCutWithoutAPauseAndWithoutASeek)
{
    const QString path = fixtureMovie(soundSpec(1.0, {FixtureTone{443, 48000, 2, 0.5, false, true}}));
    Composition composition;
    ASSERT_TRUE(composition.insertAudio(composition.addAudioTrack(), path, 0, span(0, 1), at(0)));
    const auto tone = fixtureTone(443, mixerSampleRate, mixerChannels, 0, mixerSampleRate);
    using Ranges = std::vector<FrameCuts::Range>;
    struct Case {
        const char* what;
        Ranges cuts;
        double changeAt;   // played this far, the cuts become `changed`
        Ranges changed;
        double rate;
    };
    // Unsorted, one empty, one reaching past the end.
    const Ranges several{{0.7, 0.7123}, {0.3, 0.5}, {0.6, 0.6}, {0.95, 2.0}};
    const Case cases[] = {
        {"cuts known from the start", several, -1, {}, 1.0},
        {"a cut made and one undone while playing", {{0.3, 0.5}}, 0.1, {{0.15, 0.25}}, 1.0},
        {"at twice the speed", several, -1, {}, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto manual = makeManualMixer();
        Player player(composition, {manual.mixer, {}, 0});
        ASSERT_TRUE(waitUntilReady(player));
        player.setCutRanges(FrameCuts(c.cuts));
        player.setRate(c.rate);
        std::vector<float> heard;
        Ranges cuts = c.cuts;
        std::vector<double> times;
        for (double played = 0; played < 3 && player.currentTime() < player.duration(); played += 0.01) {
            if (c.changeAt >= 0 && std::abs(played - c.changeAt) < 0.005) {
                player.setCutRanges(FrameCuts(c.changed));
                cuts = c.changed;
            }
            auto block = manual.output->advance(0.01);
            heard.insert(heard.end(), block.begin(), block.end());
            times.push_back(player.currentTime());
            for (const auto& [start, end] : cuts)
                EXPECT_FALSE(times.back() >= start && times.back() < std::min(end - 1e-4, player.duration()))
                    << "the time stood at " << times.back() << " inside a cut";
        }
        EXPECT_EQ(player.currentTime(), player.duration());
        // What is heard: the tone with the stretches left out, cut by cut as they were known.
        std::vector<float> expected;
        const auto keep = [&](double from, double to) {
            const auto first = size_t(std::ceil(from * mixerSampleRate - 1e-6)) * mixerChannels;
            const auto last = std::min(tone.size(), size_t(std::floor(to * mixerSampleRate + 1e-6)) * mixerChannels);
            if (first < last)
                expected.insert(expected.end(), tone.begin() + std::ptrdiff_t(first), tone.begin() + std::ptrdiff_t(last));
        };
        if (c.changeAt >= 0) {
            keep(0, 0.15);
            keep(0.25, 1.0);
        } else {
            keep(0, 0.3);
            keep(0.5, 0.7);
            keep(0.7123, 0.95);
        }
        if (c.rate == 1.0) {
            ASSERT_GE(heard.size(), expected.size());
            size_t wrong = 0;
            std::optional<size_t> firstWrong;
            for (size_t i = 0; i < expected.size(); ++i)
                if (std::abs(heard[i] - expected[i]) > 1e-6f) {
                    ++wrong;
                    firstWrong = firstWrong.value_or(i / mixerChannels);
                }
            EXPECT_EQ(wrong, 0u) << "first at frame " << firstWrong.value_or(0) << " of " << expected.size() / mixerChannels;
        } else {
            // Faster, the pitch kept: every 10 ms of the output holds the tone until the end, which
            // comes when the kept sound has played at that rate.
            const auto mono = leftChannel(heard);
            const double playedFor = double(expected.size() / mixerChannels) / mixerSampleRate / c.rate;
            EXPECT_NEAR(double(mono.size()) / mixerSampleRate, playedFor, 0.03);
            for (double from = 0.02; from + 0.01 < playedFor - 0.02; from += 0.01)
                EXPECT_GT(peak(slice(mono, from, from + 0.01)), 0.3) << "silent at " << from << " s of the output";
        }
    }
}

// The picture crosses a cut as the sound does: the far side's first frame is decoded while the
// decoding waits for room, before playing reaches the cut, and the frames after the cut come on
// from there, in step with the time.
TEST(Player, theFarSideOfACutIsDecodedAheadAndPlayingCrossesTheCutOnIt)
{
    auto manual = makeManualMixer();
    Player player(fixtureMovie(movieSpec()), {manual.mixer, {}, 0});
    ASSERT_TRUE(waitUntilReady(player));
    player.setCutRanges(FrameCuts({{1.2, 1.9}}));
    ASSERT_TRUE(seekAndWait(player, 0.5));
    player.play();
    ASSERT_TRUE(waitUntil([&] { return player.frameStatistics().farSidesReady == 1; }));
    while (player.currentTime() < 2.3) {
        manual.output->advance(0.01);
        const double now = player.currentTime();
        ASSERT_FALSE(now >= 1.2 && now < 1.9 - 1e-4) << "the time stood at " << now << " inside the cut";
        ASSERT_TRUE(waitForFrameAt(player, now)) << now;
        EXPECT_EQ(shownFrame(player), frameNumberAt(now)) << now;
    }
    EXPECT_EQ(player.frameStatistics().farSidesTaken, 1);
}

TEST(Player, endOfItemIsSignalledOnceEachTimeItIsReached)
{
    auto manual = makeManualMixer();
    Player player(fixtureMovie(movieSpec(0.5)), {manual.mixer, {}, 0});
    ASSERT_TRUE(waitUntilReady(player));
    int ends = 0;
    auto observation = player.observePlayedToEnd([&] { ++ends; });
    player.play();
    playToEnd(player, *manual.output);
    waitUntil([&] { return ends > 0; });
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(player.rate(), 0.0);
    EXPECT_DOUBLE_EQ(player.currentTime(), player.duration());
    ASSERT_TRUE(waitForFrameAt(player, 0.49));
    EXPECT_EQ(shownFrame(player), 14);
    // At the end, playing stays there; from earlier, it ends again.
    player.play();
    EXPECT_EQ(player.rate(), 0.0);
    ASSERT_TRUE(seekAndWait(player, 0.3));
    player.play();
    playToEnd(player, *manual.output);
    waitUntil([&] { return ends > 1; });
    EXPECT_EQ(ends, 2);
    observation.remove();
    ASSERT_TRUE(seekAndWait(player, 0.3));
    player.play();
    playToEnd(player, *manual.output);
    waitUntil([&] { return player.rate() == 0.0; });
    EXPECT_EQ(ends, 2);
}

TEST(Player, aMissingSegmentIsBlackAndSilentForItsLength)
{
    QTemporaryDir dir;
    const QString movie = fixtureMovie(movieSpec());
    const QString missing = dir.filePath(QStringLiteral("gone.mov"));
    Composition composition;
    const int sound = composition.addAudioTrack();
    for (const auto& [path, start, place] : {std::tuple{movie, 0.0, 0.0}, std::tuple{missing, 0.0, 0.5}, std::tuple{movie, 1.0, 1.0}}) {
        ASSERT_TRUE(composition.insertVideo(path, 0, span(start, 0.5), at(place)));
        ASSERT_TRUE(composition.insertAudio(sound, path, 0, span(start, 0.5), at(place)));
    }
    auto manual = makeManualMixer();
    Player player(composition, {manual.mixer, {}, 0});
    ASSERT_TRUE(waitUntilReady(player));
    EXPECT_DOUBLE_EQ(player.duration(), 1.5);
    player.play();
    const auto heard = leftChannel(playToEnd(player, *manual.output));
    EXPECT_DOUBLE_EQ(player.currentTime(), 1.5);
    EXPECT_NEAR(toneAmplitude(slice(heard, 0.05, 0.45), 440, mixerSampleRate), 0.5, 0.02);
    EXPECT_LT(peak(slice(heard, 0.52, 0.98)), 1e-6);
    EXPECT_NEAR(toneAmplitude(slice(heard, 1.05, 1.45), 440, mixerSampleRate), 0.5, 0.02);

    ASSERT_TRUE(seekAndWait(player, 0.75));
    ASSERT_TRUE(player.currentFrame());
    EXPECT_LT(meanBrightness(player.currentFrame()->image), 0.01);
    ASSERT_TRUE(seekAndWait(player, 1.2));
    EXPECT_EQ(shownFrame(player), 36);
}

TEST(Player, theLastFrameOfAVariableRateMovieWithBFramesIsShownUpToTheJoin)
{
    // B-frames, a variable rate, and frames without durations: the track's stated length ends
    // where its last frame starts.
    FixtureMovieSpec spec;
    spec.container = QStringLiteral("mov");
    spec.keyFrameInterval = 12;
    for (int n = 0; n < 24; ++n)
        spec.frameTimes.push_back(n / 30.0);
    for (double t : {0.9, 1.0, 1.05, 1.25})
        spec.frameTimes.push_back(t);
    spec.duration = 1.25;
    spec.framesWithoutDuration = true;
    const QString movie = fixtureMovie(spec);
    ASSERT_FALSE(movie.isEmpty());
    const int last = int(spec.frameTimes.size()) - 1;
    const double lastTime = spec.frameTimes.back();
    if (hasFfprobe()) {
        // The file states what such writers state.
        const auto streams = ffprobe(movie).value(QStringLiteral("streams")).toArray();
        ASSERT_FALSE(streams.isEmpty());
        EXPECT_LE(streams.first().toObject().value(QStringLiteral("duration")).toString().toDouble(), lastTime + 1e-3);
    }

    auto info = MovieAsset::probe(movie);
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->firstVideoTrack() && info->firstVideoTrack()->duration);
    const double trackEnd = *info->firstVideoTrack()->duration;
    EXPECT_GT(trackEnd, lastTime + 1e-3);
    EXPECT_LE(trackEnd, lastTime + 0.2 + 1e-3);   // lasting no longer than the longest frame before it

    // The movie alone, and a clip of it followed by a clip of another movie.
    const QString other = fixtureMovie(movieSpec(1.0));
    Composition joined;
    ASSERT_TRUE(joined.insertVideo(movie, 0, {at(0), *MediaTime::fromSeconds(trackEnd)}, at(0)));
    ASSERT_TRUE(joined.insertVideo(other, 0, span(0.5, 0.5), *MediaTime::fromSeconds(trackEnd)));
    auto manual = makeManualMixer();
    for (const bool withJoin : {false, true}) {
        SCOPED_TRACE(withJoin ? "at the join" : "at the end");
        auto player = withJoin ? std::make_unique<Player>(joined, PlayerOptions{manual.mixer, {}, 0})
                               : std::make_unique<Player>(Composition::ofMovie(*info), PlayerOptions{manual.mixer, {}, 0});
        ASSERT_TRUE(waitUntilReady(*player));
        const double end = std::min(trackEnd, player->duration());
        ASSERT_TRUE(seekAndWait(*player, end - 0.001));
        EXPECT_EQ(shownFrame(*player), last);
        // Played through, the last frame shows and no black comes before the next clip.
        ASSERT_TRUE(seekAndWait(*player, lastTime - 0.1));
        player->play();
        std::vector<int> shown;
        while (player->currentTime() < std::min(end + 0.05, player->duration() - 1e-6)) {
            manual.output->advance(0.01);
            // The frame due at this time: the movie's latest frame, or the next clip's first.
            const double now = player->currentTime();
            const auto due = std::upper_bound(spec.frameTimes.begin(), spec.frameTimes.end(), now + 1e-6);
            const double from = now >= end ? end : *std::prev(due);
            ASSERT_TRUE(waitUntil([&] {
                const auto frame = player->currentFrame();
                return frame && frame->time >= from - 1e-6;
            })) << now;
            const auto frame = player->currentFrame();
            EXPECT_GT(meanBrightness(frame->image), 0.05) << "black at " << now;
            if (auto number = fixtureFrameNumber(frame->image); number && (shown.empty() || shown.back() != *number))
                shown.push_back(*number);
        }
        EXPECT_NE(std::find(shown.begin(), shown.end(), last), shown.end());
        player->pause();
    }
}

TEST(Player, segmentsPlayInTheirCompositionOrder)
{
    const QString movie = fixtureMovie(movieSpec());
    Composition composition;
    // A later part first, then the beginning in two pieces that follow on in the file.
    ASSERT_TRUE(composition.insertVideo(movie, 0, span(1.0, 0.5), at(0)));
    ASSERT_TRUE(composition.insertVideo(movie, 0, span(0.0, 0.5), at(0.5)));
    ASSERT_TRUE(composition.insertVideo(movie, 0, span(0.5, 0.5), at(1.0)));
    auto manual = makeManualMixer();
    Player player(composition, {manual.mixer, {}, 0});
    ASSERT_TRUE(waitUntilReady(player));
    player.play();
    struct Sample {
        double time;
        int frame;
    };
    double played = 0;
    for (const Sample sample : {Sample{0.1, 33}, Sample{0.45, 43}, Sample{0.6, 3}, Sample{0.99, 14}, Sample{1.1, 18}, Sample{1.45, 28}}) {
        manual.output->advance(sample.time - played);
        played = sample.time;
        ASSERT_TRUE(waitForFrameAt(player, player.currentTime())) << sample.time;
        EXPECT_EQ(shownFrame(player), sample.frame) << sample.time;
    }
}

TEST(Player, framesComeAtTheSizeTheSinkAsksFor)
{
    auto manual = makeManualMixer();
    Player player(fixtureMovie(movieSpec()), {manual.mixer, QSize(160, 120), 0});
    ASSERT_TRUE(waitUntilReady(player));
    ASSERT_TRUE(seekAndWait(player, 1.5));
    ASSERT_TRUE(player.currentFrame());
    EXPECT_EQ(player.currentFrame()->image.size(), QSize(160, 120));
    EXPECT_EQ(player.currentFrame()->image.format(), QImage::Format_ARGB32_Premultiplied);
    player.setVideoOutputSize(QSize(96, 72));
    ASSERT_TRUE(waitUntil([&] { return player.currentFrame() && player.currentFrame()->image.size() == QSize(96, 72); }));
    EXPECT_EQ(shownFrame(player), 45);
    EXPECT_DOUBLE_EQ(player.currentTime(), 1.5);

    // A movie stored on its side comes in stored orientation, at the asked size turned with it.
    FixtureMovieSpec rotated = movieSpec(0.5);
    rotated.rotationDegrees = 90;
    Player turned(fixtureMovie(rotated), {manual.mixer, QSize(120, 160), 0});
    ASSERT_TRUE(waitUntilReady(turned));
    ASSERT_TRUE(waitUntil([&] { return turned.currentFrame().has_value(); }));
    EXPECT_EQ(turned.currentFrame()->image.size(), QSize(160, 120));
    EXPECT_EQ(turned.currentFrame()->rotationDegrees, 90);
}

TEST(Player, severalPlayersFollowOneClock)
{
    auto manual = makeManualMixer();
    Player screen(fixtureMovie(movieSpec()), {manual.mixer, QSize(160, 120), 0});
    Player camera(fixtureMovie(movieSpec(2.0)), {manual.mixer, QSize(96, 72), 0});
    // Quiet enough that the two together stay under the mix's ceiling.
    Player clip(fixtureMovie(soundSpec(2.0, {FixtureTone{1000, 48000, 1, 0.25, false, true}})), {manual.mixer, {}, 0});
    for (Player* player : {&screen, &camera, &clip})
        ASSERT_TRUE(waitUntilReady(*player));
    camera.setVolume(0);
    ASSERT_TRUE(seekAndWait(camera, 0.5));
    for (Player* player : {&screen, &camera, &clip})
        player->play();
    const auto heard = leftChannel(manual.output->advance(0.5));
    EXPECT_NEAR(screen.currentTime(), 0.5, 1e-4);
    EXPECT_NEAR(camera.currentTime(), 1.0, 1e-4);
    EXPECT_NEAR(clip.currentTime(), 0.5, 1e-4);
    // The screen's tone and the clip's, not the muted camera's.
    EXPECT_NEAR(toneAmplitude(heard, 440, mixerSampleRate), 0.5, 0.02);
    EXPECT_NEAR(toneAmplitude(heard, 1000, mixerSampleRate), 0.25, 0.02);
    ASSERT_TRUE(waitForFrameAt(camera, 1.0));
    EXPECT_EQ(shownFrame(camera), 30);
}

TEST(Player, periodicObserversReportWhilePlayingAndWhenTimeJumps)
{
    auto manual = makeManualMixer();
    Player player(fixtureMovie(movieSpec()), {manual.mixer, {}, 0});
    ASSERT_TRUE(waitUntilReady(player));
    std::vector<double> times;
    auto observation = player.addPeriodicTimeObserver(0.01, [&](double time) { times.push_back(time); });
    ASSERT_TRUE(seekAndWait(player, 1.25));
    ASSERT_FALSE(times.empty());
    EXPECT_DOUBLE_EQ(times.back(), 1.25);
    player.play();
    // Each step waits for a report after the clock moved.
    for (int step = 0; step < 10; ++step) {
        manual.output->advance(0.02);
        const std::size_t before = times.size();
        ASSERT_TRUE(waitUntil([&] { return times.size() > before; })) << step;
    }
    ASSERT_GE(times.size(), 11u);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_NEAR(times.back(), 1.45, 0.021);
}

TEST(Player, anObserverMayDestroyItsPlayer)
{
    const QString movie = fixtureMovie(movieSpec(0.3));
    auto manual = makeManualMixer();
    for (const bool atEnd : {false, true}) {
        auto player = std::make_unique<Player>(movie, PlayerOptions{manual.mixer, {}, 0});
        ASSERT_TRUE(waitUntilReady(*player));
        PlayerObservation observation;
        if (atEnd)
            observation = player->observePlayedToEnd([&] { player.reset(); });
        else
            observation = player->addPeriodicTimeObserver(0.001, [&](double) { player.reset(); });
        player->play();
        const double duration = player->duration();
        // Each step waits until the player has taken the clock's move in (or is gone).
        for (int step = 1; step <= 40 && player; ++step) {
            manual.output->advance(0.01);
            // A player started on a stream already under way is heard after the limiter's look-ahead.
            const double lead = atEnd ? double(manual.mixer->lookAhead()) / mixerSampleRate : 0.0;
            const double reached = std::min(0.01 * step - lead, duration) - 1e-6;
            ASSERT_TRUE(waitUntil([&] { return !player || player->currentTime() >= reached; })) << atEnd << step;
        }
        EXPECT_TRUE(waitUntil([&] { return !player; })) << atEnd;
    }
}

TEST(Player, destroyingAPlayerHandsItsThreadsToBeJoinedElsewhere)
{
    const QString movie = fixtureMovie(movieSpec(1.0));
    auto manual = makeManualMixer();
    // The reaper is kept busy, so a join the destructor left behind is still owed afterwards.
    joinRetiredThreads();
    std::promise<void> gate;
    retireThreads([opened = gate.get_future().share()] { opened.wait(); });
    const std::size_t busy = retiredThreadsPending();
    ASSERT_EQ(busy, 1u);

    int statusCalls = 0;
    struct Moment {
        const char* what;
        std::function<void(Player&)> before;
    };
    const Moment moments[] = {
        {"while loading", [](Player&) {}},
        {"while playing", [&](Player& p) {
             ASSERT_TRUE(waitUntilReady(p));
             p.play();
             manual.output->advance(0.1);
             p.seek(0.5);
         }},
    };
    std::size_t destroyed = 0;
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.what);
        auto player = std::make_unique<Player>(movie, PlayerOptions{manual.mixer, QSize(160, 120), 0});
        auto observation = player->observeStatus([&](PlayerStatus) { ++statusCalls; });
        moment.before(*player);
        const int callsBefore = statusCalls;
        player.reset();
        ++destroyed;
        EXPECT_EQ(retiredThreadsPending(), busy + destroyed) << "the destructor joined its threads itself";
        drainEvents();
        EXPECT_EQ(statusCalls, callsBefore) << "a player that is gone called back";
    }
    const int callsAfter = statusCalls;
    gate.set_value();
    joinRetiredThreads();
    EXPECT_EQ(retiredThreadsPending(), 0u);
    // What the threads posted before they were joined reaches no one.
    drainEvents();
    EXPECT_EQ(statusCalls, callsAfter);
}

TEST(SoundVoice, voicesPlayFromMemoryAtTheirVolumes)
{
    auto manual = makeManualMixer();
    const auto tone = fixtureTone(1000, mixerSampleRate, 2, 0, mixerSampleRate / 10, 0.5);
    auto sound = SoundBuffer::fromSamples(tone);
    EXPECT_EQ(sound->frameCount(), mixerSampleRate / 10);
    SoundVoice loud(sound, manual.mixer);
    SoundVoice soft(sound, manual.mixer);
    soft.setVolume(0.5f);
    loud.setVolume(1.7f);
    EXPECT_EQ(loud.volume(), 1.0f);
    loud.play();
    soft.play();
    auto heard = leftChannel(manual.output->advance(0.05));
    EXPECT_NEAR(toneAmplitude(heard, 1000, mixerSampleRate), 0.75, 0.01);
    // A voice started again plays from its start, in step with a fresh one.
    loud.play();
    soft.stop();
    EXPECT_FALSE(soft.isPlaying());
    // The change is heard after the limiter's look-ahead.
    manual.output->advance(double(manual.mixer->lookAhead()) / mixerSampleRate);
    heard = leftChannel(manual.output->advance(0.1));
    EXPECT_NEAR(toneAmplitude(heard, 1000, mixerSampleRate), 0.5, 0.01);
    EXPECT_NEAR(heard[480], tone[960], 1e-6);
    EXPECT_FALSE(loud.isPlaying());
    EXPECT_LT(peak(leftChannel(manual.output->advance(0.05))), 1e-9);

    auto loaded = SoundBuffer::load(fixtureMovie(soundSpec(0.25, {FixtureTone{440, 44100, 1, 0.5, false, true}})));
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)->frameCount(), 12000);
    // At the mixer's own format a file loads sample for sample, through every buffer of the reader.
    const auto exact = SoundBuffer::load(fixtureMovie(soundSpec(0.25, {FixtureTone{443, 48000, 2, 0.5, false, true}})));
    ASSERT_TRUE(exact);
    EXPECT_TRUE((*exact)->samples() == fixtureTone(443, mixerSampleRate, mixerChannels, 0, 12000))
        << (*exact)->frameCount() << " frames";
    EXPECT_EQ(SoundBuffer::load(QStringLiteral("/nonexistent.wav")).error().kind, ErrorKind::notFound);
}

TEST(SoundVoice, aVoiceStartsOnTheStreamFrameItIsGiven)
{
    auto manual = makeManualMixer();
    std::vector<float> click(2 * 100, 0.5f);
    SoundVoice voice(SoundBuffer::fromSamples(click), manual.mixer);
    manual.output->advance(0.01); // frames 0 to 479
    // Inside a later block, in the very next one the sources render (the limiter's 240 frames of
    // look-ahead after the output's), and one already rendered (at once).
    struct Case {
        std::int64_t at;
        std::int64_t heardFrom;
    };
    const Case cases[] = {{1000, 1000}, {2400 + 240 + 7, 2400 + 240 + 7}, {100, 0}};
    std::int64_t rendered = 480;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        voice.playAt(c.at);
        EXPECT_TRUE(voice.isPlaying());
        const auto heard = leftChannel(manual.output->advance(0.04));
        std::int64_t first = -1;
        for (std::size_t i = 0; i < heard.size() && first < 0; ++i)
            if (heard[i] != 0)
                first = rendered + std::int64_t(i);
        rendered += std::int64_t(heard.size());
        // What is due before the sources' next frame, the limiter's look-ahead after the output's, plays there.
        EXPECT_EQ(first, std::max(c.heardFrom, rendered - std::int64_t(heard.size()) + manual.mixer->lookAhead()));
    }
    // A start forgotten before it came plays nothing.
    voice.playAt(rendered + 100);
    voice.cancelScheduled();
    EXPECT_FALSE(voice.isPlaying());
    EXPECT_LT(peak(leftChannel(manual.output->advance(0.02))), 1e-9);
}

TEST_P(PlayerRealTime, destroyingAPlayerAtAnyMomentIsClean)
{
    const QString movie = fixtureMovie(movieSpec());
    struct Moment {
        const char* what;
        std::function<void(Player&)> before;
    };
    const Moment moments[] = {
        {"while loading", [](Player&) {}},
        {"when ready", [](Player& p) { waitUntilReady(p); }},
        {"while playing fast", [](Player& p) {
             waitUntilReady(p);
             p.setRate(2);
             waitUntil([&] { return p.currentTime() > 0.1; });
         }},
        {"while a seek lands", [](Player& p) {
             waitUntilReady(p);
             p.play();
             p.seek(2.5);
         }},
        {"after a rate change and a resize", [](Player& p) {
             waitUntilReady(p);
             p.setRate(0.5);
             p.setVideoOutputSize(QSize(64, 48));
             p.setRate(3);
         }},
    };
    for (const auto& moment : moments) {
        auto player = std::make_unique<Player>(movie, PlayerOptions{mixer, QSize(160, 120), 0});
        moment.before(*player);
        player.reset();
        SUCCEED() << moment.what;
    }
    auto voice = std::make_unique<SoundVoice>(SoundBuffer::fromSamples(fixtureTone(440, mixerSampleRate, 2, 0, 48000)), mixer);
    voice->play();
    voice.reset();
}

INSTANTIATE_TEST_SUITE_P(Outputs, PlayerRealTime, ::testing::Values(RealOutput::null, RealOutput::pulse),
                         [](const auto& info) { return info.param == RealOutput::null ? "null" : "pulse"; });

TEST(PulseAudioOutput, thePlayPositionIsWhatTheServerHasPlayedFromItsStartAndThroughARunDry)
{
    // The server's device is busy with 1.98 s of silence when the stream comes, and the server
    // counts the stream from its own origin; the client keeps 45 ms queued, but writes nothing
    // from 3 s on for 100 ms. The server reports 10 ms after the
    // start, then twice as long after each report, and when it starts or runs dry, 2 ms later (the
    // time a request for the report takes to come back).
    constexpr std::int64_t kRoundTrip = 2;
    ReplayedServer server(1980);
    auto mixer = AudioMixer::create(std::make_unique<ReplayedOutput>());
    // Far enough ahead that the mixer's own look at the clock while rendering is never later.
    const auto origin = std::chrono::steady_clock::now() + std::chrono::hours(1);
    const auto at = [&](std::int64_t ms) { return origin + std::chrono::milliseconds(ms); };
    // As the output does on connecting: nothing is heard until the server says so.
    mixer->reportPlayHead(0, at(0), 0.0);
    std::vector<float> block;
    std::int64_t nextReport = 10;
    std::int64_t interval = 10;
    std::int64_t ahead = 0, behind = 0;
    std::optional<std::int64_t> firstWrong;
    for (std::int64_t ms = 0; ms < 4000; ++ms) {
        const bool stalled = ms >= 3000 && ms < 3100;
        const std::int64_t wanted = server.taken() + 3 * ReplayedServer::kBlock;
        if (!stalled && mixer->renderedFrames() < wanted) {
            block.assign(size_t(wanted - mixer->renderedFrames()) * mixerChannels, 0.0f);
            mixer->render(block.data(), int(wanted - mixer->renderedFrames()));
        }
        if (server.step(ms, mixer->renderedFrames())) {
            nextReport = ms + kRoundTrip;
            interval = 10;
        }
        if (ms == nextReport) {
            const HeardPosition position = heardPosition(server.timing(ms, mixer->renderedFrames(), 123456), mixer->renderedFrames());
            mixer->reportPlayHead(position.frame, at(ms), position.limit);
            nextReport = ms + interval;
            interval = std::min<std::int64_t>(interval * 2, 1500);
        }
        const double head = mixer->playHeadAt(at(ms));
        const double heard = server.heard(ms);
        // Never ahead of what is heard; behind it at most until the server's report comes.
        const bool wrong = head > heard + 0.5 || head < heard - kRoundTrip * ReplayedServer::kPerMs - 0.5;
        (head > heard ? ahead : behind) += wrong ? 1 : 0;
        if (wrong && !firstWrong)
            firstWrong = ms;
    }
    EXPECT_EQ(ahead + behind, 0) << ahead << " ms ahead, " << behind << " ms behind, first at " << firstWrong.value_or(-1) << " ms";
    EXPECT_GT(server.heard(3999), 1.9 * mixerSampleRate);
}

TEST(PulseAudioOutput, anUnreachableServerIsReportedNotWaitedFor)
{
    QTemporaryDir dir;
    const auto started = std::chrono::steady_clock::now();
    auto output = PulseAudioOutput::connect(QStringLiteral("unix:") + dir.filePath(QStringLiteral("no-server")));
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().kind, ErrorKind::notFound);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(PulseAudioOutput, aServerThatNeverAnswersIsReportedAsSuch)
{
    // A socket that takes the connection into its backlog and never speaks.
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("silent")));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(size_t(path.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    auto output = PulseAudioOutput::connect(QStringLiteral("unix:") + QFile::decodeName(path));
    ::close(listener);
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().kind, ErrorKind::notFound);
    EXPECT_EQ(output.error().message.toStdString(), "No sound server answered within 3 seconds.");
}
