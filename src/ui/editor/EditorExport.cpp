#include "ui/editor/EditorExport.h"

#include "core/MainThread.h"
#include "export/ExportRender.h"
#include "platform/system/PartialFile.h"
#include "platform/system/TemporaryFolder.h"
#include "ui/editor/ExportNotice.h"
#include "playback/EnhancedMicCache.h"
#include "playback/ExportConfigBuilder.h"
#include "playback/PreviewPlayback.h"
#include "playback/sfx/EditorSoundEffects.h"
#include "playback/sfx/SoundEffectTrackRender.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDateTime>
#include <QFileInfo>

namespace kelvara {

namespace {

std::optional<QString> enabledCameraMovie(const std::vector<CameraTrack>& cameras, std::size_t index)
{
    if (index >= cameras.size() || !cameras[index].enabled || !cameras[index].url)
        return std::nullopt;
    return cameras[index].url->toLocalFile();
}

// What the microphone work gave.
struct MicrophoneDone {
    std::optional<QString> cleaned; // made now; the cache takes it over
    std::optional<float> gain;      // of the file the export plays
};

// Off the main thread: cleans and measures as `work` asks; stops early once `token` is cancelled.
MicrophoneDone doMicrophoneWork(const MicrophoneWork& work, const MicrophoneProcessing& microphone,
                                const std::shared_ptr<CancellationToken>& token)
{
    MicrophoneDone done;
    std::optional<QString> played = work.cleaned;
    if (work.clean && microphone.enhance) {
        if (const auto output = newTemporaryAudioFile(QStringLiteral("mic-enhanced"))) {
            TaskHandle task;
            MicrophoneEnhancementRequest request{work.recording, work.trackIndex, work.key.settings, *output};
            const auto cleaned = token->isCancelled() ? std::nullopt : microphone.enhance(request, {}, task);
            if (cleaned && *cleaned == *output) {
                done.cleaned = *output;
                played = *output;
            } else {
                removeWithoutFollowing(*output);
            }
        }
    }
    if (!work.measure || !microphone.loudnessGain || token->isCancelled())
        return done;
    if (played) {
        done.gain = microphone.loudnessGain(*played, PreviewPlayback::loudnessTargetLUFS);
        return done;
    }
    if (!microphone.extractForMeasurement)
        return done;
    if (const auto extractTo = newTemporaryAudioFile(QStringLiteral("mic-lufs"))) {
        const auto extracted = microphone.extractForMeasurement(work.recording, work.trackIndex, *extractTo);
        if (extracted && *extracted == *extractTo)
            done.gain = microphone.loudnessGain(*extractTo, PreviewPlayback::loudnessTargetLUFS);
        removeWithoutFollowing(*extractTo);
    }
    return done;
}

} // namespace

std::optional<MicrophoneWork> exportMicrophoneWork(const EditorState& state, const ExportJob& job)
{
    const auto track = state.sourceMicrophoneTrackIndex();
    if (!track || job.recordingPath.isEmpty())
        return std::nullopt;
    MicrophoneWork work;
    work.recording = job.recordingPath;
    work.trackIndex = *track;
    const auto key = exportMicrophoneCacheKey(state);
    if (key) {
        work.key = *key;
        work.cleaned = cachedEnhancedMicFile(state, *key);
        work.clean = !work.cleaned;
    }
    // The model's gain fits only the file it was measured on, and only once the preview's
    // clean-up has finished.
    const bool playsCleaned = key.has_value();
    work.measure = state.volumeNormalization()
                   && (state.audioEnhanceProgress().has_value()
                       || state.micLoudnessGainOfCleanedMicrophone() != playsCleaned);
    if (!work.clean && !work.measure)
        return std::nullopt;
    return work;
}

SoundEffectRenderer soundEffectTrackRenderer()
{
    return [](const std::vector<ExportAudioTrack>& events, double duration, const QString& path) {
        return renderSoundEffectTrack(events, path, duration).has_value();
    };
}

std::optional<ExportJob> makeEditorExportJob(const EditorState& state, const AppSettings& settings,
                                             std::optional<QString> folder)
{
    const std::optional<QUrl>& recording = state.recordingURL.get();
    if (!recording || !recording->isLocalFile())
        return std::nullopt;
    ExportJob job;
    job.recordingPath = recording->toLocalFile();
    job.webcamPath = enabledCameraMovie(state.cameras.get(), 0);
    job.webcam2Path = enabledCameraMovie(state.cameras.get(), 1);
    // With automatic zoom off no region is exported, also none added by hand.
    if (state.autoZoom.get())
        job.regions = state.zoomRegions.get();
    job.cursorEvents = state.cursorEvents.get();
    job.bakedCursorMotion = state.bakedCursorMotion.get();
    job.screenWidth = state.screenWidth.get();
    job.screenHeight = state.screenHeight.get();
    job.config = makeExportConfig(state, settings, makeSoundEffectEvents(state));
    job.soundEffects = soundEffectTrackRenderer();
    job.outputDirectory = std::move(folder);
    return job;
}

namespace {

// Everything the export's sound is made of, in bytes: the settings its mix and timeline read, and
// each file's size and time of change.
QByteArray exportSoundKey(const ExportJob& job)
{
    QByteArray key;
    QDataStream out(&key, QIODevice::WriteOnly);
    const auto file = [&](const QString& path) {
        const QFileInfo info(path);
        out << path << qint64(info.size()) << qint64(info.lastModified().toMSecsSinceEpoch());
    };
    const auto track = [&](const ExportAudioTrack& t) {
        file(t.url.toLocalFile());
        out << t.url << t.startTime << t.volume << t.trimStart << t.duration.value_or(-1) << t.fadeIn << t.fadeOut;
    };
    const ExportConfig& c = job.config;
    file(job.recordingPath);
    file(job.webcam2Path.value_or(QString()));
    out << c.camera2.has_value() << (c.camera2 ? c.camera2->startOffset : 0.0);
    out << quint64(c.videoClips.size());
    for (const ExportVideoClip& clip : c.videoClips) {
        file(clip.sourceURL.toLocalFile());
        out << clip.sourceURL << clip.sourceStartTime << clip.sourceDuration << clip.isOffline;
    }
    out << quint64(c.cutRegions.size());
    for (const CutRegion& cut : c.cutRegions)
        out << cut.start << cut.end;
    out << quint64(c.speedSegments.size());
    for (const SpeedSegment& segment : c.speedSegments)
        out << segment.startTime << segment.endTime << segment.speed << segment.easeIn << segment.easeOut;
    out << c.speed << c.frameRate << c.systemAudioTrackIndex.value_or(-1) << c.microphoneTrackIndex.value_or(-1)
        << c.systemAudioVolume << c.microphoneVolume;
    file(c.preRenderedMicURL.value_or(QUrl()).toLocalFile());
    out << quint64(c.additionalAudioTracks.size());
    for (const ExportAudioTrack& t : c.additionalAudioTracks)
        track(t);
    out << quint64(c.sfxEvents.size());
    for (const ExportAudioTrack& t : c.sfxEvents)
        track(t);
    return key;
}

// One editor's export gain: the last one known and the one being worked out. Main thread.
class ExportSoundGains : public std::enable_shared_from_this<ExportSoundGains> {
public:
    ~ExportSoundGains()
    {
        if (m_working)
            m_working->cancel();
    }

    std::shared_ptr<const SoundGainCurve> curveFor(const EditorState& state, const AppSettings& settings, std::function<void()> ready)
    {
        const auto job = makeEditorExportJob(state, settings, std::nullopt);
        if (!job)
            return nullptr;
        const QByteArray key = exportSoundKey(*job);
        if (key == m_key)
            return m_curve;
        m_ready = std::move(ready);
        // A sound that could not be worked out is not tried again until it changes.
        if (key == m_workingKey || key == m_failedKey)
            return nullptr;
        if (m_working)
            m_working->cancel();
        auto token = std::make_shared<CancellationToken>();
        m_working = token;
        m_workingKey = key;
        std::weak_ptr<ExportSoundGains> weak = weak_from_this();
        runInBackground([inputs = ExportInputs(*job), token] { return exportSoundGainCurve(inputs, *token); },
                        [weak, key](Result<SoundGainCurve> curve) {
                            const auto self = weak.lock();
                            if (!self || key != self->m_workingKey)
                                return;
                            self->m_working.reset();
                            self->m_workingKey.clear();
                            if (!curve) {
                                self->m_failedKey = key;
                                return;
                            }
                            self->m_key = key;
                            self->m_curve = std::make_shared<const SoundGainCurve>(std::move(*curve));
                            if (auto ready = std::exchange(self->m_ready, {}))
                                ready();
                        });
        return nullptr;
    }

private:
    QByteArray m_key;
    std::shared_ptr<const SoundGainCurve> m_curve;
    QByteArray m_workingKey;
    QByteArray m_failedKey;
    std::shared_ptr<CancellationToken> m_working;
    std::function<void()> m_ready;
};

} // namespace

ExportSoundGain editorExportSoundGain(const AppSettings* settings)
{
    auto gains = std::make_shared<ExportSoundGains>();
    return [gains, settings](const EditorState& state, std::function<void()> ready) {
        return gains->curveFor(state, settings ? *settings : AppSettings::shared(), std::move(ready));
    };
}

std::shared_ptr<VideoProcessor> ensureExportEngine(EditorState& state)
{
    if (!state.videoProcessor.get())
        state.shareVideoProcessor(std::make_shared<VideoProcessor>());
    return state.videoProcessor.get();
}

QString exportFailedText(const std::optional<QString>& message)
{
    if (message && !message->isEmpty())
        return *message;
    return QCoreApplication::translate("EditorExport", "The export stopped before finishing. No error detail was reported.");
}

namespace {

// Runs the job on the engine, the model following it; `started` is false when it could not start.
bool runEditorExport(const std::shared_ptr<EditorState>& state, const std::shared_ptr<VideoProcessor>& engine,
                     ExportJob job, const EditorExportPrompts& prompts,
                     const std::function<void(std::optional<QString> path)>& finished);

} // namespace

bool startEditorExport(const std::shared_ptr<EditorState>& state, const AppSettings& settings,
                       std::optional<QString> folder, EditorExportPrompts prompts,
                       std::function<void(std::optional<QString> path)> finished, MicrophoneProcessing microphone)
{
    const std::shared_ptr<VideoProcessor> engine = state->videoProcessor.get();
    if (!engine || state->isExporting.get())
        return false;
    std::optional<ExportJob> job = makeEditorExportJob(*state, settings, std::move(folder));
    if (!job || !state->beginExport())
        return false;
    const auto work = exportMicrophoneWork(*state, *job);
    if (!work)
        return runEditorExport(state, engine, std::move(*job), prompts, finished);

    // The engine's token stands for the export from now on, so a cancel reaches the clean-up too.
    auto token = std::make_shared<CancellationToken>();
    engine->cancellationToken = token;
    runInBackground([work = *work, microphone = std::move(microphone), token]() { return doMicrophoneWork(work, microphone, token); },
                    [weak = state->weak_from_this(), engine, job = std::move(*job), work = *work, token, prompts,
                     finished](Result<MicrophoneDone> done) mutable {
                        auto model = weak.lock();
                        if (engine->cancellationToken.get() == token)
                            engine->cancellationToken = nullptr;
                        if (done && done->cleaned) {
                            // The cache owns the file from here; without a model nobody would.
                            if (model)
                                insertEnhancedMicFile(*model, work.key, *done->cleaned);
                            else
                                removeWithoutFollowing(*done->cleaned);
                        }
                        if (!model || token->isCancelled()) {
                            if (model)
                                model->endExport(false);
                            engine->wasCancelled = token->isCancelled();
                            if (finished)
                                finished(std::nullopt);
                            return;
                        }
                        // A clean-up that gave nothing leaves the recorded microphone.
                        if (done && done->cleaned)
                            job.config.preRenderedMicURL = QUrl::fromLocalFile(*done->cleaned);
                        if (done && done->gain && model->volumeNormalization() && !anyAudioTrackSoloed(model->audioTracks())) {
                            const float gain = std::isfinite(*done->gain) && *done->gain >= 0 ? *done->gain : 1.0f;
                            job.config.microphoneVolume = model->micVolume() * double(gain);
                        }
                        runEditorExport(model, engine, std::move(job), prompts, finished);
                    });
    return true;
}

namespace {

bool runEditorExport(const std::shared_ptr<EditorState>& state, const std::shared_ptr<VideoProcessor>& engine,
                     ExportJob job, const EditorExportPrompts& prompts,
                     const std::function<void(std::optional<QString> path)>& finished)
{
    // The model follows the engine until the job's outcome arrives.
    auto following = std::make_shared<Connection>(engine->progress.observe([weak = state->weak_from_this(), engine = engine.get()]() {
        if (auto model = weak.lock())
            model->reportExportProgress(engine->progress.get());
    }));
    auto end = [weak = state->weak_from_this(), engine = std::weak_ptr<VideoProcessor>(engine), prompts, finished,
                following](std::optional<QString> path) {
        following->disconnect();
        auto model = weak.lock();
        if (model)
            model->endExport(true);
        const auto processor = engine.lock();
        if (path) {
            if (prompts.reveal)
                prompts.reveal(*path);
            else
                showExportNotice(nullptr, *path);
        } else if (!(processor && processor->wasCancelled.get()) && prompts.showFailure) {
            prompts.showFailure(exportFailedText(processor ? processor->errorMessage.get() : std::nullopt));
        }
        if (finished)
            finished(path);
    };
    // A job that cannot start (another one of this engine runs, the folder cannot be made) fails
    // as one that stopped.
    if (Status started = engine->exportVideo(std::move(job), end); !started) {
        following->disconnect();
        state->endExport(false);
        if (prompts.showFailure)
            prompts.showFailure(exportFailedText(started.error().message));
        if (finished)
            finished(std::nullopt);
        return false;
    }
    return true;
}

} // namespace

void cancelEditorExport(EditorState& state)
{
    if (const auto& engine = state.videoProcessor.get(); engine && engine->cancellationToken.get())
        engine->cancellationToken.get()->cancel();
}

bool editorExportIsFinishing(const EditorState& state)
{
    const auto& engine = state.videoProcessor.get();
    return state.isExporting.get() && engine && engine->isFinishing();
}

} // namespace kelvara
