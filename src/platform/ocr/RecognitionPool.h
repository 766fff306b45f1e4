#pragma once

// Recognises several pictures at once: a fixed set of threads, each with its own engine (an engine
// belongs to one thread). Every submitted picture gets a future, so the caller takes the results in
// the order it chose, whatever order the threads finish in.
//
// Thread-safe: `submit` and `cancel` may be called from any thread. Destroying the pool cancels
// what is queued or running and joins the threads.

#include "core/Result.h"
#include "platform/ocr/RecognizedText.h"
#include "platform/ocr/TextRecognizer.h"

#include <QImage>

#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace kelvara {

using RecognitionResult = Result<std::vector<RecognizedLine>>;

class RecognitionPool {
public:
    // Starts `threadCount` threads (at least 1), each loading one engine in turn, and returns once
    // the first engine is loaded; the others join the work as they are ready. Fails with the first
    // engine's error when it cannot be loaded. `isCancelled` (thread-safe) is asked before each
    // engine load: once it answers true, no further engine is loaded and, while the first is not
    // ready, creation fails with `cancelled`.
    static Result<std::unique_ptr<RecognitionPool>> create(int threadCount, const TextRecognizerSettings& settings = {},
                                                           std::function<bool()> isCancelled = {});
    ~RecognitionPool();
    RecognitionPool(const RecognitionPool&) = delete;
    RecognitionPool& operator=(const RecognitionPool&) = delete;

    int threadCount() const;

    // Queues a picture, `first` ahead of those waiting; after `cancel` the future holds a
    // `cancelled` error.
    std::future<RecognitionResult> submit(QImage picture, bool first = false);

    // Running recognitions stop at the engine's next check; they and everything queued end with a
    // `cancelled` error. For good: later submissions are cancelled too.
    void cancel();

private:
    struct Impl;
    explicit RecognitionPool(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kelvara
