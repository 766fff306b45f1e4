#pragma once

// The export job: one object on the main thread that the editor toolbar and the quick export
// observe. A job renders on its own threads and reaches the main thread only with progress and
// its outcome; one job runs at a time, and a report from a job never touches a later one.

#include "core/Property.h"
#include "core/Result.h"
#include "export/CancellationToken.h"
#include "export/ExportRender.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace kelvara {

// One export: what it reads, and the folder it writes into (none: the projects folder setting).
struct ExportJob : ExportInputs {
    std::optional<QString> outputDirectory;
};

class VideoProcessor : public QObject {
public:
    explicit VideoProcessor(QObject* parent = nullptr);
    // Cancels a running job and waits for its threads.
    ~VideoProcessor() override;
    VideoProcessor(const VideoProcessor&) = delete;
    VideoProcessor& operator=(const VideoProcessor&) = delete;

    Property<bool> isProcessing{false};
    Property<double> progress{0.0};
    Property<std::optional<QString>> errorMessage;
    Property<bool> wasCancelled{false};
    AlwaysNotifyingProperty<std::shared_ptr<CancellationToken>> cancellationToken;

    // The written file's path, or none after a failure or a cancellation; called on the main thread.
    using Completion = std::function<void(std::optional<QString> path)>;

    // Starts a job. Refused while another job of this processor runs (the running job is not
    // touched); a folder that cannot be made, or no free name in it, fails at once.
    Status exportVideo(ExportJob job, Completion done = {});
    // Sets the running job's token.
    void cancel();
    // Whether the running job is past stopping: its movie is being put in place (or is there)
    // and its outcome is on its way to the main thread.
    bool isFinishing() const;

    // Passed to every render (tests shorten the stall limit or hold a stage).
    ExportRenderOptions renderOptions;

    static QString alreadyRunningMessage();

    // Where a job's progress reports land, on the main thread (the render's callback posts here):
    // a report of any job but the running one is dropped.
    void deliverProgress(std::uint64_t job, double value);
    // The running job's number, or the last one's.
    std::uint64_t currentJob() const { return m_job; }

private:
    void finishJob(std::uint64_t job, std::optional<QString> path, std::optional<Error> error, bool prefixed,
                   const Completion& done);

    std::uint64_t m_job = 0;
    // The last job that passed the point where a cancel could stop it (set on its thread).
    std::atomic<std::uint64_t> m_committedJob{0};
    std::jthread m_thread;
};

} // namespace kelvara
