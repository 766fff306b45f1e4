#include "platform/player/Player.h"

#include "core/MainThread.h"
#include "platform/player/AudioMixer.h"
#include "platform/player/PlayerAudio.h"
#include "platform/player/PlayerClock.h"
#include "platform/player/PlayerVideo.h"
#include "platform/player/RetiredThreads.h"

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>

namespace kelvara {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// How often the end of the item is looked for while playing.
constexpr int kEndCheckMilliseconds = 10;

} // namespace

PlayerObservation::PlayerObservation(std::function<void()> remove) : m_remove(std::move(remove)) {}

PlayerObservation::~PlayerObservation()
{
    remove();
}

PlayerObservation::PlayerObservation(PlayerObservation&& other) noexcept : m_remove(std::move(other.m_remove))
{
    other.m_remove = nullptr;
}

PlayerObservation& PlayerObservation::operator=(PlayerObservation&& other) noexcept
{
    if (this != &other) {
        remove();
        m_remove = std::move(other.m_remove);
        other.m_remove = nullptr;
    }
    return *this;
}

void PlayerObservation::remove()
{
    if (auto remove = std::move(m_remove)) {
        m_remove = nullptr;
        remove();
    }
}

struct Player::Impl : std::enable_shared_from_this<Impl> {
    struct Periodic {
        std::function<void(double)> handler;
        std::unique_ptr<QTimer> timer;
    };

    std::shared_ptr<AudioMixer> mixer;
    PlayerClock clock;
    std::shared_ptr<PlayerAudio> audio;
    std::unique_ptr<PlayerVideo> video;
    std::atomic<bool> stopLoading{false};

    // Written by the loading thread before it reports, read on the main thread after.
    PlayerPlan plan;
    std::optional<Error> loadError;

    // Seeks: the latest request and the generation of the latest that landed.
    std::mutex seekMutex;
    std::uint64_t seekGeneration = 0;
    PlayerVideo::Seek lastSeek;
    bool lastSeekLanded = true;
    bool planLoaded = false;
    std::uint64_t firstSeek = 0;   // the seek the loading thread sent

    // Main thread.
    PlayerStatus status = PlayerStatus::unknown;
    // The cuts last given; and whether the frame of the last seek was chosen with them and nothing
    // has moved the clock since (a seek to the same time would then land on the very frame on show).
    FrameCuts cuts;
    bool seekStillShown = true;
    double duration = kNaN;
    double rate = 0;
    double lastRate = 1;
    bool timeKnown = false;
    std::map<std::uint64_t, std::function<void(bool)>> completions;
    int nextId = 0;
    std::map<int, std::function<void(PlayerStatus)>> statusObservers;
    std::map<int, std::function<void()>> endObservers;
    std::map<int, std::function<void()>> frameObservers;
    std::map<int, Periodic> periodicObservers;
    std::unique_ptr<QTimer> endTimer;
    bool closed = false;   // the player is gone; its threads are winding down
    // A notice of a new frame waits in the main thread's queue: later frames join it.
    std::atomic<bool> frameNoticePosted{false};

    Impl(std::shared_ptr<AudioMixer> outputMixer, QSize size, int threads, std::int64_t keyFramePictureBytes)
        : mixer(std::move(outputMixer)), clock(mixer)
    {
        audio = std::make_shared<PlayerAudio>(clock, [this] {
            if (!mixer->isRealTime())
                video->wake();
        });
        video = std::make_unique<PlayerVideo>(
            clock, [this](std::uint64_t generation, double time) { landed(generation, time); }, [this] { frameShown(); }, size,
            threads, keyFramePictureBytes);
        clock.setJumpListener([this] { video->nudge(); });
    }

    void start(std::function<Result<PlayerPlan>()> load)
    {
        mixer->addSource(audio);
        video->start([this, load = std::move(load), weak = weak_from_this()]() -> const PlayerPlan* {
            auto loaded = load();
            if (loaded)
                plan = std::move(*loaded);
            else
                loadError = loaded.error();
            const bool ready = bool(loaded);
            if (ready) {
                // The first position's frame is decoded as soon as the plan stands, not once a busy
                // main thread hears of it.
                std::lock_guard lock(seekMutex);
                if (lastSeekLanded) {
                    lastSeek = {++seekGeneration, 0, 0, 0};
                    lastSeekLanded = false;
                    clock.hold(0);
                }
                firstSeek = lastSeek.generation;
                video->seek(lastSeek);
            }
            postToMainThread(weak, [](Impl& self) { self.loaded(); });
            return ready ? &plan : nullptr;
        });
    }

    // Main thread, as the player goes: nothing is called back any more, the sound stops and the
    // threads are asked to stop, without waiting for them.
    void close()
    {
        closed = true;
        endTimer.reset();
        periodicObservers.clear();
        statusObservers.clear();
        endObservers.clear();
        frameObservers.clear();
        completions.clear();
        stopLoading.store(true);
        audio->stopRendering();
        mixer->removeSource(audio.get());
        video->requestStop();
    }

    // Any thread, after `close`.
    void joinThreads()
    {
        video->shutdown();
        audio->shutdown();
    }

    // Main thread: loading has finished one way or the other. A plan that loaded becomes ready
    // once the frame of the first position is on show.
    void loaded()
    {
        if (closed)
            return;
        if (loadError) {
            status = PlayerStatus::failed;
            for (auto& [generation, done] : std::exchange(completions, {}))
                if (done)
                    done(false);
            notifyStatus();
            return;
        }
        duration = plan.duration;
        audio->start(plan);
        std::lock_guard lock(seekMutex);
        planLoaded = true;
        // The loading thread sent the seek of the first position; one asked for since goes now.
        if (lastSeek.generation != firstSeek)
            video->seek(lastSeek);
    }

    void becomeReady()
    {
        status = PlayerStatus::readyToPlay;
        notifyStatus();
        updateTimers();
    }

    void notifyStatus()
    {
        auto observers = statusObservers;
        for (auto& [id, handler] : observers)
            if (statusObservers.count(id))
                handler(status);
    }

    // Decode or presenter thread: the frame of a seek is on show (or there is none to show).
    void landed(std::uint64_t generation, double time)
    {
        {
            std::lock_guard lock(seekMutex);
            if (generation != seekGeneration)
                return;
            lastSeekLanded = true;
            const PlayerClock::Transport transport = clock.transport();
            clock.release(time);
            audio->reposition(time, transport.playing ? transport.rate : lastRate);
        }
        video->wake();
        postToMainThread(weak_from_this(), [generation](Impl& self) { self.seekLanded(generation); });
        // The notice of the seek's frame comes next, so it is heard after the completion: it must
        // not join one still queued from before.
        frameNoticePosted.store(false);
    }

    // Presenter thread.
    void frameShown()
    {
        if (frameNoticePosted.exchange(true))
            return;
        postToMainThread(weak_from_this(), [](Impl& self) {
            self.frameNoticePosted = false;
            if (self.closed)
                return;
            auto observers = self.frameObservers;
            for (auto& [id, handler] : observers)
                if (self.frameObservers.count(id))
                    handler();
        });
    }

    void seekLanded(std::uint64_t generation)
    {
        if (closed)
            return;
        if (status == PlayerStatus::unknown)
            becomeReady();
        if (auto found = completions.find(generation); found != completions.end()) {
            auto done = std::move(found->second);
            completions.erase(found);
            if (done)
                done(true);
        }
        notifyPeriodic();
    }

    // The last seek landed exactly on `time`, paused, with the cuts and size given now: its frame is
    // on show and the clock stands at it.
    bool showsSeekTo(double time)
    {
        if (status != PlayerStatus::readyToPlay || rate > 0 || !seekStillShown || !video->sizedAsAsked())
            return false;
        std::lock_guard lock(seekMutex);
        return lastSeekLanded && lastSeek.time == time && lastSeek.toleranceBefore == 0 && lastSeek.toleranceAfter == 0;
    }

    void requestSeek(double time, double before, double after, std::function<void(bool)> done)
    {
        std::vector<std::function<void(bool)>> superseded;
        for (auto& [generation, handler] : std::exchange(completions, {}))
            superseded.push_back(std::move(handler));
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(seekMutex);
            generation = ++seekGeneration;
            seekStillShown = true;
            lastSeek = {generation, time, std::max(0.0, before), std::max(0.0, after)};
            lastSeekLanded = false;
            const double shown = planLoaded ? std::clamp(time, 0.0, duration) : std::max(0.0, time);
            clock.hold(shown);
            if (planLoaded)
                video->seek(lastSeek);
        }
        timeKnown = true;
        if (done)
            completions[generation] = std::move(done);
        video->wake();
        for (auto& handler : superseded)
            if (handler)
                handler(false);
    }

    void setRate(double requested)
    {
        const double wanted = requested > 0 ? std::clamp(requested, minimumRate, maximumRate) : 0.0;
        if (wanted == rate)
            return;
        if (wanted > 0 && planLoaded && clock.time() >= duration)
            return;
        const bool wasPlaying = rate > 0;
        rate = wanted;
        if (wanted > 0)
            seekStillShown = false;
        {
            std::lock_guard lock(seekMutex);
            if (wanted > 0) {
                lastRate = wanted;
                const double from = clock.setPlaying(true, wanted);
                audio->reposition(from, wanted, wasPlaying);
            } else {
                const double at = clock.setPlaying(false, 0);
                audio->reposition(at, lastRate);
            }
        }
        video->wake();
        updateTimers();
        postToMainThread(weak_from_this(), [](Impl& self) { self.notifyPeriodic(); });
    }

    // Timers only stop here, never go away: this runs inside their own timeouts too.
    void updateTimers()
    {
        if (closed)
            return;
        const bool running = rate > 0 && status == PlayerStatus::readyToPlay;
        if (!endTimer) {
            endTimer = std::make_unique<QTimer>();
            endTimer->setTimerType(Qt::PreciseTimer);
            endTimer->setInterval(kEndCheckMilliseconds);
            QObject::connect(endTimer.get(), &QTimer::timeout, [this] { checkEnd(); });
        }
        if (running != endTimer->isActive())
            running ? endTimer->start() : endTimer->stop();
        for (auto& [id, periodic] : periodicObservers)
            if (running != periodic.timer->isActive())
                running ? periodic.timer->start() : periodic.timer->stop();
    }

    void checkEnd()
    {
        if (rate <= 0 || status != PlayerStatus::readyToPlay || clock.time() < duration)
            return;
        rate = 0;
        {
            std::lock_guard lock(seekMutex);
            const double at = clock.setPlaying(false, 0);
            audio->reposition(at, lastRate);
        }
        video->wake();
        updateTimers();
        // Observers hear of it from the event loop, not from inside the timer: one may well
        // destroy the player.
        postToMainThread(weak_from_this(), [](Impl& self) {
            self.notifyPeriodic();
            auto observers = self.endObservers;
            for (auto& [id, handler] : observers)
                if (self.endObservers.count(id))
                    handler();
        });
    }

    double currentTime() const
    {
        if (status == PlayerStatus::failed || (status == PlayerStatus::unknown && !timeKnown))
            return kNaN;
        return clock.time();
    }

    void notifyPeriodic()
    {
        if (closed || periodicObservers.empty() || status != PlayerStatus::readyToPlay)
            return;
        const double now = clock.time();
        std::vector<int> ids;
        for (const auto& [id, periodic] : periodicObservers)
            ids.push_back(id);
        for (int id : ids)
            if (auto found = periodicObservers.find(id); found != periodicObservers.end()) {
                auto handler = found->second.handler;
                handler(now);
            }
    }

    template <typename Map>
    PlayerObservation observation(Map Impl::*map, int id)
    {
        return PlayerObservation([weak = weak_from_this(), map, id] {
            if (auto self = weak.lock())
                ((*self).*map).erase(id);
        });
    }
};

Player::Player(Composition composition, PlayerOptions options)
    : d(std::make_shared<Impl>(options.mixer ? options.mixer : AudioMixer::shared(), options.videoOutputSize, options.decoderThreads,
                               options.keyFramePictureBytes))
{
    setCutRanges(std::move(options.cuts));
    d->start([composition = std::move(composition), stop = &d->stopLoading] { return loadPlan(composition, *stop); });
}

Player::Player(const QString& path, PlayerOptions options)
    : d(std::make_shared<Impl>(options.mixer ? options.mixer : AudioMixer::shared(), options.videoOutputSize, options.decoderThreads,
                               options.keyFramePictureBytes))
{
    setCutRanges(std::move(options.cuts));
    d->start([path, stop = &d->stopLoading] { return loadFilePlan(path, *stop); });
}

Player::~Player()
{
    d->close();
    // Joining can take a decoder's whole frame; it happens off this thread. The threads use the
    // shared state until they are joined, so it goes with them.
    retireThreads([impl = std::move(d)]() mutable {
        impl->joinThreads();
        impl.reset();
    });
}

PlayerStatus Player::status() const
{
    return d->status;
}

std::optional<Error> Player::error() const
{
    return d->status == PlayerStatus::failed ? d->loadError : std::nullopt;
}

double Player::duration() const
{
    return d->duration;
}

double Player::currentTime() const
{
    return d->currentTime();
}

double Player::rate() const
{
    return d->rate;
}

void Player::setRate(double rate)
{
    d->setRate(rate);
}

float Player::volume() const
{
    return d->audio->volume();
}

void Player::setVolume(float volume)
{
    d->audio->setVolume(std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f);
}

void Player::setSoundGainCurve(std::shared_ptr<const SoundGainCurve> curve)
{
    d->audio->setGainCurve(std::move(curve));
}

void Player::startTogether(const std::shared_ptr<SharedStart>& start)
{
    if (!start)
        return;
    start->add(d->audio);
    d->audio->shareStart(start);
}

void Player::setCutRanges(FrameCuts cuts)
{
    if (cuts == d->cuts)
        return;
    d->cuts = cuts;
    d->seekStillShown = false;
    d->audio->setSilentRanges(cuts.ranges());
    d->video->setCuts(std::move(cuts));
}

void Player::seek(double time, double toleranceBefore, double toleranceAfter, std::function<void(bool)> done)
{
    if (!std::isfinite(time) || d->status == PlayerStatus::failed) {
        if (done)
            done(false);
        return;
    }
    if (d->showsSeekTo(time)) {
        // The frame on show is the one this seek lands on: nothing to decode, nor to draw anew.
        postToMainThread(d->weak_from_this(), [done = std::move(done)](Impl& self) {
            if (self.closed)
                return;
            if (done)
                done(true);
            self.notifyPeriodic();
        });
        return;
    }
    d->requestSeek(time, std::isfinite(toleranceBefore) ? toleranceBefore : 0.0, std::isfinite(toleranceAfter) ? toleranceAfter : 0.0,
                   std::move(done));
}

PlayerObservation Player::addPeriodicTimeObserver(double interval, std::function<void(double)> handler)
{
    const int id = ++d->nextId;
    auto& periodic = d->periodicObservers[id];
    periodic.handler = std::move(handler);
    periodic.timer = std::make_unique<QTimer>();
    periodic.timer->setTimerType(Qt::PreciseTimer);
    periodic.timer->setInterval(std::max(1, int(std::lround((std::isfinite(interval) ? interval : 0.0) * 1000))));
    QObject::connect(periodic.timer.get(), &QTimer::timeout, [weak = d->weak_from_this(), id] {
        postToMainThread(weak, [id](Impl& self) {
            if (auto found = self.periodicObservers.find(id); found != self.periodicObservers.end()) {
                auto call = found->second.handler;
                call(self.clock.time());
            }
        });
    });
    d->updateTimers();
    return d->observation(&Impl::periodicObservers, id);
}

PlayerObservation Player::observeStatus(std::function<void(PlayerStatus)> handler)
{
    const int id = ++d->nextId;
    d->statusObservers[id] = handler;
    auto observation = d->observation(&Impl::statusObservers, id);
    handler(d->status);
    return observation;
}

PlayerObservation Player::observePlayedToEnd(std::function<void()> handler)
{
    const int id = ++d->nextId;
    d->endObservers[id] = std::move(handler);
    return d->observation(&Impl::endObservers, id);
}

PlayerObservation Player::observeFrames(std::function<void()> handler)
{
    const int id = ++d->nextId;
    d->frameObservers[id] = std::move(handler);
    return d->observation(&Impl::frameObservers, id);
}

bool Player::isSeeking() const
{
    if (d->status == PlayerStatus::failed)
        return false;
    std::lock_guard lock(d->seekMutex);
    return !d->lastSeekLanded;
}

void Player::setVideoOutputSize(QSize size)
{
    d->video->setOutputSize(size);
    if (d->status != PlayerStatus::readyToPlay)
        return;
    // Frames of that size on show already (the stored size asked for by name, as a preview larger
    // than half the recording does), with no seek under way: nothing to redo.
    if (d->video->sizedAsAsked()) {
        std::lock_guard lock(d->seekMutex);
        if (d->lastSeekLanded)
            return;
    }
    // Redo the frame on show at the new size: the pending seek again, or the current time exactly.
    std::function<void(bool)> done;
    PlayerVideo::Seek again;
    {
        std::lock_guard lock(d->seekMutex);
        again = d->lastSeekLanded ? PlayerVideo::Seek{0, d->clock.time(), 0, 0} : d->lastSeek;
        if (auto found = d->completions.find(d->lastSeek.generation); found != d->completions.end() && !d->lastSeekLanded) {
            done = std::move(found->second);
            d->completions.erase(found);
        }
    }
    d->requestSeek(again.time, again.toleranceBefore, again.toleranceAfter, std::move(done));
}

std::optional<PlayerFrame> Player::currentFrame() const
{
    return d->video->currentFrame();
}

PlayerFrameStatistics Player::frameStatistics() const
{
    return d->video->statistics();
}

} // namespace kelvara
