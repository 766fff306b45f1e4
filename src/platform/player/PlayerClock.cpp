#include "platform/player/PlayerClock.h"

#include "platform/player/AudioMixer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvara {

namespace {

constexpr std::size_t kMaximumMarks = 512;

} // namespace

PlayerClock::PlayerClock(std::shared_ptr<AudioMixer> mixer) : m_mixer(std::move(mixer)), m_shownTransport(m_transport) {}

double PlayerClock::time() const
{
    std::lock_guard lock(m_mutex);
    return timeLocked();
}

double PlayerClock::timeLocked() const
{
    if (!m_transport.playing || m_transport.holding)
        return m_transport.anchor;
    const double head = m_mixer->playHead();
    const Mark* current = nullptr;
    for (const auto& mark : m_marks) {
        if (double(mark.frame) > head)
            break;
        current = &mark;
    }
    if (!current)
        return m_transport.anchor;
    const double now = current->media + (head - double(current->frame)) / mixerSampleRate * current->rate;
    // Within one run of the transport the time never goes back, whatever the rounding of marks.
    m_lastTime = std::max(m_lastTime, now);
    return m_lastTime;
}

void PlayerClock::changed()
{
    ++m_transport.epoch;
    m_marks.clear();
    m_lastTime = m_transport.anchor;
    m_shownTransport.store(m_transport);
}

double PlayerClock::setPlaying(bool playing, double rate)
{
    std::lock_guard lock(m_mutex);
    m_transport.anchor = timeLocked();
    m_transport.playing = playing;
    m_transport.rate = playing ? rate : 0;
    changed();
    return m_transport.anchor;
}

void PlayerClock::hold(double time)
{
    std::lock_guard lock(m_mutex);
    m_transport.anchor = time;
    m_transport.holding = true;
    changed();
}

void PlayerClock::release(double time)
{
    std::lock_guard lock(m_mutex);
    m_transport.anchor = time;
    m_transport.holding = false;
    changed();
}

void PlayerClock::mark(std::uint64_t epoch, std::int64_t frame, double media, double rate, double playHead)
{
    // A reader holds the lock for a moment; one the machine keeps from running holds it for long.
    std::unique_lock lock(m_mutex, std::try_to_lock);
    for (int attempt = 0; attempt < 64 && !lock.owns_lock(); ++attempt)
        lock.try_lock();
    if (!lock.owns_lock()) {
        if (m_pendingCount == m_pending.size()) {
            std::copy(m_pending.begin() + 1, m_pending.end(), m_pending.begin());
            --m_pendingCount;
        }
        m_pending[m_pendingCount++] = {epoch, frame, media, rate};
        return;
    }
    bool jumped = false;
    for (std::size_t i = 0; i < m_pendingCount; ++i)
        jumped = addMark(m_pending[i].epoch, m_pending[i].frame, m_pending[i].media, m_pending[i].rate, playHead) || jumped;
    m_pendingCount = 0;
    jumped = addMark(epoch, frame, media, rate, playHead) || jumped;
    lock.unlock();
    if (jumped && m_jumped)
        m_jumped();
}

bool PlayerClock::addMark(std::uint64_t epoch, std::int64_t frame, double media, double rate, double playHead)
{
    if (epoch != m_transport.epoch)
        return false;
    bool jumped = false;
    if (!m_marks.empty()) {
        const Mark& last = m_marks.back();
        const double expected = last.media + double(frame - last.frame) / mixerSampleRate * last.rate;
        if (last.rate == rate && std::abs(expected - media) < 1e-6)
            return false;
        jumped = media > expected + 1e-6;
    }
    m_marks.push_back({frame, media, rate});
    while (m_marks.size() > kMaximumMarks || (m_marks.size() >= 2 && double(m_marks[1].frame) <= playHead))
        m_marks.pop_front();
    return jumped;
}

double PlayerClock::secondsUntil(double media) const
{
    std::lock_guard lock(m_mutex);
    if (!m_transport.playing || m_transport.holding || !(m_transport.rate > 0) || m_marks.empty())
        return std::numeric_limits<double>::infinity();
    const double head = m_mixer->playHead();
    // Sound rendered but not heard yet that reaches `media`, the far side of a cut among it: the
    // time comes when that sound is heard.
    for (auto mark = m_marks.rbegin(); mark != m_marks.rend() && double(mark->frame) > head; ++mark) {
        if (mark->media > media)
            continue;
        if (mark->rate > 0)
            return (double(mark->frame) - head) / mixerSampleRate + (media - mark->media) / mark->rate;
        break;
    }
    const Mark& first = m_marks.front();
    if (double(first.frame) > head) {
        // Nothing heard yet: the clock starts when the first mark is.
        const double untilHeard = (double(first.frame) - head) / mixerSampleRate;
        return untilHeard + (first.rate > 0 ? std::max(0.0, media - first.media) / first.rate : 0.0);
    }
    return std::max(0.0, (media - timeLocked()) / m_transport.rate);
}

} // namespace kelvara
