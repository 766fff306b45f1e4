// The preview player's readiness, the two clocks and the transport.

#include "playback/PreviewPlayback.h"

#include "core/MainThread.h"
#include "editor/PlaybackRuntime.h"
#include "playback/ExportConfigBuilder.h"
#include "platform/system/TemporaryFolder.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelvara {

namespace {

// The frame clock: a timer at the display's usual refresh rate, on the main thread.
class TimerDisplayLink : public PreviewDisplayLink {
public:
    explicit TimerDisplayLink(std::function<void()> frame)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(16);
        QObject::connect(&m_timer, &QTimer::timeout, std::move(frame));
    }
    void start() override { m_timer.start(); }
    void stop() override { m_timer.stop(); }

private:
    QTimer m_timer;
};

bool playerReady(const std::shared_ptr<Player>& player)
{
    return player && player->status() == PlayerStatus::readyToPlay;
}

// The published playhead: source time s and the edited time it stands for.
void publishPlayhead(EditorState& state, double sourceTime)
{
    PlaybackRuntime::set(state.currentSourceTime, sourceTime);
    PlaybackRuntime::set(state.currentTime, state.editedTimeFromSource(sourceTime));
}

// The animated parts of the preview at source time s.
void updateAnimatedPreview(EditorState& state, double sourceTime)
{
    state.updatePreviewZoom(sourceTime);
    state.updatePreviewCursor(sourceTime);
    state.updatePreviewCameraTransform(sourceTime);
}

void pauseCameraPlayers(PlaybackServices& services, const EditorState& state)
{
    for (const auto& track : state.cameras())
        if (track.player)
            services.pausePlayer(track.player.get());
}

void rateCameraPlayers(PlaybackServices& services, const EditorState& state, double rate)
{
    for (const auto& track : state.cameras())
        if (track.player)
            services.setPlayerRate(track.player.get(), rate);
}

} // namespace

std::shared_ptr<PreviewPlayback> PreviewPlayback::attach(const std::shared_ptr<EditorState>& state, Options options)
{
    auto playback = create(state, std::move(options));
    state->setPlaybackServices(playback);
    return playback;
}

std::shared_ptr<PreviewPlayback> PreviewPlayback::create(const std::shared_ptr<EditorState>& state, Options options)
{
    return std::make_shared<PreviewPlayback>(Passkey{}, state, std::move(options));
}

PreviewPlayback::PreviewPlayback(Passkey, std::weak_ptr<EditorState> state, Options options)
    : PlayerPlaybackServices(options.mixer), m_state(std::move(state)), m_options(std::move(options))
{
}

PreviewPlayback::~PreviewPlayback()
{
    for (const auto& file : m_retiredFiles)
        removeWithoutFollowing(file);
}

// The sound runs a little ahead of the tick that seeks over a cut, and the picture plays on into
// it: what lies under a cut is never heard nor seen, and where the recording dropped the frames
// around a cut's end the picture after the cut is the one the export shows.
void PreviewPlayback::giveCuts(const EditorState& state, Player& player)
{
    player.setCutRanges(FrameCuts(state.cutRegions()));
}

void PreviewPlayback::refreshSoundGain(EditorState& state)
{
    if (!m_options.exportSoundGain)
        return;
    std::weak_ptr<PreviewPlayback> weak = weak_from_this();
    m_soundGain = m_options.exportSoundGain(state, [weak] {
        if (auto self = weak.lock())
            if (auto shown = self->m_state.lock(); shown && !shown->isTornDown())
                self->refreshSoundGain(*shown);
    });
    // The preview player gives it to the whole mix, added clips and effects too, as the export
    // lowers its whole sound.
    const auto player = state.player();
    if (player)
        player->setSoundGainCurve(m_soundGain);
    m_soundGainPlayer = player;
}

bool PreviewPlayback::playsAtExportGain() const
{
    const auto state = m_state.lock();
    return state && m_soundGain && state->player() && m_soundGainPlayer.lock() == state->player();
}

double PreviewPlayback::playableRate(double rate)
{
    if (!std::isfinite(rate) || rate <= 0)
        return 0;
    return std::clamp(rate, Player::minimumRate, Player::maximumRate);
}

double PreviewPlayback::segmentFactor(const EditorState& state, double sourceTime)
{
    for (const auto& span : state.timeRateSpans())
        if (span.rate > 0 && span.start <= sourceTime && sourceTime < span.end)
            return span.rate;
    return 1.0;
}

bool PreviewPlayback::isReady() const
{
    const auto state = m_state.lock();
    return state && !state->isTornDown() && playerReady(state->player());
}

// ---- Readiness ------------------------------------------------------------------------------------

void PreviewPlayback::handlePlayerItemStatus(const std::shared_ptr<Player>& item, PlayerStatus status, bool wasPlaying)
{
    auto state = m_state.lock();
    // A closed editor takes nothing more, and a player that was replaced meanwhile is not ours.
    if (!state || state->isTornDown() || state->player() != item)
        return;
    if (status == PlayerStatus::failed) {
        state->setStatusObserver(nullptr);
        return;
    }
    if (status != PlayerStatus::readyToPlay)
        return;

    setupTimeObserver();
    giveCuts(*state, *item);
    refreshSoundGain(*state);
    seek(std::min(state->currentTime(), state->editedDuration()));
    if (wasPlaying || state->autoPlayOnReady()) {
        const double s = state->sourceTimeOutsideCuts(state->sourceTimeFromEdited(state->currentTime()));
        item->seek(s);
        publishPlayhead(*state, s);
        syncCameraPlayers(*state, state->currentSourceTime(), true, false);
        syncAudioClipPlayers(*state, state->currentSourceTime(), true, false);
        item->setRate(state->speed());
        rateCameraPlayers(*this, *state, state->speed());
        PlaybackRuntime::set(state->isPlaying, true);
        state->startPreviewDisplayLink();
    }
    PlaybackRuntime::set(state->autoPlayOnReady, false);
    if (auto observer = state->statusObserver())
        observer->remove();
    state->setStatusObserver(nullptr);
}

void PreviewPlayback::setupTimeObserver()
{
    auto state = m_state.lock();
    if (!state || !state->player())
        return;
    std::weak_ptr<PreviewPlayback> weak = weak_from_this();
    auto observation = state->player()->addPeriodicTimeObserver(tickInterval, [weak, from = std::weak_ptr<Player>(state->player())](double time) {
        postToMainThread(weak, [time, from](PreviewPlayback& self) {
            // A report still queued from a player a rebuild has since replaced is of its playhead,
            // not this one's: it would undo a seek made meanwhile.
            const auto current = self.m_state.lock();
            if (current && from.lock() == current->player())
                self.playbackTick(time);
        });
    });
    state->setTimeObserver(std::make_shared<PlayerObserverToken>(std::move(observation)));
    setupPreviewDisplayLink();
}

// ---- Playback clock -------------------------------------------------------------------------------

void PreviewPlayback::setSoundEffectPlayheads(EditorState& state, double sourceTime)
{
    // A jump: sounds started ahead of the old playhead would land where nothing is heard of them.
    for (const auto& player : {state.clickSoundPlayer(), state.keyboardSoundPlayer(), state.zoomSoundPlayer()}) {
        player->cancelScheduled();
        player->lastSourceTime = sourceTime;
    }
}

std::optional<std::pair<double, double>> PreviewPlayback::loopRange(const EditorState& state) const
{
    if (const auto marked = state.markedRange())
        return marked;
    if (state.editedDuration() > 0)
        return std::make_pair(0.0, state.editedDuration());
    return std::nullopt;
}

void PreviewPlayback::holdPlayhead(const EditorState& state, double sourceTime)
{
    if (state.isPlaying() || !state.player())
        m_heldPlayhead.reset();
    else
        m_heldPlayhead = HeldPlayhead{state.player(), sourceTime};
}

void PreviewPlayback::seekPlayerExactly(Player* player, double seconds)
{
    if (auto state = m_state.lock(); state && player && player == state->player().get()) {
        giveCuts(*state, *player); // a cut just made moves the playhead
        holdPlayhead(*state, seconds);
    }
    PlayerPlaybackServices::seekPlayerExactly(player, seconds);
}

void PreviewPlayback::wrapLoop(EditorState& state, double editedStart)
{
    m_heldPlayhead.reset();
    const double s = state.sourceTimeOutsideCuts(state.sourceTimeFromEdited(editedStart));
    const auto player = state.player();
    if (player) {
        giveCuts(state, *player);
        player->seek(s);
    }
    syncCameraPlayers(state, s, true, false);
    syncAudioClipPlayers(state, s, true, false);
    publishPlayhead(state, s);
    setSoundEffectPlayheads(state, s);
    if (player)
        player->setRate(playableRate(state.speed() * segmentFactor(state, s)));
    rateCameraPlayers(*this, state, state.speed());
}

void PreviewPlayback::playbackTick(double playerTime)
{
    auto state = m_state.lock();
    if (!state || state->isTornDown() || state->isSkimming() || !std::isfinite(playerTime))
        return;
    const auto player = state->player();
    if (state->isPlaying() || (m_heldPlayhead && m_heldPlayhead->player.lock() != player))
        m_heldPlayhead.reset();
    const double s = m_heldPlayhead ? m_heldPlayhead->sourceTime : state->sourceTimeOutsideCuts(playerTime);
    // Within a hair of a cut's start the player is about to step over the cut itself.
    const bool enteringCut = state->sourceTimeOutsideCuts(playerTime - 0.0005) < s;
    if (!m_heldPlayhead && playerTime + 0.0005 < s && !enteringCut) {
        if (player) {
            giveCuts(*state, *player); // a cut made while playing
            player->seek(s);
            if (state->isPlaying())
                player->setRate(playableRate(state->speed()));
        }
        setSoundEffectPlayheads(*state, s);
    }
    if (m_lastTickSource && state->isPlaying()) {
        // The player stepped over a cut since the last tick: the sound effects go on from its end,
        // nothing inside it sounds.
        for (const auto& [start, end] : state->cutRegions())
            if (*m_lastTickSource <= start && end <= s + 0.0005)
                for (const auto& effects : {state->clickSoundPlayer(), state->keyboardSoundPlayer(), state->zoomSoundPlayer()})
                    effects->lastSourceTime = std::max(effects->lastSourceTime, end);
    }
    m_lastTickSource = s;
    publishPlayhead(*state, s);
    syncCameraPlayers(*state, s, false, true);
    syncAudioClipPlayers(*state, s, false, true);

    if (state->isPlaying() && player) {
        giveCuts(*state, *player);
        const double target = playableRate(state->speed() * segmentFactor(*state, s));
        if (std::abs(player->rate() - target) > 0.01)
            player->setRate(target);
    }

    const double edited = state->editedDuration();
    if (state->isPlaying() && state->loopPlayback()) {
        // Looping plays the marked range, or the whole edit, again and again.
        if (const auto range = loopRange(*state); range && state->currentTime() >= range->second - 0.0005)
            wrapLoop(*state, range->first);
    } else if (edited > 0 && state->currentTime() >= edited && state->isPlaying()) {
        PlaybackRuntime::set(state->isPlaying, false);
        if (player)
            player->pause();
        pauseCameraPlayers(*this, *state);
        pauseAllAudioClipPlayers();
    }
    if (m_options.soundEffects.playLive)
        m_options.soundEffects.playLive(*state, state->currentSourceTime());
}

std::shared_ptr<PlaybackObserver> PreviewPlayback::observePlayedToEnd(Player* player, std::function<void()> handler)
{
    // The end of the item is where looping without marks starts over; with marks the loop starts
    // over at In, which the tick and this observer both see to.
    std::weak_ptr<PreviewPlayback> weak = weak_from_this();
    auto wrapped = [weak, handler = std::move(handler)]() {
        auto self = weak.lock();
        auto state = self ? self->m_state.lock() : nullptr;
        if (!state || state->isTornDown())
            return;
        if (const auto marked = state->markedRange(); marked && state->loopPlayback()) {
            postToMainThread(weak, [start = marked->first](PreviewPlayback& playback) {
                if (auto model = playback.m_state.lock(); model && !model->isTornDown() && model->loopPlayback())
                    playback.wrapLoop(*model, start);
            });
            return;
        }
        handler();
    };
    return PlayerPlaybackServices::observePlayedToEnd(player, std::move(wrapped));
}

// ---- Frame clock ----------------------------------------------------------------------------------

void PreviewPlayback::setupPreviewDisplayLink()
{
    auto state = m_state.lock();
    if (!state)
        return;
    state->stopPreviewDisplayLink();
    if (state->isTornDown())
        return;
    std::weak_ptr<PreviewPlayback> weak = weak_from_this();
    auto frame = [weak]() {
        if (auto self = weak.lock())
            self->previewFrameTick();
    };
    auto link = m_options.makeDisplayLink ? m_options.makeDisplayLink(frame) : std::make_shared<TimerDisplayLink>(frame);
    if (!link)
        return;
    link->start();
    state->setPreviewDisplayLink(std::move(link), true);
}

void PreviewPlayback::pausePreviewDisplayLink()
{
    if (auto state = m_state.lock())
        state->pausePreviewDisplayLink();
}

void PreviewPlayback::previewFrameTick()
{
    auto state = m_state.lock();
    if (!state || state->isTornDown() || !state->player())
        return;
    // Each move of a skim draws its own time; between moves, with the pointer at rest on the
    // timeline, the clock has nothing to do and stops until the next one starts it.
    if (state->isSkimming()) {
        state->pausePreviewDisplayLink();
        return;
    }
    const double t = state->player()->currentTime();
    if (!std::isfinite(t))
        return;
    const double s = state->sourceTimeOutsideCuts(t);
    const std::pair before{state->previewClickProgress(), state->previewCursorClickScale()};
    updateAnimatedPreview(*state, s);
    // The ring and the press follow the playhead: paused, they stand still part-way through.
    m_clickEffectsMoved = before != std::pair{state->previewClickProgress(), state->previewCursorClickScale()};
    if (previewMotionSettled())
        pausePreviewDisplayLink();
}

bool PreviewPlayback::previewMotionSettled() const
{
    const auto state = m_state.lock();
    if (!state)
        return true;
    if (state->isPlaying() || state->isSkimming())
        return false;
    const PreviewCameraState& spring = state->previewSpring();
    if (std::abs(spring.camVX) > 0.001 || std::abs(spring.camVY) > 0.001 || std::abs(spring.camZoomV) > 0.001)
        return false;
    if (!m_clickEffectsMoved)
        return true;
    if ((state->cursorHighlight() || state->clickAnimation()) && state->previewClickProgress() > 0 && state->previewClickProgress() < 1)
        return false;
    if (state->cursorPressEffect() && std::abs(state->previewCursorClickScale() - 1) > 0.001)
        return false;
    return true;
}

// ---- Transport ------------------------------------------------------------------------------------

void PreviewPlayback::seek(double editedTime)
{
    auto state = m_state.lock();
    if (!state || state->isTornDown())
        return;
    double t = std::min(editedTime, state->editedDuration());
    if (!(t >= 0))
        t = 0;
    const double s = state->sourceTimeOutsideCuts(state->sourceTimeFromEdited(t));
    if (!playerReady(state->player())) {
        // A player still loading (a rebuild after an edit or an undo) takes the playhead where it
        // was sent once it is ready, so a seek meanwhile (End, a click on the ruler) is not lost.
        if (state->player() && state->player()->status() == PlayerStatus::unknown)
            publishPlayhead(*state, s);
        return;
    }
    giveCuts(*state, *state->player());
    refreshSoundGain(*state);
    const auto together = state->isPlaying() ? startTogether(*state->player()) : nullptr;
    state->player()->seek(s);
    holdPlayhead(*state, s);
    syncCameraPlayers(*state, s, true, true);
    syncAudioClipPlayers(*state, s, true, true);
    publishPlayhead(*state, s);
    state->resetPreviewZoomMotion();
    updateAnimatedPreview(*state, s);
    setSoundEffectPlayheads(*state, s);
    state->startPreviewDisplayLink();
}

std::shared_ptr<void> PreviewPlayback::startTogether(Player& player)
{
    auto start = std::make_shared<SharedStart>();
    player.startTogether(start);
    m_startingTogether = start;
    std::weak_ptr<PreviewPlayback> weak = weak_from_this();
    return std::shared_ptr<void>(nullptr, [weak, start](void*) {
        start->seal();
        if (auto self = weak.lock(); self && self->m_startingTogether == start)
            self->m_startingTogether.reset();
    });
}

void PreviewPlayback::togglePlayback()
{
    auto state = m_state.lock();
    if (!state || state->isTornDown() || !playerReady(state->player()))
        return;
    const auto player = state->player();
    std::shared_ptr<void> together;
    if (state->isPlaying()) {
        player->pause();
        pauseCameraPlayers(*this, *state);
    } else {
        together = startTogether(*player);
        giveCuts(*state, *player);
        refreshSoundGain(*state);
        if (state->currentTime() >= state->editedDuration() - 0.1) {
            player->seek(0, 0, 0);
            publishPlayhead(*state, 0);
        } else {
            const double s = state->sourceTimeOutsideCuts(state->sourceTimeFromEdited(state->currentTime()));
            player->seek(s);
            publishPlayhead(*state, s);
        }
        syncCameraPlayers(*state, state->currentSourceTime(), true, false);
        player->setRate(playableRate(state->speed()));
        rateCameraPlayers(*this, *state, state->speed());
    }
    PlaybackRuntime::set(state->isPlaying, !state->isPlaying());
    m_heldPlayhead.reset();
    syncAudioClipPlayers(*state, state->currentSourceTime(), true, true);
    state->startPreviewDisplayLink();
}

void PreviewPlayback::beginSkimming()
{
    auto state = m_state.lock();
    if (!state || state->isTornDown() || state->isSkimming())
        return;
    PlaybackRuntime::set(state->isSkimming, true);
    PlaybackRuntime::set(state->preSkimTime, state->currentTime());
    if (state->isPlaying()) {
        if (state->player())
            state->player()->pause();
        pauseCameraPlayers(*this, *state);
        pauseAllAudioClipPlayers();
    }
    state->startPreviewDisplayLink();
}

void PreviewPlayback::skim(double editedTime)
{
    auto state = m_state.lock();
    if (!state || state->isTornDown() || !state->isSkimming() || !playerReady(state->player()))
        return;
    double t = std::min(editedTime, state->editedDuration());
    if (!(t >= 0))
        t = 0;
    const double s = state->sourceTimeOutsideCuts(state->sourceTimeFromEdited(t));
    giveCuts(*state, *state->player());
    state->player()->seek(s, 0.1, 0.1);
    m_heldPlayhead.reset();
    syncCameraPlayers(*state, s, true, true);
    syncAudioClipPlayers(*state, s, true, false);
    publishPlayhead(*state, s);
    updateAnimatedPreview(*state, s);
    setSoundEffectPlayheads(*state, s);
    state->startPreviewDisplayLink();
}

void PreviewPlayback::endSkimming()
{
    auto state = m_state.lock();
    if (!state || !state->isSkimming())
        return;
    PlaybackRuntime::set(state->isSkimming, false);
    seek(state->preSkimTime());
    if (state->isPlaying() && !state->isTornDown()) {
        if (state->player())
            state->player()->setRate(playableRate(state->speed()));
        rateCameraPlayers(*this, *state, state->speed());
    }
}

void PreviewPlayback::reloadSoundEffectPlayers(EditorState& state)
{
    if (m_options.soundEffects.reload)
        m_options.soundEffects.reload(state);
}

ExportConfig PreviewPlayback::makeExportConfig(const AppSettings& settings) const
{
    const auto state = m_state.lock();
    if (!state)
        return {};
    std::vector<ExportAudioTrack> events;
    if (m_options.soundEffects.makeEvents)
        events = m_options.soundEffects.makeEvents(*state);
    return kelvara::makeExportConfig(*state, settings, std::move(events));
}

} // namespace kelvara
