// Playing on a machine too busy to run the player's own threads on time: the sound goes on from
// what was decoded ahead, never blocks on those threads, never plays a sample twice, and the
// player's time stays with the sound heard. On a sound server, a callback the machine runs late
// is not heard either.

#include "platform/media/AudioFileWriter.h"
#include "platform/player/AudioMixer.h"
#include "platform/player/Player.h"
#include "platform/player/PulseAudioOutput.h"

#include "PlayerTestSupport.h"
#include "../bench/HeardSound.h"
#include "support/EventLoop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Each frame of the fixture says which frame it is: the left channel counts up within a run of
// 2048 frames, the right one counts the runs; both stay far under the limiter's ceiling.
constexpr int kRun = 2048;
constexpr float kStep = 1.0f / 8192;

// Writes `frames` of `sound` (interleaved at the mixer's rate) where a player reads it.
bool writeSound(const QString& path, const std::vector<float>& sound, std::int64_t frames)
{
    auto writer = AudioFileWriter::create(path, mixerSampleRate, mixerChannels);
    return writer && (*writer)->write(sound.data(), frames) && (*writer)->finish();
}

std::vector<float> countingSound(std::int64_t frames)
{
    std::vector<float> sound(std::size_t(frames) * mixerChannels);
    for (std::int64_t i = 0; i < frames; ++i) {
        sound[std::size_t(i) * 2] = float(i % kRun + 1) * kStep;
        sound[std::size_t(i) * 2 + 1] = -float(i / kRun % kRun + 1) * kStep;
    }
    return sound;
}

// The fixture frame a rendered frame carries; none for silence or anything else.
std::optional<std::int64_t> frameCarried(float left, float right)
{
    const double low = std::round(double(left) / kStep);
    const double high = std::round(-double(right) / kStep);
    if (low < 1 || low > kRun || high < 1 || std::abs(left - float(low) * kStep) > kStep / 4
        || std::abs(right + float(high) * kStep) > kStep / 4)
        return std::nullopt;
    return std::int64_t(high - 1) * kRun + std::int64_t(low - 1);
}

pid_t threadId()
{
    return pid_t(::syscall(SYS_gettid));
}

// Sits after the player among the mixer's sources, on the output's thread, and keeps what the
// player rendered there, with how late each block came: the null output renders 20 ms ahead of its
// clock, so a block that ends behind the clock was due when the device had nothing to play. The
// output's thread runs before every other thread where the system allows it, as a sound server's
// does, so what is late is late because of the player.
class Tap : public AudioSource {
public:
    explicit Tap(AudioMixer& mixer, std::int64_t capacity) : m_mixer(mixer), m_samples(std::size_t(capacity) * mixerChannels) {}

    void render(float* out, int frames, const RenderContext& context) override
    {
        if (m_thread.load() == 0) {
            sched_param param{};
            param.sched_priority = 10;
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
            m_thread.store(threadId());
        }
        if (!m_recording.load(std::memory_order_acquire))
            return;
        if (m_first.load() < 0)
            m_first.store(context.position);
        const std::int64_t at = context.position - m_first.load();
        const std::int64_t room = std::int64_t(m_samples.size()) / mixerChannels - at;
        const std::int64_t count = std::clamp<std::int64_t>(frames, 0, room);
        std::copy(out, out + count * mixerChannels, m_samples.begin() + at * mixerChannels);
        const double late = (m_mixer.playHead() - double(context.position + frames)) / mixerSampleRate;
        m_latest = std::max(m_latest.load(), late);
        m_kept.store(at + count, std::memory_order_release);
    }

    void startRecording() { m_recording.store(true, std::memory_order_release); }
    pid_t outputThread() const { return m_thread.load(); }
    // Stream frame of the first frame kept; frames kept so far.
    std::int64_t first() const { return m_first.load(); }
    std::int64_t kept() const { return m_kept.load(std::memory_order_acquire); }
    const float* frame(std::int64_t i) const { return m_samples.data() + i * mixerChannels; }
    double latest() const { return m_latest.load(); }

private:
    AudioMixer& m_mixer;
    std::atomic<pid_t> m_thread{0};
    std::atomic<bool> m_recording{false};
    std::atomic<std::int64_t> m_first{-1};
    std::vector<float> m_samples;
    std::atomic<std::int64_t> m_kept{0};
    std::atomic<double> m_latest{-1};
};

// The load of a busy machine, at its worst: while on, every thread of this process but the test's
// own and the output's gets next to no processor (idle priority, on one core that a busy loop keeps).
class Starver {
public:
    explicit Starver(std::vector<pid_t> spared) : m_spared(std::move(spared))
    {
        sched_getaffinity(0, sizeof(m_all), &m_all);
        for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
            if (CPU_ISSET(cpu, &m_all)) {
                m_core = cpu;
                break;
            }
        m_burner = std::thread([this] { burn(); });
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_burnerThread != 0; });
    }

    ~Starver()
    {
        set(false);
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_burner.join();
    }

    void set(bool starving)
    {
        {
            std::lock_guard lock(m_mutex);
            m_on = starving;
        }
        m_changed.notify_all();
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(m_core, &one);
        QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString& name : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const pid_t tid = name.toInt();
            if (tid == m_burnerThread || std::find(m_spared.begin(), m_spared.end(), tid) != m_spared.end())
                continue;
            sched_param param{};
            sched_setaffinity(tid, sizeof(cpu_set_t), starving ? &one : &m_all);
            sched_setscheduler(tid, starving ? SCHED_IDLE : SCHED_OTHER, &param);
        }
    }

private:
    void burn()
    {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(m_core, &one);
        sched_setaffinity(0, sizeof(one), &one);
        std::unique_lock lock(m_mutex);
        m_burnerThread = threadId();
        m_changed.notify_all();
        while (!m_done) {
            m_changed.wait(lock, [&] { return m_on || m_done; });
            while (m_on && !m_done) {
                lock.unlock();
                for (int i = 0; i < 100000; ++i)
                    asm volatile("" ::: "memory");
                lock.lock();
            }
        }
    }

    std::vector<pid_t> m_spared;
    cpu_set_t m_all{};
    int m_core = 0;
    std::thread m_burner;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    pid_t m_burnerThread = 0;
    bool m_on = false;
    bool m_done = false;
};

// The player's time read between two looks at the output's clock.
struct TimeReading {
    double headBefore, time, headAfter;
};

TimeReading readTime(const AudioMixer& mixer, const Player& player)
{
    const double before = mixer.playHead();
    const double time = player.currentTime();
    return {before, time, mixer.playHead()};
}

// Each time lies within what was heard between its two looks; `heardAt(head, time)` is the media
// time of the sound at stream frame `head`, if it was kept.
template <typename HeardAt>
void expectTimesWithinWhatWasHeard(const std::vector<TimeReading>& readings, HeardAt heardAt)
{
    int compared = 0, off = 0;
    double worst = 0;
    for (const TimeReading& r : readings) {
        const std::optional<double> from = heardAt(r.headBefore, r.time);
        const std::optional<double> to = heardAt(r.headAfter, r.time);
        if (!from || !to)
            continue;
        ++compared;
        const double miss = std::max(*from - r.time, r.time - *to);
        if (miss > 0.005) {
            ++off;
            worst = std::max(worst, miss);
        }
    }
    EXPECT_GT(compared, 100);
    EXPECT_EQ(off, 0) << "of " << compared << " readings the time was off what was heard by up to " << worst << " s";
}

} // namespace

TEST(PlayerRealTimeSound, starvedThreadsNeitherBreakNorRepeatTheSoundAndTheTimeFollowsWhatIsHeard)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    constexpr double kSeconds = 3.2;
    const auto total = std::int64_t(kSeconds * mixerSampleRate);
    const QString path = folder.filePath(QStringLiteral("counting.wav"));
    ASSERT_TRUE(writeSound(path, countingSound(total), total));
    auto mixer = AudioMixer::create(std::make_unique<NullAudioOutput>());
    Player player(path, {mixer, {}, 0});
    ASSERT_TRUE(waitUntilReady(player));
    auto tap = std::make_shared<Tap>(*mixer, total + 10 * mixerSampleRate);
    mixer->addSource(tap);
    ASSERT_TRUE(waitUntil([&] { return tap->outputThread() != 0; }));

    // Three stretches of 400 ms in which the player's threads hardly run, 300 ms apart, from once
    // the sound is under way.
    Starver starver({pid_t(::getpid()), tap->outputThread()});
    tap->startRecording();
    player.play();
    ASSERT_TRUE(waitUntil([&] { return player.currentTime() > 0.1; }));
    std::vector<TimeReading> readings;
    const auto read = [&] { readings.push_back(readTime(*mixer, player)); };
    const auto spend = [&](std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        waitUntil([&] {
            read();
            return std::chrono::steady_clock::now() >= until;
        }, span + std::chrono::seconds(1));
    };
    for (int stretch = 0; stretch < 3; ++stretch) {
        starver.set(true);
        spend(std::chrono::milliseconds(400));
        starver.set(false);
        spend(std::chrono::milliseconds(300));
    }
    ASSERT_TRUE(waitUntil([&] {
        read();
        return player.currentTime() >= player.duration();
    }, std::chrono::seconds(10)));

    // What was rendered from the first frame of sound to the last: every frame once, in order,
    // without a break.
    const std::int64_t kept = tap->kept();
    std::int64_t firstSound = -1, longestBreak = 0, breakFrom = -1, repeats = 0, skipped = 0;
    std::optional<std::int64_t> previous;
    for (std::int64_t i = 0; i < kept; ++i) {
        const auto carried = frameCarried(tap->frame(i)[0], tap->frame(i)[1]);
        if (!carried) {
            if (firstSound >= 0 && breakFrom < 0)
                breakFrom = i;
            continue;
        }
        if (firstSound < 0)
            firstSound = i;
        if (breakFrom >= 0)
            longestBreak = std::max(longestBreak, i - breakFrom);
        breakFrom = -1;
        if (previous && *carried <= *previous)
            ++repeats;
        else if (previous && *carried != *previous + 1)
            ++skipped;
        previous = carried;
    }
    ASSERT_GE(firstSound, 0) << "nothing was heard";
    EXPECT_EQ(repeats, 0) << "frames played again";
    EXPECT_EQ(skipped, 0);
    EXPECT_LE(double(longestBreak) / mixerSampleRate, 0.02) << "the longest break, in seconds";
    EXPECT_EQ(previous.value_or(0), total - 1) << "the sound plays to its end";
    EXPECT_LE(tap->latest(), 0.02) << "seconds the output waited past a block's time";

    // The time, read between two looks at the output's clock, lies within what was heard then.
    expectTimesWithinWhatWasHeard(readings, [&](double head, double) -> std::optional<double> {
        const auto i = std::int64_t(std::floor(head)) - tap->first();
        if (i < 0 || i >= kept)
            return std::nullopt;
        const auto carried = frameCarried(tap->frame(i)[0], tap->frame(i)[1]);
        return carried ? std::optional<double>(double(*carried) / mixerSampleRate) : std::nullopt;
    });
    mixer->removeSource(tap.get());
}

namespace {

// Left: a tone at half the full scale, to tell breaks in what the server plays. Right: a faint count
// of the frame (modulo 65536), to tell which frame was rendered where; it hardly moves the tone.
constexpr double kToneHz = 440;
constexpr std::int64_t kCountModulo = 65536;
constexpr float kCountStep = 0.01f / kCountModulo;

std::vector<float> toneWithCount(std::int64_t frames)
{
    std::vector<float> sound(std::size_t(frames) * mixerChannels);
    for (std::int64_t i = 0; i < frames; ++i) {
        sound[std::size_t(i) * 2] = float(0.5 * std::sin(2 * M_PI * kToneHz * double(i) / mixerSampleRate));
        sound[std::size_t(i) * 2 + 1] = -float(i % kCountModulo + 1) * kCountStep;
    }
    return sound;
}

// The frame a rendered frame carries, the one of its count nearest to `near`.
std::optional<std::int64_t> countedFrame(float right, std::int64_t near)
{
    const double count = std::round(-double(right) / kCountStep);
    if (count < 1 || count > kCountModulo || std::abs(right + float(count) * kCountStep) > kCountStep / 4)
        return std::nullopt;
    const auto low = std::int64_t(count) - 1;
    const std::int64_t turn = (near - low + kCountModulo / 2) / kCountModulo;
    return low + std::max<std::int64_t>(turn, 0) * kCountModulo;
}

// A mixer playing on the test sound server, once the server plays it in real time (its null sink
// takes a new stream in its idle blocks); none, with the failure said, when it cannot.
std::shared_ptr<AudioMixer> mixerOnTestServer()
{
    auto pulse = PulseAudioOutput::connect(qEnvironmentVariable("KELVARA_TEST_PULSE_SERVER"));
    if (!pulse) {
        ADD_FAILURE() << pulse.error().message.toStdString();
        return nullptr;
    }
    auto mixer = AudioMixer::create(std::move(*pulse));
    if (!waitUntil([&] { return mixer->playHead() > 0.1 * mixerSampleRate; }, std::chrono::seconds(5))) {
        ADD_FAILURE() << "the sound server does not play the stream";
        return nullptr;
    }
    return mixer;
}

// On the sound server's callback thread, after the player: keeps what was rendered at each stream
// frame, and, once armed, holds the thread up for `stall` every `every`, as a loaded machine keeps a
// thread off every core for a while.
class LateCallbacks : public AudioSource {
public:
    LateCallbacks(std::int64_t capacity, std::chrono::milliseconds stall, std::chrono::milliseconds every)
        : m_samples(std::size_t(capacity) * mixerChannels), m_stall(stall), m_every(every)
    {
    }

    void render(float* out, int frames, const RenderContext& context) override
    {
        if (!m_armed.load(std::memory_order_acquire))
            return;
        if (m_first.load() < 0)
            m_first.store(context.position);
        const std::int64_t at = context.position - m_first.load();
        const std::int64_t count = std::clamp<std::int64_t>(frames, 0, std::int64_t(m_samples.size()) / mixerChannels - at);
        std::copy(out, out + count * mixerChannels, m_samples.begin() + at * mixerChannels);
        m_kept.store(at + count, std::memory_order_release);
        const auto now = std::chrono::steady_clock::now();
        if (m_next == std::chrono::steady_clock::time_point{})
            m_next = now + m_every;
        if (now >= m_next) {
            std::this_thread::sleep_for(m_stall);
            m_next = std::chrono::steady_clock::now() + m_every;
            m_stalls.fetch_add(1);
        }
    }

    void arm() { m_armed.store(true, std::memory_order_release); }
    int stalls() const { return m_stalls.load(); }
    std::int64_t first() const { return m_first.load(); }
    std::int64_t kept() const { return m_kept.load(std::memory_order_acquire); }
    float right(std::int64_t i) const { return m_samples[std::size_t(i) * mixerChannels + 1]; }

private:
    std::vector<float> m_samples;
    std::chrono::milliseconds m_stall, m_every;
    std::atomic<bool> m_armed{false};
    std::atomic<std::int64_t> m_first{-1};
    std::atomic<std::int64_t> m_kept{0};
    std::atomic<int> m_stalls{0};
    std::chrono::steady_clock::time_point m_next{};
};

// A player of `seconds` of the counted tone on the test sound server, with the server's monitor
// recorded from before it plays; none, with the failure said, when any of it cannot be had.
struct ToneOnTestServer {
    QTemporaryDir folder;
    std::int64_t total = 0;
    std::shared_ptr<AudioMixer> mixer;
    std::unique_ptr<Player> player;
    std::unique_ptr<bench::MonitorRecording> heard;

    static std::unique_ptr<ToneOnTestServer> open(double seconds)
    {
        auto tone = std::make_unique<ToneOnTestServer>();
        tone->total = std::int64_t(seconds * mixerSampleRate);
        const QString path = tone->folder.filePath(QStringLiteral("tone.wav"));
        if (!tone->folder.isValid() || !writeSound(path, toneWithCount(tone->total), tone->total)) {
            ADD_FAILURE() << "the tone cannot be written";
            return nullptr;
        }
        if (!(tone->mixer = mixerOnTestServer()))
            return nullptr;
        tone->player = std::make_unique<Player>(path, PlayerOptions{tone->mixer, {}, 0});
        if (!waitUntilReady(*tone->player)) {
            ADD_FAILURE() << "the player is not ready";
            return nullptr;
        }
        tone->heard = std::make_unique<bench::MonitorRecording>(tone->folder.filePath(QStringLiteral("heard.raw")));
        if (!waitUntil([&] { return tone->heard->recorded() > bench::heardSampleRate / 10; })) {
            ADD_FAILURE() << "parec records nothing";
            return nullptr;
        }
        return tone;
    }
};

} // namespace

TEST(PlayerRealTimeSound, callbacksTheMachineRunsLateAreNotHeardAndTheTimeStaysWithTheSound)
{
    // Without the test sound server nothing is heard: that is a failure, never a skip.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KELVARA_TEST_PULSE_SERVER") || qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        << "no test PulseAudio server (run under scripts/with-test-services.sh)";
    struct Case {
        std::chrono::milliseconds stall;
        int breaksAllowed;   // the server may run dry once before it holds enough
    };
    const Case cases[] = {{std::chrono::milliseconds(150), 0}, {std::chrono::milliseconds(250), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "callbacks held up " << c.stall.count() << " ms");
        constexpr double kSeconds = 5;
        const auto tone = ToneOnTestServer::open(kSeconds);
        ASSERT_TRUE(tone);
        AudioMixer& mixer = *tone->mixer;
        Player& player = *tone->player;
        auto late = std::make_shared<LateCallbacks>(tone->total + 10 * mixerSampleRate, c.stall, std::chrono::milliseconds(700));
        mixer.addSource(late);

        late->arm();
        player.play();
        std::vector<TimeReading> readings;
        ASSERT_TRUE(waitUntil([&] {
            readings.push_back(readTime(mixer, player));
            return readings.back().time >= player.duration();
        }, std::chrono::seconds(20)));
        const std::int64_t recorded = tone->heard->recorded();
        waitUntil([&] { return tone->heard->recorded() > recorded + bench::heardSampleRate / 2; });
        tone->heard->stop();
        mixer.removeSource(late.get());

        // What the server played: the tone from its start to its end, broken no more than allowed.
        const bench::HeardTone heard = tone->heard->measure(kSeconds);
        ASSERT_TRUE(heard.heard);
        EXPECT_GE(late->stalls(), 5);
        EXPECT_LE(heard.gaps, c.breaksAllowed) << "breaks heard, " << heard.totalGaps * 1000 << " ms in all, the longest "
                                               << heard.longestGap * 1000 << " ms";

        // The time, read between two looks at the output's clock, lies within what was heard then.
        expectTimesWithinWhatWasHeard(readings, [&](double head, double time) -> std::optional<double> {
            const auto i = std::int64_t(std::floor(head)) - late->first();
            if (i < 0 || i >= late->kept())
                return std::nullopt;
            const auto frame = countedFrame(late->right(i), std::llround(time * mixerSampleRate));
            return frame ? std::optional<double>(double(*frame) / mixerSampleRate) : std::nullopt;
        });
    }
}

TEST(PlayerRealTimeSound, aPauseIsHeardAtOnceWhateverTheSoundServerHolds)
{
    // Without the test sound server nothing is heard: that is a failure, never a skip.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KELVARA_TEST_PULSE_SERVER") || qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        << "no test PulseAudio server (run under scripts/with-test-services.sh)";
    const auto tone = ToneOnTestServer::open(3);
    ASSERT_TRUE(tone);
    Player& player = *tone->player;

    // The time is what is heard, so what was heard of the tone from its start ends where the time
    // stood at the pause, not after what the server still held.
    player.play();
    ASSERT_TRUE(waitUntil([&] { return player.currentTime() >= 1.0; }));
    player.pause();
    const double paused = player.currentTime();
    const std::int64_t recorded = tone->heard->recorded();
    waitUntil([&] { return tone->heard->recorded() > recorded + bench::heardSampleRate; }, std::chrono::seconds(5));
    tone->heard->stop();
    const bench::HeardTone heard = tone->heard->measure(paused);
    ASSERT_TRUE(heard.heard);
    EXPECT_EQ(heard.gaps, 0);
    EXPECT_NEAR(heard.seconds, paused, 0.05) << "seconds of the tone heard; the time stood at " << paused << " s";
}

namespace {

// On the sound server's callback thread, after the player: keeps what was rendered at each stream
// frame, and each time the player has the server's older sound dropped for new sound, holds the
// thread up from its next call until `stall` after the drop, as a loaded machine keeps the thread
// off every core just when new sound has started.
class HeldUpAfterNewSound : public AudioSource {
public:
    HeldUpAfterNewSound(std::int64_t capacity, std::chrono::milliseconds stall)
        : m_samples(std::size_t(capacity) * mixerChannels), m_stall(stall)
    {
    }

    void render(float* out, int frames, const RenderContext& context) override
    {
        if (m_first.load() < 0)
            m_first.store(context.position);
        const std::int64_t at = context.position - m_first.load();
        const std::int64_t count = std::clamp<std::int64_t>(frames, 0, std::int64_t(m_samples.size()) / mixerChannels - at);
        if (at >= 0 && count > 0)
            std::copy(out, out + count * mixerChannels, m_samples.begin() + at * mixerChannels);
        m_kept.store(std::max<std::int64_t>(at + count, m_kept.load()), std::memory_order_release);
        if (context.dropHeld && *context.dropHeld) {
            m_until = std::chrono::steady_clock::now() + m_stall;
            m_due = true;
        } else if (m_due) {
            m_due = false;
            std::this_thread::sleep_until(m_until);
            m_stalls.fetch_add(1);
        }
    }

    int stalls() const { return m_stalls.load(); }
    std::int64_t first() const { return m_first.load(); }
    std::int64_t kept() const { return m_kept.load(std::memory_order_acquire); }
    float right(std::int64_t i) const { return m_samples[std::size_t(i) * mixerChannels + 1]; }

private:
    std::vector<float> m_samples;
    std::chrono::milliseconds m_stall;
    std::atomic<std::int64_t> m_first{-1};
    std::atomic<std::int64_t> m_kept{0};
    std::atomic<int> m_stalls{0};
    bool m_due = false;
    std::chrono::steady_clock::time_point m_until{};
};

// The stretches of sound between breaks of 2 ms and more, in seconds, as the tone measure counts them.
std::vector<double> soundRuns(const std::vector<std::int16_t>& samples)
{
    int peak = 0;
    for (std::int16_t s : samples)
        peak = std::max(peak, std::abs(int(s)));
    std::vector<double> runs;
    if (peak < 300)
        return runs;
    constexpr std::size_t kBreak = bench::heardSampleRate / 500;
    std::size_t runStart = 0, quiet = 0;
    bool inRun = false;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(int(samples[i])) > peak / 10) {
            if (!inRun)
                runStart = i;
            inRun = true;
            quiet = 0;
        } else if (inRun && ++quiet >= kBreak) {
            runs.push_back(double(i + 1 - quiet - runStart) / bench::heardSampleRate);
            inRun = false;
        }
    }
    if (inRun)
        runs.push_back(double(samples.size() - quiet - runStart) / bench::heardSampleRate);
    return runs;
}

} // namespace

TEST(PlayerRealTimeSound, newSoundAfterASeekAResumeOrTheFirstPlayGoesOnWithoutABreakWhenTheNextCallbackIsLate)
{
    // Without the test sound server nothing is heard: that is a failure, never a skip.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KELVARA_TEST_PULSE_SERVER") || qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        << "no test PulseAudio server (run under scripts/with-test-services.sh)";
    constexpr double kSeconds = 8;
    const auto tone = ToneOnTestServer::open(kSeconds);
    ASSERT_TRUE(tone);
    AudioMixer& mixer = *tone->mixer;
    Player& player = *tone->player;
    auto late = std::make_shared<HeldUpAfterNewSound>(std::int64_t(30 * mixerSampleRate), std::chrono::milliseconds(150));
    mixer.addSource(late);

    // Readings from once the time moves on after each change: till then it stands at the clicked
    // moment while the older sound may still be heard.
    std::vector<TimeReading> readings;
    const auto spend = [&](std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        const double changedTo = player.currentTime();
        bool moved = false;
        waitUntil([&] {
            const TimeReading reading = readTime(mixer, player);
            moved = moved || std::abs(reading.time - changedTo) > 0.002;
            if (moved)
                readings.push_back(reading);
            return std::chrono::steady_clock::now() >= until;
        }, span + std::chrono::seconds(1));
    };
    // The first play of a fresh player, seeks while playing, back and forth, and a resume; each
    // new sound is heard for longer than a stall before the next change.
    player.play();
    ASSERT_TRUE(waitUntil([&] { return player.currentTime() > 0.05; }));
    spend(std::chrono::milliseconds(500));
    const double seeks[] = {4.0, 1.5, 6.0, 2.5, 0.5};
    for (double to : seeks) {
        player.seek(to);
        spend(std::chrono::milliseconds(500));
    }
    player.pause();
    spend(std::chrono::milliseconds(400));
    player.play();
    spend(std::chrono::milliseconds(600));
    player.pause();
    const std::int64_t recorded = tone->heard->recorded();
    waitUntil([&] { return tone->heard->recorded() > recorded + bench::heardSampleRate / 2; });
    tone->heard->stop();
    mixer.removeSource(late.get());

    // Each run of sound lasts until the next change (a seek may leave a gap as the older sound
    // goes), never a short burst followed by a break.
    EXPECT_GE(late->stalls(), 6) << "callbacks held up after new sound started";
    const std::vector<double> runs = soundRuns(bench::readHeard(tone->folder.filePath(QStringLiteral("heard.raw"))));
    ASSERT_FALSE(runs.empty()) << "nothing was heard";
    std::string described;
    int short_ = 0;
    for (double run : runs) {
        described += std::to_string(int(run * 1000)) + " ";
        if (run < 0.3)
            ++short_;
    }
    std::printf("runs of sound between breaks, in ms: %s\n", described.c_str());
    EXPECT_EQ(short_, 0) << "runs of sound between breaks, in ms: " << described;
    EXPECT_LE(runs.size(), std::size(seeks) + 2) << "runs of sound between breaks, in ms: " << described;

    // The time, read between two looks at the output's clock, lies within what was heard then.
    expectTimesWithinWhatWasHeard(readings, [&](double head, double time) -> std::optional<double> {
        const auto i = std::int64_t(std::floor(head)) - late->first();
        if (i < 0 || i >= late->kept())
            return std::nullopt;
        const auto frame = countedFrame(late->right(i), std::llround(time * mixerSampleRate));
        return frame ? std::optional<double>(double(*frame) / mixerSampleRate) : std::nullopt;
    });
}
