#include "platform/ocr/worker/RecognitionThreads.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace kelvara {

namespace {

Error cancelledError()
{
    return Error(ErrorKind::cancelled, QStringLiteral("Text recognition was cancelled."));
}

Error outOfMemoryError()
{
    return Error(ErrorKind::outOfMemory, QStringLiteral("There was not enough memory for text recognition."));
}

// The engine allocates with `new`; nothing it throws may leave a pool thread, which would end the
// program. An engine that threw is not trusted again.
template <typename Work>
auto guarded(Work work) -> decltype(work())
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return outOfMemoryError();
    } catch (const std::exception&) {
        return Error(ErrorKind::failed, QStringLiteral("Text recognition failed."));
    }
}

struct Job {
    QImage picture;
    RecognitionThreads::Done done;
};

} // namespace

struct RecognitionThreads::Impl {
    TextRecognizerSettings settings;
    std::function<bool()> isCancelled;
    std::atomic<bool> cancelled{false};

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    bool stopping = false;

    // Engines load one after another, so a cancel waits for one load at most: the thread whose
    // turn it is loads, then hands the turn on. The first engine's outcome decides creation.
    int turn = 0;
    std::condition_variable turnChanged;
    std::optional<Status> firstEngine;

    std::vector<std::thread> threads;

    bool shouldStopLoading()
    {
        return cancelled.load() || (isCancelled && isCancelled());
    }

    void run(int index)
    {
        {
            std::unique_lock lock(mutex);
            turnChanged.wait(lock, [&] { return turn == index || stopping; });
        }
        std::optional<Result<std::unique_ptr<TextRecognizer>>> engine;
        if (!shouldStopLoading())
            engine = guarded([this]() -> Result<std::unique_ptr<TextRecognizer>> { return TextRecognizer::create(settings); });
        {
            std::lock_guard lock(mutex);
            ++turn;
            if (index == 0) {
                firstEngine = !engine ? Status(cancelledError()) : !*engine ? Status(engine->error()) : ok();
                if (!*firstEngine)
                    cancelled.store(true); // the pool is not made: the others load nothing
            }
        }
        turnChanged.notify_all();
        if (!engine || !*engine)
            return; // a thread without an engine takes no work
        TextRecognizer& recognizer = ***engine;
        std::optional<Error> broken;
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !queue.empty(); });
                if (queue.empty())
                    return;
                job = std::move(queue.front());
                queue.pop_front();
            }
            if (cancelled.load()) {
                job.done(cancelledError());
                continue;
            }
            if (broken) {
                job.done(*broken);
                continue;
            }
            RecognitionResult result = guarded([&]() -> RecognitionResult { return recognizer.recognize(job.picture, &cancelled); });
            if (!result && result.error().is(ErrorKind::outOfMemory))
                broken = result.error();
            job.done(std::move(result));
        }
    }

    void stop()
    {
        cancelled.store(true);
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        turnChanged.notify_all();
        for (auto& thread : threads)
            thread.join();
        threads.clear();
    }
};

RecognitionThreads::RecognitionThreads(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

RecognitionThreads::~RecognitionThreads()
{
    d->stop();
}

Result<std::unique_ptr<RecognitionThreads>> RecognitionThreads::create(int threadCount, const TextRecognizerSettings& settings,
                                                                 std::function<bool()> isCancelled)
{
    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    impl->isCancelled = std::move(isCancelled);
    const int count = std::max(1, threadCount);
    std::unique_ptr<RecognitionThreads> pool(new RecognitionThreads(std::move(impl)));
    Impl& d = *pool->d;
    try {
        for (int i = 0; i < count; ++i)
            d.threads.emplace_back([&d, i] { d.run(i); });
    } catch (const std::system_error&) {
        return outOfMemoryError(); // no room for a thread's stack; the pool joins those started
    }
    std::unique_lock lock(d.mutex);
    d.turnChanged.wait(lock, [&] { return d.firstEngine.has_value(); });
    if (!*d.firstEngine) {
        Error error = d.firstEngine->error();
        lock.unlock();
        return error; // the pool's destruction stops the threads still waiting for their turn
    }
    return pool;
}

int RecognitionThreads::threadCount() const
{
    return int(d->threads.size());
}

void RecognitionThreads::submit(QImage picture, bool first, Done done)
{
    Job job{std::move(picture), std::move(done)};
    {
        std::unique_lock lock(d->mutex);
        if (d->stopping) {
            lock.unlock();
            job.done(cancelledError());
            return;
        }
        if (first)
            d->queue.push_front(std::move(job));
        else
            d->queue.push_back(std::move(job));
    }
    d->wake.notify_one();
}

void RecognitionThreads::cancel()
{
    d->cancelled.store(true);
}

} // namespace kelvara
