#include "export/VideoProcessor.h"

#include "core/MainThread.h"
#include "export/ExportOutputName.h"
#include "export/ExportSource.h"
#include "export/GifConversion.h"
#include "model/AppSettings.h"
#include "platform/system/TemporaryFolder.h"

#include <QDateTime>
#include <QDir>

namespace kelvara {

namespace {

// What a job hands back to the main thread.
struct JobOutcome {
    std::optional<QString> path;
    std::optional<Error> error;
    bool prefixed = true; // shown as "Processing failed: " + message
};

ExportRenderRequest renderRequest(const ExportJob& job, const QString& outputPath, ExportConfig config)
{
    ExportRenderRequest r;
    static_cast<ExportInputs&>(r) = job;
    r.outputPath = outputPath;
    r.config = std::move(config);
    return r;
}

JobOutcome runJob(const ExportJob& job, const QString& outputPath, const CancellationToken& token,
                  const std::function<void(double)>& report, ExportRenderOptions options,
                  const std::function<void()>& committing)
{
    // A clip that does not fit its movie is told as it is, before anything is rendered.
    if (auto checked = openExportSource(job.recordingPath, job.config.videoClips);
        !checked && checked.error().is(ErrorKind::invalidArgument))
        return JobOutcome{std::nullopt, checked.error(), false};

    if (job.config.format != ExportFormat::gif) {
        options.committing = [&, theirs = options.committing] {
            committing();
            if (theirs)
                theirs();
        };
        ExportRenderResult r = renderExport(renderRequest(job, outputPath, job.config), token, report, options);
        return JobOutcome{r.path, r.error};
    }

    ExportRenderResult converted = exportGif(job, outputPath, token, report, options, committing);
    return JobOutcome{converted.path, converted.error};
}

} // namespace

VideoProcessor::VideoProcessor(QObject* parent) : QObject(parent) {}

VideoProcessor::~VideoProcessor()
{
    if (const auto& token = cancellationToken.get())
        token->cancel();
    if (m_thread.joinable())
        m_thread.join();
}

QString VideoProcessor::alreadyRunningMessage()
{
    return QStringLiteral("An export is already running. Wait for it to finish or cancel it first.");
}

void VideoProcessor::cancel()
{
    if (const auto& token = cancellationToken.get())
        token->cancel();
}

Status VideoProcessor::exportVideo(ExportJob job, Completion done)
{
    if (isProcessing.get())
        return Error(ErrorKind::invalidArgument, alreadyRunningMessage());
    // The previous job has handed over its outcome; its thread is at its end.
    if (m_thread.joinable())
        m_thread.join();

    const QString folder =
        job.outputDirectory ? *job.outputDirectory : AppSettings::shared().projectDirectory.get();
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return Error(ErrorKind::ioFailed, QStringLiteral("The folder “%1” cannot be made.").arg(folder));
    auto reserved = ExportPathReservation::reserve(folder, QDateTime::currentDateTime(), job.config.format);
    if (!reserved)
        return reserved.error();

    const std::uint64_t id = ++m_job;
    isProcessing = true;
    progress = 0.0;
    errorMessage = std::nullopt;
    wasCancelled = false;
    auto token = std::make_shared<CancellationToken>();
    cancellationToken = token;

    // Reports carry their job, so one that arrives late never moves a finished or a later job.
    auto report = [this, id](double value) {
        postToMainThread(this, [this, id, value]() { deliverProgress(id, value); });
    };
    m_thread = std::jthread([this, id, job = std::move(job), token, report, done = std::move(done),
                             reservation = std::make_shared<ExportPathReservation>(std::move(*reserved)),
                             options = renderOptions]() mutable {
        JobOutcome outcome = runJob(job, reservation->path(), *token, report, options, [this, id] { m_committedJob = id; });
        reservation.reset();
        postToMainThread(this, [this, id, outcome = std::move(outcome), done = std::move(done)]() {
            finishJob(id, outcome.path, outcome.error, outcome.prefixed, done);
        });
    });
    return ok();
}

bool VideoProcessor::isFinishing() const
{
    return isProcessing.get() && m_committedJob.load() == m_job;
}

void VideoProcessor::deliverProgress(std::uint64_t job, double value)
{
    if (job == m_job && isProcessing.get())
        progress = value;
}

void VideoProcessor::finishJob(std::uint64_t job, std::optional<QString> path, std::optional<Error> error,
                               bool prefixed, const Completion& done)
{
    if (job != m_job)
        return;
    const std::shared_ptr<CancellationToken> token = cancellationToken.get();
    isProcessing = false;
    cancellationToken = nullptr;
    std::optional<QString> result;
    // A cancel that came after the movie was committed is too late: the movie is complete.
    const bool complete = path && m_committedJob.load() == job;
    if (token && token->isCancelled() && !complete) {
        wasCancelled = true;
    } else if (error) {
        errorMessage = prefixed ? QStringLiteral("Processing failed: ") + error->message : error->message;
    } else if (path) {
        progress = 1.0;
        result = path;
    }
    if (done)
        done(result);
}

} // namespace kelvara
