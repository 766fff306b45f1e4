#pragma once

// Recognises several pictures at once, in a worker process of our own ("kelvara-ocr-worker", beside
// the modules): the recognition library can crash the process it runs in when memory runs short
// (a failed allocation in it is no exception), and it must not take the scan's process with it.
// The worker runs a fixed set of threads, each with its own engine. Every submitted picture gets a
// future, so the caller takes the results in the order it chose, whatever order they finish in.
//
// A worker that dies is started again once, with as many engines, and given again what it was
// reading; when that one dies too, every picture waiting and every later one ends with
// `outOfMemory` ("There was not enough memory to scan the recording."). A worker that sends what it
// may not (a message too large, damaged, out of turn) is treated as dead. One that ends by itself
// before its first engine is ready, not for memory (a library missing: the loader ends it with
// 127), is not started again: the error (`failed`) says it could not start, with the last words of
// its error output. One that takes longer than a deadline to load its first engine, or says
// nothing for long while it has work, is ended and treated as dead; the second time the error
// (`failed`) says it did not answer.
//
// Thread-safe: `submit` and `cancel` may be called from any thread; neither waits for the worker.
// Destroying the pool cancels what is queued or running and ends the worker.

#include "core/Result.h"
#include "platform/ocr/RecognizedText.h"
#include "platform/ocr/TextRecognizer.h"

#include <QImage>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace kelvara {

using RecognitionResult = Result<std::vector<RecognizedLine>>;

inline constexpr const char* kRecognitionWorker = "kelvara-ocr-worker";

class RecognitionPool {
public:
    // Starts the worker with `threadCount` engines (at least 1) and returns once its first engine
    // is loaded; the others join the work as they are ready. Fails with that engine's error when it
    // cannot be loaded, `notFound` when the worker is not installed. `isCancelled` (thread-safe) is
    // asked before the worker starts and while its first engine loads: once it answers true,
    // creation fails with `cancelled`.
    static Result<std::unique_ptr<RecognitionPool>> create(int threadCount, const TextRecognizerSettings& settings = {},
                                                           std::function<bool()> isCancelled = {});
    ~RecognitionPool();
    RecognitionPool(const RecognitionPool&) = delete;
    RecognitionPool& operator=(const RecognitionPool&) = delete;

    int threadCount() const;

    // Queues a picture, `first` ahead of those waiting; after `cancel` the future holds a
    // `cancelled` error.
    std::future<RecognitionResult> submit(QImage picture, bool first = false);

    // Running recognitions stop and they and everything queued end with a `cancelled` error. For
    // good: later submissions are cancelled too.
    void cancel();

    // How many times a worker was started, for tests.
    int workerStarts() const;

    // Tests: the deadlines for a worker's first engine and for its answers (zero: the usual ones),
    // for pools created from now on and those running.
    static void setDeadlinesForTesting(std::chrono::milliseconds ready, std::chrono::milliseconds answer);

private:
    struct Impl;
    explicit RecognitionPool(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kelvara
