#include "ui/editor/EditorExport.h"

#include "platform/system/Workspace.h"
#include "playback/ExportConfigBuilder.h"
#include "playback/sfx/EditorSoundEffects.h"
#include "playback/sfx/SoundEffectTrackRender.h"

namespace kelvara {

namespace {

std::optional<QString> enabledCameraMovie(const std::vector<CameraTrack>& cameras, std::size_t index)
{
    if (index >= cameras.size() || !cameras[index].enabled || !cameras[index].url)
        return std::nullopt;
    return cameras[index].url->toLocalFile();
}

} // namespace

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

std::shared_ptr<VideoProcessor> ensureExportEngine(EditorState& state)
{
    if (!state.videoProcessor.get())
        state.videoProcessor = std::make_shared<VideoProcessor>();
    return state.videoProcessor.get();
}

QString exportFailedText(const std::optional<QString>& message)
{
    if (message && !message->isEmpty())
        return *message;
    return QStringLiteral("The export stopped before finishing. No error detail was reported.");
}

bool startEditorExport(const std::shared_ptr<EditorState>& state, const AppSettings& settings,
                       std::optional<QString> folder, EditorExportPrompts prompts,
                       std::function<void(std::optional<QString> path)> finished)
{
    const std::shared_ptr<VideoProcessor> engine = state->videoProcessor.get();
    if (!engine || state->isExporting.get())
        return false;
    std::optional<ExportJob> job = makeEditorExportJob(*state, settings, std::move(folder));
    if (!job)
        return false;

    state->isExporting = true;
    state->exportProgress = 0.0;
    // The model follows the engine until the job's outcome arrives.
    auto following = std::make_shared<Connection>(engine->progress.observe([weak = state->weak_from_this(), engine = engine.get()]() {
        if (auto model = weak.lock())
            model->exportProgress = engine->progress.get();
    }));
    auto end = [weak = state->weak_from_this(), engine = std::weak_ptr<VideoProcessor>(engine), prompts, finished,
                following](std::optional<QString> path) {
        following->disconnect();
        auto model = weak.lock();
        if (model) {
            model->isExporting = false;
            model->exportProgress = 1.0;
        }
        const auto processor = engine.lock();
        if (path) {
            if (prompts.reveal)
                prompts.reveal(*path);
            else
                revealInFileManager(*path);
        } else if (!(processor && processor->wasCancelled.get()) && prompts.showFailure) {
            prompts.showFailure(exportFailedText(processor ? processor->errorMessage.get() : std::nullopt));
        }
        if (finished)
            finished(path);
    };
    // A job that cannot start (another one of this engine runs, the folder cannot be made) fails
    // as one that stopped.
    if (Status started = engine->exportVideo(std::move(*job), end); !started) {
        following->disconnect();
        state->isExporting = false;
        if (prompts.showFailure)
            prompts.showFailure(exportFailedText(started.error().message));
        if (finished)
            finished(std::nullopt);
        return false;
    }
    return true;
}

void cancelEditorExport(EditorState& state)
{
    if (const auto& engine = state.videoProcessor.get(); engine && engine->cancellationToken.get())
        engine->cancellationToken.get()->cancel();
}

} // namespace kelvara
