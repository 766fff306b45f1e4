#include "editor/EditorState.h"

#include "editor/EditorRuntime.h"
#include "core/MainThread.h"
#include "core/Numbers.h"
#include "model/ClipTrackLength.h"
#include "platform/system/UserDefaults.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

const QString phonesKey = QStringLiteral("sensitiveDetect.phones");
const QString keywordsKey = QStringLiteral("sensitiveDetect.keywords");

std::vector<CameraTrack> defaultCameraTracks()
{
    CameraTrack primary;
    CameraTrack secondary;
    secondary.enabled = false;
    secondary.position = WebcamPosition::bottomRight;
    return {primary, secondary};
}

bool sameSpeeds(const std::vector<SpeedRange>& cached, const std::vector<SpeedSegment>& current)
{
    if (cached.size() != current.size())
        return false;
    for (std::size_t i = 0; i < cached.size(); ++i) {
        const auto& a = cached[i];
        const auto& b = current[i];
        // Bitwise-style comparison so a NaN speed does not force a rebuild on every call.
        auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
        if (!same(a.start, b.startTime) || !same(a.end, b.endTime) || !same(a.speed, b.speed))
            return false;
    }
    return true;
}

bool sameCuts(const std::vector<CutPair>& a, const std::vector<CutPair>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
        if (!same(a[i].first, b[i].first) || !same(a[i].second, b[i].second))
            return false;
    }
    return true;
}

} // namespace

std::size_t EnhanceCacheKeyHash::operator()(const EnhanceCacheKey& key) const
{
    std::size_t h = qHash(key.sourceURL);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<int>{}(key.micTrackIndex));
    mix(key.settings.noiseReduction ? 1 : 0);
    mix(key.settings.voiceClarity ? 1 : 0);
    mix(key.settings.voiceIsolationApplied ? 1 : 0);
    return h;
}

std::shared_ptr<EditorState> EditorState::create()
{
    // Background work may drop the last reference on a worker thread; the model is main-thread
    // state, so its destruction is handed back there. An observer that drops it is still inside
    // the model's notification, so the model goes only once that is over. A quit before that turn
    // deletes it too.
    return std::shared_ptr<EditorState>(new EditorState(Passkey{}), [](EditorState* state) {
        if (QCoreApplication::instance() && (!isMainThread() || isNotifying()))
            releaseOnMainThread([state]() { delete state; });
        else
            delete state;
    });
}

EditorState::EditorState(Passkey)
    : m_runtime(std::make_unique<EditorRuntime>())
    , m_undoHistory(std::make_unique<UndoHistory<UndoSnapshot>>())
{
    cameras.setSilently(defaultCameraTracks());
    auto& defaults = UserDefaults::standard();
    sensitiveDetectPhones.setSilently(defaults.boolValue(phonesKey));
    sensitiveDetectKeywords.setSilently(defaults.string(keywordsKey).value_or(QString()));
    installAfterChangeSteps();
}

EditorState::~EditorState() = default;

void EditorState::installAfterChangeSteps()
{
    previewVolume.setAfterChange(AfterChange::everyAssignment, [this](const double&) { applyPreviewVolume(); });
    speed.setAfterChange(AfterChange::everyAssignment, [this](const double&) { applySpeed(); });
    // The clip track is the edit's source time: its length follows every change of the clips at
    // once, so the timeline, the time map and the export measure the same track even before the
    // preview's composition is rebuilt. Without clips the recording's own length stands.
    videoClips.setAfterChange(AfterChange::everyAssignment, [this](const std::vector<VideoClip>&) {
        if (!videoClips().empty())
            duration = clipTrackSeconds(videoClips());
    });

    auto reloadSounds = [this](const auto&) { scheduleSoundEffectReload(); };
    clickSoundEnabled.setAfterChange(AfterChange::everyAssignment, reloadSounds);
    clickSoundID.setAfterChange(AfterChange::everyAssignment, reloadSounds);
    clickSoundVolume.setAfterChange(AfterChange::everyAssignment, reloadSounds);
    keyboardSoundEnabled.setAfterChange(AfterChange::everyAssignment, reloadSounds);
    keyboardSoundKitID.setAfterChange(AfterChange::everyAssignment, reloadSounds);
    keyboardSoundVolume.setAfterChange(AfterChange::everyAssignment, reloadSounds);
    zoomSoundEnabled.setAfterChange(AfterChange::everyAssignment, reloadSounds);
    zoomSoundID.setAfterChange(AfterChange::everyAssignment, reloadSounds);
    zoomSoundVolume.setAfterChange(AfterChange::everyAssignment, reloadSounds);

    autoAudioEnhance.setAfterChange(AfterChange::whenChanged, [this](const bool&) {
        if (autoAudioEnhance()) {
            noiseReduction.set(true);
            volumeNormalization.set(true);
            voiceClarity.set(true);
        }
        scheduleAudioEnhanceRebuild();
    });
    auto enhanceRebuild = [this](const bool&) { scheduleAudioEnhanceRebuild(); };
    noiseReduction.setAfterChange(AfterChange::whenChanged, enhanceRebuild);
    volumeNormalization.setAfterChange(AfterChange::whenChanged, enhanceRebuild);
    voiceClarity.setAfterChange(AfterChange::whenChanged, enhanceRebuild);

    auto compositionRebuild = [this](const std::optional<int>&) { scheduleCompositionRebuild(); };
    sourceSystemAudioTrackIndex.setAfterChange(AfterChange::whenChanged, compositionRebuild);
    sourceMicrophoneTrackIndex.setAfterChange(AfterChange::whenChanged, compositionRebuild);

    // The zoom camera is worked out along the whole edit: anything it follows starts it afresh.
    const auto dropZoomPath = [this] { m_zoomPath.reset(); };
    m_zoomPathInputs += zoomRegions.observe(dropZoomPath);
    m_zoomPathInputs += zoomAnimated.observe(dropZoomPath);
    m_zoomPathInputs += glideEnabled.observe(dropZoomPath);
    m_zoomPathInputs += glideSpeed.observe(dropZoomPath);
    m_zoomPathInputs += cutRegions.observe(dropZoomPath);
    m_zoomPathInputs += speedSegments.observe(dropZoomPath);
    m_zoomPathInputs += duration.observe(dropZoomPath);
    m_zoomPathInputs += videoClips.observe(dropZoomPath);
    m_zoomPathInputs += recordingURL.observe(dropZoomPath);
    m_zoomPathInputs += cursorEvents.observe(dropZoomPath);
    m_zoomPathInputs += bakedCursorMotion.observe(dropZoomPath);
    m_zoomPathInputs += cursorSmoothing.observe(dropZoomPath);
    m_zoomPathInputs += screenWidth.observe(dropZoomPath);
    m_zoomPathInputs += screenHeight.observe(dropZoomPath);

    sensitiveDetectPhones.setAfterChange(AfterChange::everyAssignment, [this](const bool&) {
        UserDefaults::standard().setBool(phonesKey, sensitiveDetectPhones());
    });
    sensitiveDetectKeywords.setAfterChange(AfterChange::everyAssignment, [this](const QString&) {
        UserDefaults::standard().setString(keywordsKey, sensitiveDetectKeywords());
    });
}

// ---- The first camera slot ------------------------------------------------------------------------

#define KELVARA_WEBCAM_FORWARDER(Type, Getter, field) \
    Type EditorState::Getter() const { return firstCameraSlot().field; }

KELVARA_WEBCAM_FORWARDER(std::optional<QUrl>, webcamURL, url)
KELVARA_WEBCAM_FORWARDER(bool, webcamEnabled, enabled)
KELVARA_WEBCAM_FORWARDER(WebcamPosition, webcamPosition, position)
KELVARA_WEBCAM_FORWARDER(double, webcamSize, size)
KELVARA_WEBCAM_FORWARDER(double, webcamRoundness, roundness)
KELVARA_WEBCAM_FORWARDER(WebcamAspect, webcamAspect, aspect)
KELVARA_WEBCAM_FORWARDER(bool, webcamMirror, mirror)
KELVARA_WEBCAM_FORWARDER(bool, webcamBackgroundRemoval, backgroundRemoval)
KELVARA_WEBCAM_FORWARDER(double, webcamOpacity, opacity)
KELVARA_WEBCAM_FORWARDER(double, webcamBorderWidth, borderWidth)
KELVARA_WEBCAM_FORWARDER(double, webcamBorderOpacity, borderOpacity)
KELVARA_WEBCAM_FORWARDER(QColor, webcamBorderColor, borderColor)
KELVARA_WEBCAM_FORWARDER(bool, webcamBorderBeamEnabled, borderBeamEnabled)
KELVARA_WEBCAM_FORWARDER(double, webcamBorderBeamSpeed, borderBeamSpeed)
KELVARA_WEBCAM_FORWARDER(QColor, webcamBorderBeamColor, borderBeamColor)
KELVARA_WEBCAM_FORWARDER(bool, webcamShadow, shadow)
KELVARA_WEBCAM_FORWARDER(double, webcamShadowRadius, shadowRadius)
KELVARA_WEBCAM_FORWARDER(double, webcamShadowOpacity, shadowOpacity)
KELVARA_WEBCAM_FORWARDER(double, webcamShadowYOffset, shadowYOffset)
#undef KELVARA_WEBCAM_FORWARDER

template <typename T>
void EditorState::setSlotField(int slot, T CameraTrack::*field, T value)
{
    if (slot < 0 || std::size_t(slot) >= cameras().size())
        return;
    cameras.modify([&](std::vector<CameraTrack>& tracks) { tracks[std::size_t(slot)].*field = std::move(value); });
}

void EditorState::setCameraLook(int slot, bool CameraTrack::*field, bool value)
{
    setSlotField(slot, field, value);
}

void EditorState::setCameraLook(int slot, double CameraTrack::*field, double value)
{
    // The movie's offset is a fact of the recording, not a look.
    if (field == &CameraTrack::startOffset)
        return;
    setSlotField(slot, field, value);
}

void EditorState::setCameraLook(int slot, QColor CameraTrack::*field, QColor value)
{
    setSlotField(slot, field, value);
}

void EditorState::setCameraLook(int slot, WebcamPosition CameraTrack::*field, WebcamPosition value)
{
    setSlotField(slot, field, value);
}

void EditorState::setCameraLook(int slot, WebcamAspect CameraTrack::*field, WebcamAspect value)
{
    setSlotField(slot, field, value);
}

std::optional<double> EditorState::keptSettingValue(const void* setting, double value) const
{
    if (!std::isfinite(value))
        return std::nullopt;
    if (setting == &systemAudioVolume || setting == &micVolume || setting == &previewVolume)
        return std::clamp(value, 0.0, 1.0);
    return value;
}

void EditorState::settingChanged(const void* setting)
{
    // The preview mixes the recording's own tracks at these volumes when its composition is built.
    if (setting == &systemAudioVolume || setting == &micVolume)
        scheduleCompositionRebuild();
    else if (setting == &loopPlayback)
        updateLoopObserver();
}

void EditorState::toggleAudioTrackMuted(int index)
{
    if (index >= 0 && std::size_t(index) < audioTracks().size())
        audioTracks.modify([&](std::vector<AudioTrack>& tracks) { tracks[std::size_t(index)].isMuted ^= true; });
}

void EditorState::toggleAudioTrackSoloed(int index)
{
    if (index >= 0 && std::size_t(index) < audioTracks().size())
        audioTracks.modify([&](std::vector<AudioTrack>& tracks) { tracks[std::size_t(index)].isSoloed ^= true; });
}

void EditorState::setAudioTrackVolume(int index, double volume)
{
    if (index < 0 || std::size_t(index) >= audioTracks().size() || !std::isfinite(volume))
        return;
    audioTracks.modify([&](std::vector<AudioTrack>& tracks) { tracks[std::size_t(index)].volume = std::clamp(volume, 0.0, 1.0); });
}

void EditorState::removeAudioTrack(int index)
{
    if (index >= 0 && std::size_t(index) < audioTracks().size())
        audioTracks.modify([&](std::vector<AudioTrack>& tracks) { tracks.erase(tracks.begin() + index); });
}

void EditorState::openMedia(QUrl recording, std::optional<QUrl> folder, QSizeF screenSize)
{
    recordingURL = std::optional<QUrl>(std::move(recording));
    projectFolder = std::move(folder);
    screenWidth = screenSize.width();
    screenHeight = screenSize.height();
}

void EditorState::moveToProjectFolder(QUrl folder, const std::function<QUrl(const QUrl&)>& move)
{
    projectFolder = std::optional<QUrl>(std::move(folder));
    moveMediaURLs(move);
}

void EditorState::reportMediaLoadError(QString message)
{
    mediaLoadError = std::optional<QString>(std::move(message));
}

void EditorState::shareVideoProcessor(std::shared_ptr<VideoProcessor> processor)
{
    if (!videoProcessor())
        videoProcessor = std::move(processor);
}

void EditorState::showPanel(EditorPanel panel)
{
    activePanel = panel;
}

void EditorState::setTimelineScale(double scale)
{
    timelineScale = std::isfinite(scale) ? std::clamp(scale, minimumTimelineScale, maximumTimelineScale) : minimumTimelineScale;
}

void EditorState::stepTimelineScale(int steps)
{
    setTimelineScale(timelineScale() + 0.25 * steps);
}

bool EditorState::beginExport()
{
    if (isExporting())
        return false;
    isExporting = true;
    exportProgress = 0.0;
    return true;
}

void EditorState::reportExportProgress(double progress)
{
    exportProgress = progress;
}

void EditorState::endExport(bool finished)
{
    isExporting = false;
    if (finished)
        exportProgress = 1.0;
}

bool EditorState::beginSensitiveScan()
{
    if (isDetectingSensitiveText())
        return false;
    isDetectingSensitiveText = true;
    sensitiveDetectProgress = 0;
    lastSensitiveDetectCount = std::nullopt;
    sensitiveDetectError = std::nullopt;
    lastSensitiveDetectSkippedPhones = false;
    return true;
}

void EditorState::reportSensitiveScanProgress(double progress)
{
    sensitiveDetectProgress = progress;
}

void EditorState::recordSensitiveScanFindings(int added, bool skippedPhones)
{
    lastSensitiveDetectSkippedPhones = skippedPhones;
    lastSensitiveDetectCount = added;
}

void EditorState::endSensitiveScan(std::optional<QString> error)
{
    if (error) {
        lastSensitiveDetectCount = std::nullopt;
        sensitiveDetectError = std::move(error);
    }
    isDetectingSensitiveText = false;
}

void EditorState::setRecordedAudioTracks(std::optional<int> systemAudio, std::optional<int> microphone)
{
    sourceSystemAudioTrackIndex = systemAudio;
    sourceMicrophoneTrackIndex = microphone;
}

void EditorState::removeRecordedSystemAudio()
{
    if (!sourceSystemAudioTrackIndex())
        return;
    pushUndoForEdit();
    sourceSystemAudioTrackIndex = std::nullopt; // its change rebuilds the preview
}

void EditorState::removeRecordedMicrophone()
{
    if (!sourceMicrophoneTrackIndex())
        return;
    pushUndoForEdit();
    sourceMicrophoneTrackIndex = std::nullopt;
}

std::optional<int> EditorState::selectedWebcamFullscreenIndex() const
{
    return firstCameraSlot().selectedFullscreenIndex;
}

const CameraTrack& EditorState::firstCameraSlot() const
{
    // A project may come without camera slots: it reads as one untouched slot.
    static const CameraTrack none;
    return cameras().empty() ? none : cameras()[0];
}

const std::vector<WebcamFullscreenRegion>& EditorState::webcamFullscreenRegions() const
{
    return firstCameraSlot().fullscreenRegions;
}

// ---- Neighbours ------------------------------------------------------------------------------------

void EditorState::setPlaybackServices(std::shared_ptr<PlaybackServices> services)
{
    m_services = std::move(services);
}

void EditorState::setLastSettingsSaver(std::function<void(EditorState&)> saver)
{
    m_lastSettingsSaver = std::move(saver);
}

const std::shared_ptr<PlaybackObserver>& EditorState::timeObserver() const
{
    return m_runtime->timeObserver;
}

void EditorState::setTimeObserver(std::shared_ptr<PlaybackObserver> observer)
{
    m_runtime->timeObserver = std::move(observer);
}

const std::shared_ptr<PlaybackObserver>& EditorState::statusObserver() const
{
    return m_runtime->statusObserver;
}

void EditorState::setStatusObserver(std::shared_ptr<PlaybackObserver> observer)
{
    m_runtime->statusObserver = std::move(observer);
}

const std::shared_ptr<PlaybackObserver>& EditorState::loopObserver() const
{
    return m_runtime->loopObserver;
}

void EditorState::setLoopObserverForTesting(std::shared_ptr<PlaybackObserver> observer)
{
    m_runtime->loopObserver = std::move(observer);
}

const std::shared_ptr<PreviewDisplayLink>& EditorState::previewDisplayLink() const
{
    return m_runtime->previewDisplayLink;
}

bool EditorState::previewDisplayLinkRunning() const
{
    return m_runtime->previewDisplayLinkRunning;
}

void EditorState::setPreviewDisplayLink(std::shared_ptr<PreviewDisplayLink> link, bool running)
{
    m_runtime->previewDisplayLink = std::move(link);
    m_runtime->previewDisplayLinkRunning = running;
}

const std::shared_ptr<QTimer>& EditorState::audioEnhanceRebuildTimer() const
{
    return m_runtime->audioEnhanceRebuildTimer;
}

const std::shared_ptr<QTimer>& EditorState::autosaveTimer() const
{
    return m_runtime->autosaveTimer;
}

void EditorState::setAutosaveTimer(std::shared_ptr<QTimer> timer)
{
    m_runtime->autosaveTimer = std::move(timer);
}

const std::shared_ptr<TaskHandle>& EditorState::sensitiveDetectTask() const
{
    return m_runtime->sensitiveDetectTask;
}

void EditorState::setSensitiveDetectTask(std::shared_ptr<TaskHandle> task)
{
    m_runtime->sensitiveDetectTask = std::move(task);
}

const EditorState::EnhancedMicCache& EditorState::enhancedMicCache() const
{
    return m_runtime->enhancedMicCache;
}

const std::vector<EnhanceCacheKey>& EditorState::enhancedMicCacheInsertionOrder() const
{
    return m_runtime->enhancedMicCacheInsertionOrder;
}

void EditorState::setEnhancedMicCache(EnhancedMicCache cache, std::vector<EnhanceCacheKey> insertionOrder)
{
    m_runtime->enhancedMicCache = std::move(cache);
    m_runtime->enhancedMicCacheInsertionOrder = std::move(insertionOrder);
}

std::map<QUuid, std::shared_ptr<AudioClipPreviewPlayer>>& EditorState::audioClipPlayers()
{
    return m_runtime->audioClipPlayers;
}

const std::shared_ptr<SoundEventPlayer>& EditorState::clickSoundPlayer() const
{
    return m_runtime->clickSoundPlayer;
}

const std::shared_ptr<SoundEventPlayer>& EditorState::keyboardSoundPlayer() const
{
    return m_runtime->keyboardSoundPlayer;
}

const std::shared_ptr<SoundEventPlayer>& EditorState::zoomSoundPlayer() const
{
    return m_runtime->zoomSoundPlayer;
}

// ---- Source and edited time ------------------------------------------------------------------------

const TimeMap& EditorState::timeMap() const
{
    auto& cache = m_timeMapCache;
    const auto& segments = speedSegments();
    if (!cache.valid || cache.duration != duration() || !sameCuts(cache.cuts, cutRegions()) ||
        !sameSpeeds(cache.speeds, segments)) {
        cache.duration = duration();
        cache.cuts = cutRegions();
        cache.speeds.clear();
        cache.speeds.reserve(segments.size());
        for (const auto& segment : segments)
            cache.speeds.push_back({segment.startTime, segment.endTime, segment.speed});
        cache.map = TimeMap(cache.duration, cache.cuts, cache.speeds);
        cache.valid = true;
    }
    return cache.map;
}

double EditorState::editedDuration() const { return timeMap().editedDuration(); }
double EditorState::speedSavings() const { return timeMap().speedSavings(); }
double EditorState::editedTimeFromSource(double t) const { return timeMap().editedTimeFromSource(t); }
double EditorState::sourceTimeFromEdited(double e) const { return timeMap().sourceTimeFromEdited(e); }
double EditorState::sourceTimeOutsideCuts(double t) const { return timeMap().sourceTimeOutsideCuts(t); }
std::vector<TimeRateSpan> EditorState::timeRateSpans() const { return timeMap().timeRateSpans(); }

// ---- Cuts and marks --------------------------------------------------------------------------------

std::vector<CutPair> EditorState::normalizedCutRegions(std::vector<CutPair> regions) const
{
    return normalizeCutPairs(std::move(regions), duration());
}

std::optional<CutPair> EditorState::cutRange(double a, double b) const
{
    const double lo = clampToRange(std::min(a, b), duration());
    const double hi = clampToRange(std::max(a, b), duration());
    if (!(hi - lo > 0.05))
        return std::nullopt;
    return CutPair{lo, hi};
}

void EditorState::insertCut(CutPair range)
{
    auto regions = cutRegions();
    regions.push_back(range);
    cutRegions = normalizedCutRegions(std::move(regions));
    reanchorPlayhead(sourceTimeOutsideCuts(currentSourceTime()));
}

void EditorState::addCutRegion(double a, double b)
{
    const auto range = cutRange(a, b);
    if (!range)
        return;
    pushUndoForEdit();
    insertCut(*range);
}

void EditorState::clearAllCuts()
{
    if (cutRegions().empty())
        return;
    pushUndoForEdit();
    cutRegions = std::vector<CutPair>{};
    currentSourceTime = clampToRange(currentSourceTime(), duration());
    reanchorPlayhead(currentSourceTime(), false);
}

void EditorState::reanchorPlayhead(double sourceTime, bool storeSourceTime)
{
    seekPlayerExactly(sourceTime);
    if (isPlaying() && player() && m_services)
        m_services->setPlayerRate(player().get(), static_cast<float>(speed()));
    syncCameraPlayers(sourceTime, true, true);
    syncAudioClipPlayers(sourceTime, true, true);
    if (storeSourceTime)
        currentSourceTime = sourceTime;
    currentTime = editedTimeFromSource(sourceTime);
    clampMarks();
}

void EditorState::seekPlayerExactly(double sourceTime)
{
    if (player() && m_services)
        m_services->seekPlayerExactly(player().get(), sourceTime);
}

void EditorState::clampMarks()
{
    const double limit = editedDuration();
    if (markIn())
        markIn = clampToRange(*markIn(), limit);
    if (markOut())
        markOut = clampToRange(*markOut(), limit);
    if (markIn() && markOut() && *markOut() <= *markIn() + 0.0001)
        markOut = std::nullopt;
}

std::optional<std::pair<double, double>> EditorState::markedRange() const
{
    if (!markIn() || !markOut())
        return std::nullopt;
    const double limit = editedDuration();
    const double in = clampToRange(std::min(*markIn(), *markOut()), limit);
    const double out = clampToRange(std::max(*markIn(), *markOut()), limit);
    if (!(out - in > 0.05))
        return std::nullopt;
    return std::make_pair(in, out);
}

void EditorState::setMarkIn()
{
    const double now = currentTime();
    const bool clearsOut = markOut() && *markOut() <= now;
    if (markIn() == std::optional<double>(now) && !clearsOut)
        return;
    pushUndoForEdit();
    markIn = now;
    if (clearsOut)
        markOut = std::nullopt;
}

void EditorState::setMarkOut()
{
    const double now = currentTime();
    const bool clearsIn = markIn() && now <= *markIn();
    if (markOut() == std::optional<double>(now) && !clearsIn)
        return;
    pushUndoForEdit();
    markOut = now;
    if (clearsIn)
        markIn = std::nullopt;
}

void EditorState::dragMarkIn(double t)
{
    const auto out = markOut();
    markIn = out && *out - 0.05 <= t ? std::max(*out - 0.05, 0.0) : std::max(t, 0.0);
}

void EditorState::dragMarkOut(double t)
{
    const auto in = markIn();
    const double end = editedDuration();
    markOut = in && t <= *in + 0.05 ? std::min(*in + 0.05, end) : std::min(t, end);
}

void EditorState::clearMarkIn()
{
    markIn = std::nullopt;
}

void EditorState::clearMarkOut()
{
    markOut = std::nullopt;
}

void EditorState::cutMarkedRange()
{
    const auto range = markedRange();
    if (!range)
        return;
    // Cutting and clearing the marks are one step, also when the source range is too short to cut.
    const auto cut = cutRange(sourceTimeFromEdited(range->first), sourceTimeFromEdited(range->second));
    pushUndoForEdit();
    if (cut)
        insertCut(*cut);
    markIn = std::nullopt;
    markOut = std::nullopt;
}

void EditorState::clearMarks()
{
    if (!markIn() && !markOut())
        return;
    pushUndoForEdit();
    markIn = std::nullopt;
    markOut = std::nullopt;
}

// ---- Playback requests -----------------------------------------------------------------------------

void EditorState::scheduleCompositionRebuild()
{
    if (m_tornDown)
        return;
    if (m_compositionRebuildTask)
        m_compositionRebuildTask->cancel();
    ++m_compositionRebuildGeneration;
    auto task = std::make_shared<TaskHandle>();
    m_compositionRebuildTask = task;
    if (m_services)
        m_services->rebuildComposition(*this, m_compositionRebuildGeneration, task);
}

void EditorState::scheduleAudioEnhanceRebuild()
{
    if (m_tornDown)
        return;
    const bool microphoneJobDue = (noiseReduction() && !micWasCapturedWithVoiceIsolation()) || voiceClarity() ||
                                  (volumeNormalization() && sourceMicrophoneTrackIndex() && !videoClips().empty());
    if (!audioEnhanceProgress() && microphoneJobDue)
        audioEnhanceProgress = 0.01;
    if (const auto& pending = audioEnhanceRebuildTimer())
        pending->stop();
    auto timer = std::make_shared<QTimer>();
    timer->setSingleShot(true);
    timer->setInterval(500);
    std::weak_ptr<EditorState> weak = weak_from_this();
    QObject::connect(timer.get(), &QTimer::timeout, [weak]() {
        postToMainThread(weak, [](EditorState& state) {
            if (!state.m_tornDown)
                state.scheduleCompositionRebuild();
        });
    });
    m_runtime->audioEnhanceRebuildTimer = timer;
    timer->start();
}

void EditorState::syncCameraPlayers(double time, bool forceSeek, bool updatePlayback)
{
    if (m_services)
        m_services->syncCameraPlayers(*this, time, forceSeek, updatePlayback);
}

void EditorState::syncAudioClipPlayers(double time, bool forceSeek, bool updatePlayback)
{
    if (m_services)
        m_services->syncAudioClipPlayers(*this, time, forceSeek, updatePlayback);
}

void EditorState::reloadSoundEffectPlayers()
{
    if (m_services)
        m_services->reloadSoundEffectPlayers(*this);
}

void EditorState::scheduleSoundEffectReload()
{
    if (m_soundReloadPending)
        return;
    m_soundReloadPending = true;
    postToMainThread(weak_from_this(), [](EditorState& state) {
        state.m_soundReloadPending = false;
        if (!state.isTornDown())
            state.reloadSoundEffectPlayers();
    });
}

void EditorState::startPreviewDisplayLink()
{
    if (m_runtime->previewDisplayLink && !m_runtime->previewDisplayLinkRunning) {
        m_runtime->previewDisplayLink->start();
        m_runtime->previewDisplayLinkRunning = true;
    }
}

void EditorState::pausePreviewDisplayLink()
{
    if (m_runtime->previewDisplayLink && m_runtime->previewDisplayLinkRunning) {
        m_runtime->previewDisplayLink->stop();
        m_runtime->previewDisplayLinkRunning = false;
    }
}

void EditorState::stopPreviewDisplayLink()
{
    if (auto link = m_runtime->previewDisplayLink) {
        link->stop();
        m_runtime->previewDisplayLink = nullptr;
    }
    m_runtime->previewDisplayLinkRunning = false;
}

void EditorState::applySpeed()
{
    if (!isPlaying() || !m_services)
        return;
    if (player())
        m_services->setPlayerRate(player().get(), speed());
    for (const auto& track : cameras())
        if (track.player)
            m_services->setPlayerRate(track.player.get(), speed());
}

void EditorState::applyPreviewVolume()
{
    if (player() && m_services)
        m_services->setPlayerVolume(player().get(), static_cast<float>(previewVolume()));
    syncAudioClipPlayers(currentSourceTime(), false, true);
}

// ---- Timecode --------------------------------------------------------------------------------------

QString formatTimecode(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    const auto whole = static_cast<long long>(seconds);
    // The small bias keeps 1.2 s at frame 06: (1.2 − 1) × 30 is 5.99999… in binary.
    const auto frame = static_cast<long long>(std::floor((seconds - double(whole)) * 30 + 1e-6));
    const long long minutes = whole / 60;
    const long long secs = whole - 60 * minutes;
    return printfFormat("%d:%02d.%02d", minutes, secs, std::min<long long>(frame, 29));
}

} // namespace kelvara
