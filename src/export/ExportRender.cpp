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

} // namespace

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

    const bool toMovie = !request.frameSink;
    std::vector<AudioVoice> voices;
    if (request.withSound && toMovie)
        voices = planSourceAudio(source, request.recordingPath, config, request.webcam2Path);
    std::optional<TemporaryFileGuard> effectsFile;
    std::optional<QString> effectsTrack;
    if (request.withSound && toMovie && !config.sfxEvents.empty() && request.soundEffects) {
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
    const bool withAudio = !voices.empty() || effectsTrack.has_value();
    std::unique_ptr<ExportAudioRenderer> audioRenderer;
    if (withAudio) {
        auto created = ExportAudioRenderer::create(std::move(voices), timeline, effectsTrack);
        if (!created)
            return failed(created.error());
        audioRenderer = std::move(*created);
    }

    MovieWriterSettings writerSettings =
        exportWriterSettings(config, setup.canvas, source.rotationDegrees, request.outputPath, withAudio);
    const int frameStep = std::max(1, request.frameStep);
    if (frameStep > 1)
        writerSettings.expectedFrameRate = double(timeline.frameRate()) / frameStep;
    std::unique_ptr<MovieWriter> writer;
    if (toMovie) {
        auto writerCreated = MovieWriter::create(writerSettings);
        if (!writerCreated)
            return failed(writerCreated.error());
        writer = std::move(*writerCreated);
    }

    ExportFrameBuilder builder(config, setup, request.regions, request.cursorEvents,
                               exportCursorMotion(request.bakedCursorMotion, config, request.cursorEvents,
                                                  recordingDuration(source, request.recordingPath),
                                                  request.screenWidth, request.screenHeight));
    ScreenSequenceReader screen(source);
    FrameRenderer renderer;
    const int renderThreads = options.renderThreads > 0 ? options.renderThreads : defaultRenderThreads();

    Stages stages;
    // Frames between reading and writing each hold a decoded source picture until drawn and then
    // a frame converted for the writer, both 4:2:0 (each drawing thread keeps one canvas and one
    // converted source picture); their number is bounded by the drawing threads, with one frame
    // drawn ahead for the writer, and by a memory budget.
    const double frameBytes = 1.5 * setup.canvas.width() * double(setup.canvas.height()) +
                              1.5 * source.size.width() * source.size.height();
    stages.capacity = std::clamp<std::int64_t>(static_cast<std::int64_t>(kFrameMemoryBudget / std::max(1.0, frameBytes)),
                                               2, renderThreads + 1);
    stages.audioDone = !audioRenderer;
    StageThreads threads(stages);

    threads.start([&](std::stop_token stop) {
        const double frameSpan = 1.0 / timeline.frameRate();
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
        const FrameCuts cuts = timeline.cuts();
        const auto readAhead = [&]() -> bool {
            auto frame = screen.nextFrame();
            while (frame && cuts.cutAt(frame->time))
                frame = screen.nextFrame();
            if (frame) {
                following = std::move(frame);
                return true;
            }
            if (screen.status() == ReaderStatus::failed) {
                stages.fail(withFallback(screen.error(), "Video reader failed"));
                return false;
            }
            inputEnded = screen.status() != ReaderStatus::reading;
            return inputEnded; // otherwise cancelled
        };
        std::int64_t n = 0;
        for (; n < timeline.frameCount(); ++n) {
            if (stop.stop_requested() || token.isCancelled())
                break;
            if (options.beforeFrame)
                options.beforeFrame(n, stop);
            const ExportFrameClock clock = timeline.clock(n);
            const double span = timeline.sourceSpan(n);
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
                std::lock_guard lock(stages.mutex);
                stages.endedByInput = true;
                break;
            }
            ExportFrameMedia frameMedia =
                (*media)->frameMedia(config, clock, builder.recordingTime(clock.t), kept->image);
            frameMedia.laterScreenSize = kept->decoded.size();
            FrameJob job{n, builder.build(clock, frameMedia), kept->decoded};
            if (n % frameStep != 0)
                continue;
            std::unique_lock lock(stages.mutex);
            stages.changed.wait(lock, [&] { return stages.stopping || stages.inFlight < stages.capacity; });
            if (stages.stopping)
                return;
            stages.todo.push_back(std::move(job));
            ++stages.inFlight;
            stages.frameCount = n + 1;
            stages.changed.notify_all();
        }
        screen.cancel();
        std::lock_guard lock(stages.mutex);
        stages.readingDone = true;
        stages.changed.notify_all();
    });

    for (int i = 0; i < renderThreads; ++i) {
        threads.start([&](std::stop_token) {
            // The canvas is converted or prepared before the next frame is drawn into it, so one
            // per thread is enough; so is one screen picture.
            QImage canvas;
            PictureConverter screenConverter;
            for (;;) {
                std::unique_lock lock(stages.mutex);
                stages.changed.wait(lock, [&] {
                    return stages.stopping || !stages.todo.empty() || stages.readingDone;
                });
                if (stages.stopping || stages.todo.empty())
                    return;
                FrameJob job = std::move(stages.todo.front());
                stages.todo.pop_front();
                lock.unlock();
                if (token.isCancelled())
                    return;
                if (canvas.isNull())
                    canvas = QImage(setup.canvas, QImage::Format_ARGB32_Premultiplied);
                if (!job.screen.isNull()) {
                    auto screen = screenConverter.convert(job.screen);
                    if (!screen) {
                        stages.fail(withFallback(screen.error(), "Video reader failed"));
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
                renderer.draw(job.description, canvas);
                // The source pictures go back to their readers for the frames to come.
                job.description = FrameDescription();
                FinishedFrame finished;
                if (request.frameSink) {
                    auto prepared = request.frameSink->prepare(canvas);
                    if (!prepared) {
                        stages.fail(prepared.error());
                        return;
                    }
                    finished.sinkFrame = std::move(*prepared);
                } else {
                    lock.lock();
                    // A frame the writer still reads is left for later.
                    for (auto it = stages.spare.begin(); it != stages.spare.end(); ++it) {
                        if (it->isDetached()) {
                            finished.picture = std::move(*it);
                            stages.spare.erase(it);
                            break;
                        }
                    }
                    lock.unlock();
                    if (auto converted = writer->convertVideoFrame(canvas, finished.picture); !converted) {
                        stages.fail(withFallback(converted.error(), "Writer failed"));
                        return;
                    }
                }
                lock.lock();
                stages.done[job.index] = std::move(finished);
                stages.changed.notify_all();
            }
        });
    }

    if (audioRenderer) {
        threads.start([&](std::stop_token stop) {
            for (;;) {
                if (stop.stop_requested() || token.isCancelled())
                    return;
                auto chunk = audioRenderer->next();
                if (!chunk) {
                    stages.fail(withFallback(chunk.error(), "Audio reader failed"));
                    return;
                }
                std::unique_lock lock(stages.mutex);
                if (!*chunk) {
                    stages.audioDone = true;
                    stages.changed.notify_all();
                    return;
                }
                stages.changed.wait(lock, [&] { return stages.stopping || stages.audio.size() < kAudioQueueChunks; });
                if (stages.stopping)
                    return;
                stages.audio.push_back(std::move(**chunk));
                stages.changed.notify_all();
            }
        });
    }

    // Every exit but success abandons the movie: its temporary file goes, the target is untouched.
    const auto abandon = [&](std::optional<Error> error) {
        threads.stopAndJoin();
        if (writer)
            writer->cancel();
        return ExportRenderResult{std::nullopt, std::move(error)};
    };
    const auto writerFailure = [&]() {
        return Error(ErrorKind::ioFailed,
                     writer->errorMessage().isEmpty() ? QStringLiteral("Writer failed") : writer->errorMessage());
    };

    const double duration = timeline.sourceDuration();
    double lastWrite = monotonicSeconds();
    double lastProgress = -1;
    std::int64_t next = 0;
    std::int64_t audioWritten = 0; // frames
    for (;;) {
        if (token.isCancelled())
            return abandon(std::nullopt);
        if (writer && writer->hasFailed())
            return abandon(writerFailure());
        std::unique_lock lock(stages.mutex);
        if (stages.failure)
            return lock.unlock(), abandon(stages.failure);
        const bool videoDone = stages.readingDone && next >= stages.frameCount;
        const double videoTime = videoDone ? std::numeric_limits<double>::infinity() : timeline.clock(next).outputTime;
        const bool audioPending = !stages.audioDone || !stages.audio.empty();

        if (!stages.audio.empty() &&
            static_cast<double>(stages.audio.front().firstFrame) / exportSampleRate <= videoTime + kAudioLead) {
            ExportAudioChunk chunk = std::move(stages.audio.front());
            stages.audio.pop_front();
            stages.changed.notify_all();
            lock.unlock();
            if (token.isCancelled())
                return abandon(std::nullopt);
            const double time = static_cast<double>(chunk.firstFrame) / exportSampleRate;
            if (auto st = writer->appendAudio(0, chunk.samples.data(), chunk.frameCount, time); !st)
                return abandon(withFallback(st.error(), "Writer failed"));
            audioWritten = chunk.firstFrame + chunk.frameCount;
            lastWrite = monotonicSeconds();
            continue;
        }
        auto ready = stages.done.find(next);
        const bool audioCaughtUp =
            !audioPending || static_cast<double>(audioWritten) / exportSampleRate >= videoTime;
        if (!videoDone && ready != stages.done.end() && audioCaughtUp) {
            FinishedFrame finished = std::move(ready->second);
            stages.done.erase(ready);
            --stages.inFlight;
            const bool last = stages.readingDone && next + frameStep >= stages.frameCount;
            const bool endedByInput = stages.endedByInput;
            stages.changed.notify_all();
            lock.unlock();
            if (token.isCancelled())
                return abandon(std::nullopt);
            const ExportFrameClock clock = timeline.clock(next);
            if (!writer) {
                if (auto st = request.frameSink->take(std::move(finished.sinkFrame), clock.outputTime); !st)
                    return abandon(withFallback(st.error(), "Writer failed"));
                lastWrite = monotonicSeconds();
            } else {
                // The writer keeps the converted frame until its encoder has taken it; it goes back
                // to the spares and is converted into again once the writer has let it go.
                if (auto st = writer->appendConvertedVideoFrame(finished.picture, clock.outputTime); !st)
                    return abandon(withFallback(st.error(), "Writer failed"));
                lastWrite = monotonicSeconds();
                std::lock_guard spareLock(stages.mutex);
                if (static_cast<std::int64_t>(stages.spare.size()) < stages.capacity)
                    stages.spare.push_back(std::move(finished.picture));
            }
            if (duration > 0 && progress && (lastProgress < 0 || lastWrite - lastProgress >= options.progressInterval)) {
                progress(std::min(clock.t / duration, 0.99));
                lastProgress = lastWrite;
            }
            if (last && endedByInput && progress)
                progress(0.98);
            next += frameStep;
            continue;
        }
        if (videoDone && !audioPending)
            break;
        if (monotonicSeconds() - lastWrite > options.stallLimit)
            return lock.unlock(), abandon(Error(ErrorKind::failed, exportStalledMessage(options.stallLimit)));
        stages.changed.wait_for(lock, kPoll);
    }

    threads.stopAndJoin();
    if (token.isCancelled())
        return abandon(std::nullopt);
    if (writer && writer->hasFailed())
        return abandon(writerFailure());
    if (options.committing)
        options.committing();
    if (!writer)
        return ExportRenderResult{request.outputPath, std::nullopt};
    if (auto st = writer->finish(); !st)
        return ExportRenderResult{std::nullopt, withFallback(st.error(), "Write failed")};
    return ExportRenderResult{request.outputPath, std::nullopt};
}

} // namespace kelvara
