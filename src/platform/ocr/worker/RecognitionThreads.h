#pragma once

// Internal to text recognition: what the recognition worker process runs. A fixed set of threads,
// each with its own engine (an engine belongs to one thread), reads the pictures it is given and
// hands each result to the picture's own callback, on the thread that read it.
//
// Thread-safe: `submit` and `cancel` may be called from any thread. Destroying it cancels what is
// queued or running and joins the threads.

#include "core/Result.h"
#include "platform/ocr/RecognizedText.h"
#include "platform/ocr/TextRecognizer.h"

#include <QImage>

#include <functional>
#include <memory>
#include <vector>

namespace kelvara {

using RecognitionResult = Result<std::vector<RecognizedLine>>;

class RecognitionThreads {
public:
    using Done = std::function<void(RecognitionResult)>;

    // Starts `threadCount` threads (at least 1), each loading one engine in turn, and returns once
    // the first engine is loaded; the others join the work as they are ready. Fails with the first
    // engine's error when it cannot be loaded. `isCancelled` (thread-safe) is asked before each
    // engine load: once it answers true, no further engine is loaded and, while the first is not
    // ready, creation fails with `cancelled`.
    static Result<std::unique_ptr<RecognitionThreads>> create(int threadCount, const TextRecognizerSettings& settings = {},
                                                              std::function<bool()> isCancelled = {});
    ~RecognitionThreads();
    RecognitionThreads(const RecognitionThreads&) = delete;
    RecognitionThreads& operator=(const RecognitionThreads&) = delete;

    int threadCount() const;

    // Queues a picture, `first` ahead of those waiting; `done` gets its result, or after `cancel`
    // a `cancelled` error.
    void submit(QImage picture, bool first, Done done);

    // Running recognitions stop at the engine's next check; they and everything queued end with a
    // `cancelled` error. For good: later submissions are cancelled too.
    void cancel();

private:
    struct Impl;
    explicit RecognitionThreads(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kelvara
