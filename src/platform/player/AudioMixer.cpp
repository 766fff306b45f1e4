#include "platform/player/AudioMixer.h"

#include "platform/player/PulseAudioOutput.h"

#include <algorithm>
#include <cstring>

namespace kelvara {

namespace {

constexpr int kNullBlockFrames = mixerSampleRate / 200;   // 5 ms
// The limiter takes the mix in pieces of this many frames, into storage made once.
constexpr int kLimitFrames = 1024;
// How far the null output renders ahead of its play position, like a device's buffer: enough that
// a late wake-up on a busy machine does not hold the clock back.
constexpr int kNullLeadFrames = mixerSampleRate / 50;      // 20 ms

double framesSince(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count() * mixerSampleRate;
}

} // namespace

NullAudioOutput::~NullAudioOutput()
{
    stop();
}

void NullAudioOutput::start(AudioMixer& mixer)
{
    stop();
    m_thread = std::jthread([this, target = &mixer](std::stop_token token) { run(std::move(token), target); });
}

void NullAudioOutput::stop()
{
    if (!m_thread.joinable())
        return;
    m_thread.request_stop();
    m_wake.notify_all();
    m_thread.join();
}

void NullAudioOutput::run(std::stop_token stop, AudioMixer* mixer)
{
    // Picks up where the stream stands, so a null output can take over from another one.
    const double startFrame = mixer->playHead();
    const auto startedAt = std::chrono::steady_clock::now();
    std::vector<float> block(size_t(kNullBlockFrames) * mixerChannels);
    while (!stop.stop_requested()) {
        const auto now = std::chrono::steady_clock::now();
        const double head = startFrame + framesSince(startedAt, now);
        while (double(mixer->renderedFrames()) < head + kNullLeadFrames && !stop.stop_requested())
            mixer->render(block.data(), kNullBlockFrames);
        mixer->reportPlayHead(head, now);
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, stop, std::chrono::milliseconds(4), [] { return false; });
    }
}

namespace {

// Reaches the sound server on a thread of its own and then plays there, or keeps time with the
// null output when no server answers. Loading the server's client library and connecting take
// longer than building a window, and the first to ask for the mixer is an editor being built:
// it gets the mixer at once, whose clock holds, as for a server that has not started, until the
// server takes the stream.
class ConnectingAudioOutput : public AudioOutput {
public:
    ~ConnectingAudioOutput() override { stop(); }

    void start(AudioMixer& mixer) override
    {
        const auto origin = double(mixer.renderedFrames());
        mixer.reportPlayHead(origin, std::chrono::steady_clock::now(), origin);
        m_thread = std::jthread([this, &mixer](std::stop_token stop) {
            std::unique_ptr<AudioOutput> output;
            if (auto pulse = PulseAudioOutput::connect())
                output = std::move(*pulse);
            else
                output = std::make_unique<NullAudioOutput>();
            std::lock_guard lock(m_mutex);
            if (stop.stop_requested())
                return;
            m_output = std::move(output);
            m_output->start(mixer);
        });
    }

    void stop() override
    {
        if (m_thread.joinable()) {
            {
                std::lock_guard lock(m_mutex);
                m_thread.request_stop();
            }
            m_thread.join();
        }
        std::lock_guard lock(m_mutex);
        if (m_output)
            m_output->stop();
    }

    // Both outputs it hands over to play in real time.
    bool isRealTime() const override { return true; }

    QString name() const override
    {
        std::lock_guard lock(m_mutex);
        return m_output ? m_output->name() : QStringLiteral("connecting");
    }

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<AudioOutput> m_output;
    std::jthread m_thread;
};

} // namespace

std::shared_ptr<AudioMixer> AudioMixer::shared()
{
    static std::mutex mutex;
    static std::shared_ptr<AudioMixer> instance;
    std::lock_guard lock(mutex);
    if (!instance)
        instance = create(std::make_unique<ConnectingAudioOutput>());
    return instance;
}

std::shared_ptr<AudioMixer> AudioMixer::create(std::unique_ptr<AudioOutput> output)
{
    std::shared_ptr<AudioMixer> mixer(new AudioMixer(std::move(output)));
    mixer->m_output->start(*mixer);
    return mixer;
}

AudioMixer::AudioMixer(std::unique_ptr<AudioOutput> output)
    : m_output(std::move(output))
    , m_limiter(std::make_unique<TruePeakLimiter>(mixerChannels, mixerSampleRate, mixTruePeakCeiling))
{
    m_limited.reserve(std::size_t(kLimitFrames) * mixerChannels);
    m_mixGain.reserve(std::size_t(mixerSampleRate));
    m_gainDelay.assign(std::size_t(m_limiter->latency()), 1.0f);
    m_priming.assign(std::size_t(m_limiter->latency()) * mixerChannels, 0.0f);
    m_realTime = m_output->isRealTime();
    m_clockState.reportedAt = std::chrono::steady_clock::now();
    m_shownClock.store(m_clockState);
}

AudioMixer::~AudioMixer()
{
    m_output->stop();
}

void AudioMixer::addSource(std::shared_ptr<AudioSource> source)
{
    if (!source)
        return;
    std::lock_guard lock(m_sourcesMutex);
    m_sources.push_back(std::move(source));
}

void AudioMixer::removeSource(const AudioSource* source)
{
    std::shared_ptr<AudioSource> removed;
    {
        std::lock_guard lock(m_sourcesMutex);
        auto found = std::find_if(m_sources.begin(), m_sources.end(), [&](const auto& s) { return s.get() == source; });
        if (found == m_sources.end())
            return;
        removed = std::move(*found);
        m_sources.erase(found);
    }
}

bool AudioMixer::renderSources(float* out, int frames, std::int64_t position, std::int64_t startAhead)
{
    std::memset(out, 0, sizeof(float) * size_t(frames) * mixerChannels);
    bool dropHeld = false;
    RenderContext context;
    context.position = position;
    context.playHead = playHead();
    context.waitForData = !m_realTime;
    context.dropHeld = &dropHeld;
    context.startAhead = startAhead;
    // Grows only for an output that asks for more than a second at once.
    m_mixGain.assign(std::size_t(frames), 1.0f);
    context.mixGain = m_mixGain.data();
    for (const auto& source : m_sources)
        source->render(out, frames, context);
    return dropHeld;
}

void AudioMixer::holdPeaks(float* mix, int frames)
{
    for (int done = 0; done < frames;) {
        const int count = std::min(kLimitFrames, frames - done);
        float* block = mix + std::size_t(done) * mixerChannels;
        m_limited.clear();
        m_limiter->process(block, count, m_limited);
        // The gain of each frame leaves the delay with the frame itself.
        for (int i = 0; i < count; ++i) {
            const float g = m_gainDelay[m_gainDelayAt];
            m_gainDelay[m_gainDelayAt] = m_mixGain[std::size_t(done + i)];
            m_gainDelayAt = (m_gainDelayAt + 1) % m_gainDelay.size();
            for (int c = 0; c < mixerChannels; ++c)
                block[i * mixerChannels + c] = m_limited[std::size_t(i * mixerChannels + c)] * g;
        }
        done += count;
    }
}

bool AudioMixer::render(float* out, int frames, std::int64_t startAhead)
{
    std::lock_guard lock(m_sourcesMutex);
    const auto lookAhead = m_limiter->latency();
    bool dropHeld = false;
    if (m_rendered == 0 && !m_primed) {
        // The stream's first frames are the sources' first, not the limiter's delay: it takes
        // them in before the output asks for any.
        m_primed = true;
        dropHeld = renderSources(m_priming.data(), int(lookAhead), 0, startAhead);
        holdPeaks(m_priming.data(), int(lookAhead));
    }
    // What the sources give now is heard after the limiter's delay. After a drop what it holds
    // still plays: the sources gave it for those frames, and the new sound follows it unbroken.
    if (renderSources(out, frames, m_rendered + lookAhead, startAhead))
        dropHeld = true;
    holdPeaks(out, frames);
    m_rendered += frames;
    std::lock_guard clock(m_clockWriteMutex);
    m_clockState.rendered = m_rendered;
    m_shownClock.store(m_clockState);
    return dropHeld;
}

void AudioMixer::reportPlayHead(double frame, std::chrono::steady_clock::time_point at, std::optional<double> limit)
{
    {
        std::lock_guard clock(m_clockWriteMutex);
        m_clockState.reportedFrame = std::min(frame, double(m_clockState.rendered));
        m_clockState.reportedAt = at;
        m_clockState.limited = limit.has_value();
        m_clockState.limit = limit.value_or(0);
        m_shownClock.store(m_clockState);
    }
    std::lock_guard lock(m_sourcesMutex);
    for (const auto& source : m_sources)
        source->playHeadMoved();
}

double AudioMixer::playHead() const
{
    return playHeadAt(std::chrono::steady_clock::now());
}

double AudioMixer::playHeadAt(std::chrono::steady_clock::time_point now) const
{
    const ClockState state = m_shownClock.load();
    double head = state.reportedFrame;
    if (m_realTime)
        head += std::max(0.0, framesSince(state.reportedAt, now));
    head = std::min(head, double(state.rendered));
    if (state.limited)
        head = std::min(head, state.limit);
    double last = m_lastPlayHead.load();
    while (head > last && !m_lastPlayHead.compare_exchange_weak(last, head)) {
    }
    return std::max(head, last);
}

std::int64_t AudioMixer::renderedFrames() const
{
    return m_shownClock.load().rendered;
}

bool AudioMixer::isRealTime() const
{
    return m_realTime;
}

QString AudioMixer::outputName() const
{
    return m_output->name();
}

} // namespace kelvara
