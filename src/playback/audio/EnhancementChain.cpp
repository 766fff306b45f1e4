#include "playback/audio/AudioEnhancer.h"

#include "core/MainThread.h"
#include "playback/audio/DeepFilterRunner.h"
#include "playback/audio/SpeechDenoiser.h"
#include "platform/media/AudioFileReader.h"
#include "platform/system/PartialFile.h"
#include "platform/system/TemporaryFolder.h"

#include <QDebug>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

namespace kelvara::AudioEnhancer {

namespace {

// Removes the run's temporary files on every way out.
struct TemporaryFiles {
    std::vector<QString> paths;
    ~TemporaryFiles()
    {
        for (const QString& path : paths)
            removeWithoutFollowing(path);
    }
};

// Moves a finished file of ours onto the output; across file systems it is copied through a
// partial file beside the output, so the output is never half-written.
bool replaceWith(const QString& source, const QString& target)
{
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    auto partial = PartialFile::create(target, 0600);
    QFile in(source);
    if (!partial || !in.open(QIODevice::ReadOnly))
        return false;
    QFile out;
    if (!out.open(partial->descriptor(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
        return false;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() || out.write(chunk) != chunk.size())
            return false;
    }
    if (!out.flush())
        return false;
    out.close();
    return bool(partial->commit());
}

} // namespace

NoiseReducers defaultNoiseReducers()
{
    NoiseReducers reducers;
    reducers.externalFilter = [](const QString& in, const QString& out, const AudioProgress& progress, const TaskHandle* cancel) {
        return DeepFilterRunner::denoise(in, out, progress, cancel);
    };
    reducers.speechDenoiser = [](const QString& in, const QString& out, const AudioProgress& progress, const TaskHandle* cancel) {
        return RNNoiseDenoiser::denoise(in, out, progress, cancel);
    };
    reducers.failed = [](const QString& message) { qWarning("%s", qUtf8Printable(message)); };
    return reducers;
}

bool noiseReductionRuns(const Settings& settings)
{
    return settings.noiseReduction && !settings.voiceIsolationApplied;
}

bool voiceClarityRuns(const Settings& settings)
{
    return settings.voiceClarity;
}

bool isSilent(const QString& path)
{
    auto file = AudioFileReader::open(path);
    if (!file)
        return true;
    constexpr std::int64_t kFrames = 8192;
    const int channels = (*file)->channelCount();
    std::vector<float> buffer(size_t(kFrames) * size_t(channels));
    for (;;) {
        auto got = (*file)->read(buffer.data(), kFrames);
        if (!got || *got == 0)
            return true;
        const auto end = buffer.begin() + std::ptrdiff_t(*got) * channels;
        if (std::any_of(buffer.begin(), end, [](float sample) { return std::fabs(sample) >= silenceThreshold; }))
            return false;
    }
}

std::optional<QString> enhance(const QString& recordingPath, int trackIndex, const Settings& settings,
                               const QString& outputPath, const AudioProgress& progress, const TaskHandle* cancel,
                               const NoiseReducers& reducers)
{
    const bool reduceNoise = noiseReductionRuns(settings);
    const bool clarify = voiceClarityRuns(settings);
    if (!reduceNoise && !clarify)
        return std::nullopt;

    auto rawPath = temporaryAudioPath(QStringLiteral("kelvara-mic-raw-"));
    auto denoisedPath = temporaryAudioPath(QStringLiteral("kelvara-mic-denoised-"));
    if (!rawPath || !denoisedPath)
        return std::nullopt;
    TemporaryFiles temporaries{{*rawPath, *denoisedPath}};

    const double noiseWeight = reduceNoise ? 4 : 0;
    const double clarityWeight = clarify ? 5 : 0;
    const double total = 1 + noiseWeight + clarityWeight;
    auto report = [&](double value) {
        if (progress)
            progress(value);
    };
    auto span = [&](double from, double weight) -> AudioProgress {
        if (!progress)
            return {};
        return [&progress, from, weight, total](double step) { progress((from + step * weight) / total); };
    };

    report(0);
    if (!extractMicTrackToPCM(recordingPath, trackIndex, *rawPath, span(0, 1), cancel))
        return std::nullopt;
    report(1 / total);
    if (isSilent(*rawPath))
        return std::nullopt;

    QString current = *rawPath;
    if (reduceNoise) {
        const AudioProgress stepProgress = span(1, noiseWeight);
        std::optional<QString> denoised;
        if (reducers.externalFilter)
            denoised = reducers.externalFilter(*rawPath, *denoisedPath, stepProgress, cancel);
        if (!denoised && reducers.speechDenoiser && !(cancel && cancel->isCancelled()))
            denoised = reducers.speechDenoiser(*rawPath, *denoisedPath, stepProgress, cancel);
        report((1 + noiseWeight) / total);
        if (denoised && !isSilent(*denoised)) {
            current = *denoised;
        } else if (!(cancel && cancel->isCancelled())) {
            if (reducers.failed)
                reducers.failed(QStringLiteral("Noise reduction of the microphone gave no usable audio."));
            // Nothing usable came out: the recording's own track stays rather than a copy posing
            // as a cleaned one, and clarity, when asked for, works on it.
            if (!clarify)
                return std::nullopt;
        }
    }
    if (cancel && cancel->isCancelled())
        return std::nullopt;

    if (clarify) {
        if (!applyVoiceClarity(current, outputPath, true, span(1 + noiseWeight, clarityWeight), cancel))
            return std::nullopt;
    } else if (!replaceWith(current, outputPath)) {
        return std::nullopt;
    }

    if (!hasMinimumFileSize(outputPath) || isSilent(outputPath))
        return std::nullopt;
    report(1);
    return outputPath;
}

MicrophoneProcessing microphoneProcessing()
{
    MicrophoneProcessing processing;
    processing.enhance = [](const MicrophoneEnhancementRequest& request, const AudioProgress& progress, const TaskHandle& task) {
        return enhance(request.recording, request.trackIndex, request.settings, request.output, progress, &task);
    };
    processing.extractForMeasurement = [](const QString& recording, int trackIndex, const QString& output) {
        return extractMicTrackForMeasurement(recording, trackIndex, output);
    };
    processing.loudnessGain = [](const QString& path, double target) { return loudnessGain(path, target); };
    return processing;
}

AudioProgress progressOnMainThread(AudioProgress onMain)
{
    struct Shared {
        std::mutex mutex;
        double latest = 0;
        bool waiting = false;
        AudioProgress onMain;
    };
    auto shared = std::make_shared<Shared>();
    shared->onMain = std::move(onMain);
    return [shared](double value) {
        {
            std::lock_guard lock(shared->mutex);
            shared->latest = value;
            if (shared->waiting)
                return;
            shared->waiting = true;
        }
        postToMainThread([shared]() {
            double value = 0;
            {
                std::lock_guard lock(shared->mutex);
                value = shared->latest;
                shared->waiting = false;
            }
            if (shared->onMain)
                shared->onMain(value);
        });
    };
}

void enhanceInBackground(const QString& recordingPath, int trackIndex, const Settings& settings,
                         const QString& outputPath, std::shared_ptr<TaskHandle> task, AudioProgress progress,
                         std::function<void(std::optional<QString>)> done, NoiseReducers reducers)
{
    AudioProgress fromWorker = progress ? progressOnMainThread(std::move(progress)) : AudioProgress{};
    runInBackground(
        [=]() { return enhance(recordingPath, trackIndex, settings, outputPath, fromWorker, task.get(), reducers); },
        [task, done = std::move(done)](Result<std::optional<QString>> result) {
            if (task && task->isCancelled())
                return;
            if (done)
                done(result ? std::move(*result) : std::nullopt);
        });
}

} // namespace kelvara::AudioEnhancer
