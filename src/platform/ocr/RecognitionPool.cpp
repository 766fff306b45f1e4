#include "platform/ocr/RecognitionPool.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace kelvara {

namespace {

Error cancelledError()
{
    return Error(ErrorKind::cancelled, QStringLiteral("Text recognition was cancelled."));
}

struct Job {
    QImage picture;
    std::promise<RecognitionResult> promise;
};

} // namespace

struct RecognitionPool::Impl {
    TextRecognizerSettings settings;
    std::atomic<bool> cancelled{false};

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    bool stopping = false;

    // Engine loading: how many threads have answered, and the first failure.
    int loaded = 0;
    std::optional<Error> loadError;
    std::condition_variable loadedChanged;

    std::vector<std::thread> threads;

    void run()
    {
        auto engine = TextRecognizer::create(settings);
        {
            std::lock_guard lock(mutex);
            ++loaded;
            if (!engine && !loadError)
                loadError = engine.error();
        }
        loadedChanged.notify_all();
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
            if (cancelled.load())
                job.promise.set_value(cancelledError());
            else if (!engine)
                job.promise.set_value(engine.error());
            else
                job.promise.set_value((*engine)->recognize(job.picture, &cancelled));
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
        for (auto& thread : threads)
            thread.join();
        threads.clear();
    }
};

RecognitionPool::RecognitionPool(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

RecognitionPool::~RecognitionPool()
{
    d->stop();
}

Result<std::unique_ptr<RecognitionPool>> RecognitionPool::create(int threadCount, const TextRecognizerSettings& settings)
{
    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    const int count = std::max(1, threadCount);
    std::unique_ptr<RecognitionPool> pool(new RecognitionPool(std::move(impl)));
    Impl& d = *pool->d;
    for (int i = 0; i < count; ++i)
        d.threads.emplace_back([&d] { d.run(); });
    std::unique_lock lock(d.mutex);
    d.loadedChanged.wait(lock, [&] { return d.loaded == count; });
    if (d.loadError) {
        Error error = *d.loadError;
        lock.unlock();
        return error;
    }
    return pool;
}

int RecognitionPool::threadCount() const
{
    return int(d->threads.size());
}

std::future<RecognitionResult> RecognitionPool::submit(QImage picture)
{
    Job job{std::move(picture), {}};
    auto future = job.promise.get_future();
    {
        std::lock_guard lock(d->mutex);
        if (d->stopping) {
            job.promise.set_value(cancelledError());
            return future;
        }
        d->queue.push_back(std::move(job));
    }
    d->wake.notify_one();
    return future;
}

void RecognitionPool::cancel()
{
    d->cancelled.store(true);
}

} // namespace kelvara
