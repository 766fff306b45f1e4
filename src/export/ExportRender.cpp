#include "export/ExportRender.h"

#include "export/ExportAudioMix.h"
#include "export/ExportFrameBuilder.h"
#include "export/ExportMediaSources.h"
#include "export/ExportRenderSetup.h"
#include "export/ExportSource.h"
#include "export/ExportTimeline.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/MovieWriter.h"
#include "platform/system/TemporaryFolder.h"
#include "render/FrameRenderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace kelvara {

QString exportStalledMessage(double limit)
{
    return QStringLiteral("Export stalled — no frames or audio written for %1s. The source file may be damaged or a "
                          "clip may be unreadable.")
        .arg(static_cast<qint64>(limit));
}

MovieWriterSettings exportWriterSettings(const ExportConfig& config, QSize canvas, int sourceRotation, const QString& path,
                                         bool withAudio)
{
    MovieWriterSettings s;
    s.path = path;
    const bool quickTime = config.format != ExportFormat::mp4;
    s.container = quickTime ? MovieContainer::mov : MovieContainer::mp4;
    s.codec = quickTime ? VideoCodec::hevc : VideoCodec::h264;
    s.width = canvas.width();
    s.height = canvas.height();
    s.averageBitRate = static_cast<std::int64_t>(
        static_cast<double>(MovieWriter::baseBitRate(s.width, s.height, s.codec)) * bitRateFactor(config.compression));
    const int fps = std::max(1, config.frameRate);
    s.keyFrameInterval = fps;
    s.expectedFrameRate = fps;
    // Each encoder thread keeps frames of its own (at 1080p some 25 MB): three quarters of the cores
    // encode about as fast as the encoder's one and a half per core while the drawing threads take
    // the rest, in two thirds of the memory.
    s.encoderThreads = std::max(2, static_cast<int>(std::thread::hardware_concurrency()) * 3 / 4);
    // The frames come converted, and drawn ones wait in the export: the writer needs the one the
    // encoder takes and the next, no more.
    s.offlineVideoQueueCapacity = 2;
    // Frames are drawn in sRGB, so the track says BT.709 throughout.
    s.colourPrimaries = ColourPrimaries::bt709;
    if (config.aspectRatio == AspectRatio::original && config.padding == 0)
        s.rotationDegrees = sourceRotation;
    if (withAudio) {
        AudioTrackSettings audio;
        audio.encoding = AudioEncoding::aac;
        audio.sampleRate = exportSampleRate;
        audio.channelCount = exportChannelCount;
        audio.bitRate = exportAudioBitRate;
        s.audioTracks.push_back(audio);
    }
    return s;
}

namespace {

// Audio is handed to the writer this far ahead of the video, so the muxer never holds much of
// either track while it waits for the other.
constexpr double kAudioLead = 0.5;
constexpr std::size_t kAudioQueueChunks = 8;
constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr double kFrameMemoryBudget = 512.0 * 1024 * 1024;

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Error withFallback(Error error, const char* fallback)
{
    if (error.message.isEmpty())
        error.message = QString::fromUtf8(fallback);
    return error;
}

struct FrameJob {
    std::int64_t index = 0;
    FrameDescription description;
    DecodedPicture screen; // converted into the description's screen layer where it is drawn
};

struct FinishedFrame {
    ConvertedVideoFrame picture; // for the movie
    SinkFrame sinkFrame;         // for a frame sink
};

// What the stages share, under one lock.
struct Stages {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<FrameJob> todo;
    std::map<std::int64_t, FinishedFrame> done;
    // Converted frames handed back by the writer: a large picture made afresh each frame costs the
    // kernel a page fault per page.
    std::vector<ConvertedVideoFrame> spare;
    std::int64_t inFlight = 0;      // described and not yet written
    std::int64_t capacity = 4;
    bool readingDone = false;
    std::int64_t frameCount = 0;    // frames described so far; final once readingDone
    bool endedByInput = false;
    std::deque<ExportAudioChunk> audio;
    bool audioDone = true;
    std::optional<Error> failure;
    bool stopping = false;

    void fail(Error error)
    {
        std::lock_guard lock(mutex);
        if (!failure)
            failure = std::move(error);
        stopping = true;
        changed.notify_all();
    }
    void stop()
    {
        std::lock_guard lock(mutex);
        stopping = true;
        changed.notify_all();
    }
};

// The stage threads; leaving the scope stops and joins them, whatever way the render ends.
class StageThreads {
public:
    explicit StageThreads(Stages& stages) : m_stages(stages) {}
    ~StageThreads() { stopAndJoin(); }
    StageThreads(const StageThreads&) = delete;
    StageThreads& operator=(const StageThreads&) = delete;

    template <typename F>
    void start(F body)
    {
        m_threads.emplace_back(std::move(body));
    }
    void stopAndJoin()
    {
        m_stages.stop();
        for (auto& t : m_threads)
            t.request_stop();
        for (auto& t : m_threads)
            if (t.joinable())
                t.join();
        m_threads.clear();
    }

private:
    Stages& m_stages;
    std::vector<std::jthread> m_threads;
};

// Removes a file of ours when the render ends, however it ends.
class TemporaryFileGuard {
public:
    TemporaryFileGuard() = default;
    explicit TemporaryFileGuard(QString path) : m_path(std::move(path)) {}
    ~TemporaryFileGuard()
    {
        if (!m_path.isEmpty())
            removeWithoutFollowing(m_path);
    }
    TemporaryFileGuard(const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
    const QString& path() const { return m_path; }

private:
    QString m_path;
};

int defaultRenderThreads()
{
    // The encoder is the slow stage: three eighths of the cores draw faster than it takes the
    // frames, and every thread more holds a canvas and a source picture more.
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores * 3 / 8, 2, 8);
}

std::optional<QString> readableWebcam(const std::optional<QString>& path)
{
    if (!path)
        return std::nullopt;
    auto info = MovieAsset::probe(*path);
    // A camera movie without a readable video track is left out.
    if (!info || !info->firstVideoTrack())
        return std::nullopt;
    return path;
}

double recordingDuration(const ExportSource& source, const QString& recordingPath)
{
    double end = 0;
    for (const SourcePiece& piece : source.pieces)
        if (piece.path == recordingPath)
            end = std::max(end, piece.fileStart + piece.duration);
    return end > 0 ? end : source.duration;
}

// The sound of a movie export: the source's voices and the sound effects' track (written to a
// temporary file that `effectsFile` removes when the render ends). None without sound.
Result<std::unique_ptr<ExportAudioRenderer>> prepareSound(const ExportRenderRequest& request, const ExportSource& source,
                                                          const ExportTimeline& timeline,
                                                          std::optional<TemporaryFileGuard>& effectsFile)
{
    const ExportConfig& config = request.config;
    if (!request.withSound || request.frameSink)
        return std::unique_ptr<ExportAudioRenderer>();
    std::vector<AudioVoice> voices = planSourceAudio(source, request.recordingPath, config, request.webcam2Path);
    std::optional<QString> effectsTrack;
    if (!config.sfxEvents.empty() && request.soundEffects) {
        if (auto path = createUniqueTemporaryFile(QStringLiteral("kelvara-sfx-"), QStringLiteral(".caf"))) {
            effectsFile.emplace(*path);
            // The events stand in edited time; the export's own speed moves them on the output.
            std::vector<ExportAudioTrack> events = config.sfxEvents;
            for (ExportAudioTrack& e : events)
                e.startTime = timeline.outputTimeFromEdited(e.startTime);
            if (request.soundEffects(events, timeline.outputDuration(), *path))
                effectsTrack = *path;
        }
    }
    if (voices.empty() && !effectsTrack)
        return std::unique_ptr<ExportAudioRenderer>();
    return ExportAudioRenderer::create(std::move(voices), timeline, effectsTrack);
}

// The movie's writer; none when the frames go to a frame sink.
Result<std::unique_ptr<MovieWriter>> openMovieWriter(const ExportRenderRequest& request, const ExportRenderSetup& setup,
                                                     const ExportSource& source, const ExportTimeline& timeline,
                                                     bool withAudio)
{
    if (request.frameSink)
        return std::unique_ptr<MovieWriter>();
    MovieWriterSettings settings =
        exportWriterSettings(request.config, setup.canvas, source.rotationDegrees, request.outputPath, withAudio);
    if (request.frameStep > 1)
        settings.expectedFrameRate = double(timeline.frameRate()) / request.frameStep;
    return MovieWriter::create(settings);
}

// Frames between reading and writing each hold a decoded source picture until drawn and then a
// frame converted for the writer, both 4:2:0 (each drawing thread keeps one canvas and one
// converted source picture); their number is bounded by the drawing threads, with one frame drawn
// ahead for the writer, and by a memory budget.
std::int64_t framesInFlight(const ExportRenderSetup& setup, const ExportSource& source, int renderThreads)
{
    const double frameBytes = 1.5 * setup.canvas.width() * double(setup.canvas.height()) +
                              1.5 * source.size.width() * source.size.height();
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(kFrameMemoryBudget / std::max(1.0, frameBytes)), 2,
                                    renderThreads + 1);
}

// What the stages of one render share: made before they start, outliving them.
struct ExportRun {
    const ExportRenderRequest& request;
    const CancellationToken& token;
    const ExportRenderOptions& options;
    const ExportTimeline& timeline;
    const ExportRenderSetup& setup;
    ExportMediaSources& media;
    ExportFrameBuilder& builder;
    ScreenSequenceReader& screen;
    const FrameRenderer& renderer;
    MovieWriter* writer;        // none for a frame sink
    ExportAudioRenderer* audio; // none without sound
    int frameStep;
    Stages& stages;

    // Whether output frame `n` is drawn and written.
    bool drawn(std::int64_t n) const
    {
        if (n < 0 || n % frameStep != 0)
            return false;
        if (request.drawnRanges.empty())
            return true;
        return std::any_of(request.drawnRanges.begin(), request.drawnRanges.end(),
                           [n](const FrameRange& r) { return r.first <= n && n < r.end; });
    }
    // The first frame after `n` that is drawn; past every frame when none is.
    std::int64_t nextDrawn(std::int64_t n) const
    {
        std::int64_t m = n < 0 ? 0 : (n / frameStep + 1) * frameStep;
        if (request.drawnRanges.empty())
            return m;
        for (const FrameRange& r : request.drawnRanges) {
            if (m < r.first)
                m = (r.first + frameStep - 1) / frameStep * frameStep;
            if (m < r.end)
                return m;
        }
        return std::numeric_limits<std::int64_t>::max();
    }
    // Frames from here on are never drawn.
    std::int64_t drawnEnd() const
    {
        return request.drawnRanges.empty() ? std::numeric_limits<std::int64_t>::max() : request.drawnRanges.back().end;
    }
};

// The reading stage: describes each output frame from the source frame it shows and hands it to
// the drawing threads.
void readFrames(ExportRun& run, std::stop_token stop)
{
    const double frameSpan = 1.0 / run.timeline.frameRate();
    // A constant-rate output shows at t the source frame whose time span holds t; the frame
    // after it is read ahead to know when the kept one ends. A screen's frames are stamped when
    // they were grabbed, a little before or after their tick: a frame starting within a quarter
    // of a frame after t (of the output's and of the source's own spacing, and never past a
    // cut) is taken as t's, so equal rates show every frame once instead of repeating one and
    // skipping its neighbour.
    // No frame stamped inside a cut is ever shown, however the recording's frames are spaced:
    // they are passed over as they are read.
    std::optional<VideoFrame> kept;
    std::optional<VideoFrame> following;
    bool inputEnded = false;
    const FrameCuts cuts = run.timeline.cuts();
    const auto readAhead = [&]() -> bool {
        auto frame = run.screen.nextFrame();
        while (frame && cuts.cutAt(frame->time))
            frame = run.screen.nextFrame();
        if (frame) {
            following = std::move(frame);
            return true;
        }
        if (run.screen.status() == ReaderStatus::failed) {
            run.stages.fail(withFallback(run.screen.error(), "Video reader failed"));
            return false;
        }
        inputEnded = run.screen.status() != ReaderStatus::reading;
        return inputEnded; // otherwise cancelled
    };
    std::int64_t n = 0;
    const std::int64_t end = std::min(run.timeline.frameCount(), run.drawnEnd());
    for (; n < end; ++n) {
        if (stop.stop_requested() || run.token.isCancelled())
            break;
        if (run.options.beforeFrame)
            run.options.beforeFrame(n, stop);
        const ExportFrameClock clock = run.timeline.clock(n);
        const double span = run.timeline.sourceSpan(n);
        const auto startsLater = [&](const VideoFrame& next) {
            const double spacing = std::min(span, next.time - kept->time);
            // A microsecond covers rounding of frame times.
            return next.time > clock.t + std::max(0.25 * spacing, 1e-6);
        };
        for (;;) {
            if (!following && !inputEnded && !readAhead())
                return;
            if (!following || (kept && startsLater(*following)))
                break;
            kept = std::move(following);
            following.reset();
        }
        // Where the recording dropped the frames between a cut's end and t, the kept frame is
        // from before the cut: the first frame after t stands in, so the cut falls where it is.
        if (kept && following && cuts.cutBetween(kept->time, clock.t)) {
            kept = std::move(following);
            following.reset();
        }
        // Past the end of the input, its last frame lasts its own duration, at least a frame.
        if (!kept || (inputEnded && !following && kept->time + std::max(frameSpan, kept->duration) < clock.t - 1e-6)) {
            std::lock_guard lock(run.stages.mutex);
            run.stages.endedByInput = true;
            break;
        }
        ExportFrameMedia frameMedia =
            run.media.frameMedia(run.request.config, clock, run.builder.recordingTime(clock.t), kept->image);
        frameMedia.laterScreenSize = kept->decoded.size();
        FrameJob job{n, run.builder.build(clock, frameMedia), kept->decoded};
        if (!run.drawn(n))
            continue;
        std::unique_lock lock(run.stages.mutex);
        run.stages.changed.wait(lock, [&] { return run.stages.stopping || run.stages.inFlight < run.stages.capacity; });
        if (run.stages.stopping)
            return;
        run.stages.todo.push_back(std::move(job));
        ++run.stages.inFlight;
        run.stages.frameCount = n + 1;
        run.stages.changed.notify_all();
    }
    run.screen.cancel();
    std::lock_guard lock(run.stages.mutex);
    run.stages.readingDone = true;
    run.stages.changed.notify_all();
}

// A drawing thread: draws the described frames and converts them for the writer or the sink.
void drawFrames(ExportRun& run)
{
    // The canvas is converted or prepared before the next frame is drawn into it, so one
    // per thread is enough; so is one screen picture.
    QImage canvas;
    PictureConverter screenConverter;
    for (;;) {
        std::unique_lock lock(run.stages.mutex);
        run.stages.changed.wait(lock, [&] {
            return run.stages.stopping || !run.stages.todo.empty() || run.stages.readingDone;
        });
        if (run.stages.stopping || run.stages.todo.empty())
            return;
        FrameJob job = std::move(run.stages.todo.front());
        run.stages.todo.pop_front();
        lock.unlock();
        if (run.token.isCancelled())
            return;
        if (canvas.isNull())
            canvas = QImage(run.setup.canvas, QImage::Format_ARGB32_Premultiplied);
        if (!job.screen.isNull()) {
            auto screen = screenConverter.convert(job.screen);
            if (!screen) {
                run.stages.fail(withFallback(screen.error(), "Video reader failed"));
                return;
            }
            // The decoded planes go back to the decoder.
            job.screen = DecodedPicture();
            for (CanvasLayer& layer : job.description.layers) {
                if (auto* screenLayer = std::get_if<ScreenLayer>(&layer)) {
                    screenLayer->image = std::move(*screen);
                    break;
                }
            }
        }
        run.renderer.draw(job.description, canvas);
        // The source pictures go back to their readers for the frames to come.
        job.description = FrameDescription();
        FinishedFrame finished;
        if (run.request.frameSink) {
            auto prepared = run.request.frameSink->prepare(canvas);
            if (!prepared) {
                run.stages.fail(prepared.error());
                return;
            }
            finished.sinkFrame = std::move(*prepared);
        } else {
            lock.lock();
            // A frame the writer still reads is left for later.
            for (auto it = run.stages.spare.begin(); it != run.stages.spare.end(); ++it) {
                if (it->isDetached()) {
                    finished.picture = std::move(*it);
                    run.stages.spare.erase(it);
                    break;
                }
            }
            lock.unlock();
            if (auto converted = run.writer->convertVideoFrame(canvas, finished.picture); !converted) {
                run.stages.fail(withFallback(converted.error(), "Writer failed"));
                return;
            }
        }
        lock.lock();
        run.stages.done[job.index] = std::move(finished);
        run.stages.changed.notify_all();
    }
}

// The sound stage: mixes the sound in chunks ahead of the writer.
void mixSound(ExportRun& run, std::stop_token stop)
{
    for (;;) {
        if (stop.stop_requested() || run.token.isCancelled())
            return;
        auto chunk = run.audio->next();
        if (!chunk) {
            run.stages.fail(withFallback(chunk.error(), "Audio reader failed"));
            return;
        }
        std::unique_lock lock(run.stages.mutex);
        if (!*chunk) {
            run.stages.audioDone = true;
            run.stages.changed.notify_all();
            return;
        }
        run.stages.changed.wait(lock, [&] { return run.stages.stopping || run.stages.audio.size() < kAudioQueueChunks; });
        if (run.stages.stopping)
            return;
        run.stages.audio.push_back(std::move(**chunk));
        run.stages.changed.notify_all();
    }
}

// The writing stage, on the calling thread: interleaves the drawn frames and the sound in time
// order, reports progress, and finishes the movie, or abandons it on every other way out.
ExportRenderResult writeOutput(ExportRun& run, StageThreads& threads, const std::function<void(double)>& progress)
{
    // Every exit but success abandons the movie: its temporary file goes, the target is untouched.
    const auto abandon = [&](std::optional<Error> error) {
        threads.stopAndJoin();
        if (run.writer)
            run.writer->cancel();
        return ExportRenderResult{std::nullopt, std::move(error)};
    };
    const auto writerFailure = [&]() {
        return Error(ErrorKind::ioFailed,
                     run.writer->errorMessage().isEmpty() ? QStringLiteral("Writer failed") : run.writer->errorMessage());
    };

    const double duration = run.timeline.sourceDuration();
    double lastWrite = monotonicSeconds();
    double lastProgress = -1;
    std::int64_t next = run.nextDrawn(-1);
    std::int64_t audioWritten = 0; // frames
    for (;;) {
        if (run.token.isCancelled())
            return abandon(std::nullopt);
        if (run.writer && run.writer->hasFailed())
            return abandon(writerFailure());
        std::unique_lock lock(run.stages.mutex);
        if (run.stages.failure)
            return lock.unlock(), abandon(run.stages.failure);
        const bool videoDone = run.stages.readingDone && next >= run.stages.frameCount;
        const double videoTime = videoDone || next >= run.timeline.frameCount() ? std::numeric_limits<double>::infinity()
                                                                                : run.timeline.clock(next).outputTime;
        const bool audioPending = !run.stages.audioDone || !run.stages.audio.empty();

        if (!run.stages.audio.empty() &&
            static_cast<double>(run.stages.audio.front().firstFrame) / exportSampleRate <= videoTime + kAudioLead) {
            ExportAudioChunk chunk = std::move(run.stages.audio.front());
            run.stages.audio.pop_front();
            run.stages.changed.notify_all();
            lock.unlock();
            if (run.token.isCancelled())
                return abandon(std::nullopt);
            const double time = static_cast<double>(chunk.firstFrame) / exportSampleRate;
            if (auto st = run.writer->appendAudio(0, chunk.samples.data(), chunk.frameCount, time); !st)
                return abandon(withFallback(st.error(), "Writer failed"));
            audioWritten = chunk.firstFrame + chunk.frameCount;
            lastWrite = monotonicSeconds();
            continue;
        }
        auto ready = run.stages.done.find(next);
        const bool audioCaughtUp =
            !audioPending || static_cast<double>(audioWritten) / exportSampleRate >= videoTime;
        if (!videoDone && ready != run.stages.done.end() && audioCaughtUp) {
            FinishedFrame finished = std::move(ready->second);
            run.stages.done.erase(ready);
            --run.stages.inFlight;
            const bool last = run.stages.readingDone && run.nextDrawn(next) >= run.stages.frameCount;
            const bool endedByInput = run.stages.endedByInput;
            run.stages.changed.notify_all();
            lock.unlock();
            if (run.token.isCancelled())
                return abandon(std::nullopt);
            const ExportFrameClock clock = run.timeline.clock(next);
            if (!run.writer) {
                if (auto st = run.request.frameSink->take(std::move(finished.sinkFrame), clock.outputTime); !st)
                    return abandon(withFallback(st.error(), "Writer failed"));
                lastWrite = monotonicSeconds();
            } else {
                // The writer keeps the converted frame until its encoder has taken it; it goes back
                // to the spares and is converted into again once the writer has let it go.
                if (auto st = run.writer->appendConvertedVideoFrame(finished.picture, clock.outputTime); !st)
                    return abandon(withFallback(st.error(), "Writer failed"));
                lastWrite = monotonicSeconds();
                std::lock_guard spareLock(run.stages.mutex);
                if (static_cast<std::int64_t>(run.stages.spare.size()) < run.stages.capacity)
                    run.stages.spare.push_back(std::move(finished.picture));
            }
            if (duration > 0 && progress && (lastProgress < 0 || lastWrite - lastProgress >= run.options.progressInterval)) {
                progress(std::min(clock.t / duration, 0.99));
                lastProgress = lastWrite;
            }
            if (last && endedByInput && progress)
                progress(0.98);
            next = run.nextDrawn(next);
            continue;
        }
        if (videoDone && !audioPending)
            break;
        if (monotonicSeconds() - lastWrite > run.options.stallLimit)
            return lock.unlock(), abandon(Error(ErrorKind::failed, exportStalledMessage(run.options.stallLimit)));
        run.stages.changed.wait_for(lock, kPoll);
    }

    threads.stopAndJoin();
    if (run.token.isCancelled())
        return abandon(std::nullopt);
    if (run.writer && run.writer->hasFailed())
        return abandon(writerFailure());
    if (run.options.committing)
        run.options.committing();
    if (!run.writer)
        return ExportRenderResult{run.request.outputPath, std::nullopt};
    if (auto st = run.writer->finish(); !st)
        return ExportRenderResult{std::nullopt, withFallback(st.error(), "Write failed")};
    return ExportRenderResult{run.request.outputPath, std::nullopt};
}

} // namespace

Result<SoundGainCurve> exportSoundGainCurve(const ExportInputs& inputs, const CancellationToken& token)
{
    ExportRenderRequest request;
    static_cast<ExportInputs&>(request) = inputs;
    auto opened = openExportSource(request.recordingPath, request.config.videoClips);
    if (!opened)
        return opened.error();
    const ExportSource source = std::move(*opened);
    const ExportTimeline timeline(source.duration, request.config);
    std::optional<TemporaryFileGuard> effectsFile;
    auto audio = prepareSound(request, source, timeline, effectsFile);
    if (!audio)
        return audio.error();
    SoundGainCurve curve;
    if (!*audio)
        return curve;
    ExportAudioRenderer& renderer = **audio;
    if (auto held = renderer.holdEncodedPeaks(token); !held)
        return held.error();
    renderer.keepBlockGains();
    for (;;) {
        if (token.isCancelled())
            return Error(ErrorKind::cancelled, QStringLiteral("The export was cancelled."));
        auto chunk = renderer.next();
        if (!chunk)
            return chunk.error();
        if (!*chunk)
            break;
    }
    const auto& kept = renderer.keptBlockGains();
    const std::vector<AudioStretch> stretches = timeline.audioStretches(exportSampleRate);
    std::size_t s = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // Points at 1 between others at 1 change nothing.
        const auto unit = [&](std::size_t j) { return j >= kept.size() || kept[j].second == 1.0f; };
        if (unit(i) && (i == 0 || unit(i - 1)) && unit(i + 1))
            continue;
        const std::int64_t frame = kept[i].first;
        while (s < stretches.size() && stretches[s].outputEnd <= frame)
            ++s;
        if (s >= stretches.size())
            break;
        const AudioStretch& stretch = stretches[s];
        if (frame < stretch.outputStart || stretch.outputEnd <= stretch.outputStart)
            continue;
        const double tempo = double(stretch.sourceEnd - stretch.sourceStart) / double(stretch.outputEnd - stretch.outputStart);
        const double time = (double(stretch.sourceStart) + double(frame - stretch.outputStart) * tempo) / exportSampleRate;
        if (!curve.times.empty() && time <= curve.times.back())
            continue;
        curve.times.push_back(time);
        curve.gains.push_back(kept[i].second);
    }
    return curve;
}

ExportRenderResult renderExport(const ExportRenderRequest& request, const CancellationToken& token,
                                const std::function<void(double)>& progress, const ExportRenderOptions& options)
{
    const ExportConfig& config = request.config;
    const auto failed = [](Error error) { return ExportRenderResult{std::nullopt, std::move(error)}; };

    auto opened = openExportSource(request.recordingPath, config.videoClips);
    if (!opened)
        return failed(opened.error());
    const ExportSource source = std::move(*opened);
    const ExportTimeline timeline(source.duration, config);
    const ExportRenderSetup setup = makeExportRenderSetup(config, source.size, request.screenWidth, request.screenHeight,
                                                          QUrl::fromLocalFile(request.recordingPath));
    auto media = ExportMediaSources::open(config, readableWebcam(request.webcamPath), readableWebcam(request.webcam2Path),
                                          timeline.cuts());
    if (!media)
        return failed(media.error());
    std::optional<TemporaryFileGuard> effectsFile;
    auto audio = prepareSound(request, source, timeline, effectsFile);
    if (!audio)
        return failed(audio.error());
    if (*audio)
        if (auto held = (*audio)->holdEncodedPeaks(token); !held)
            return token.isCancelled() ? ExportRenderResult{std::nullopt, std::nullopt} : failed(held.error());
    auto writer = openMovieWriter(request, setup, source, timeline, *audio != nullptr);
    if (!writer)
        return failed(writer.error());

    ExportFrameBuilder builder(config, setup, request.regions, request.cursorEvents,
                               exportCursorMotion(request.bakedCursorMotion, config, request.cursorEvents,
                                                  recordingDuration(source, request.recordingPath),
                                                  request.screenWidth, request.screenHeight));
    ScreenSequenceReader screen(source);
    FrameRenderer renderer;
    const int renderThreads = options.renderThreads > 0 ? options.renderThreads : defaultRenderThreads();
    Stages stages;
    stages.capacity = framesInFlight(setup, source, renderThreads);
    stages.audioDone = !*audio;
    ExportRun run{request, token,     options,         timeline,    setup, **media, builder, screen, renderer,
                  writer->get(), audio->get(), std::max(1, request.frameStep), stages};

    StageThreads threads(stages);
    threads.start([&run](std::stop_token stop) { readFrames(run, stop); });
    for (int i = 0; i < renderThreads; ++i)
        threads.start([&run](std::stop_token) { drawFrames(run); });
    if (run.audio)
        threads.start([&run](std::stop_token stop) { mixSound(run, stop); });
    return writeOutput(run, threads, progress);
}

} // namespace kelvara
