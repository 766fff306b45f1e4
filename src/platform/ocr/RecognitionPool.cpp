#include "platform/ocr/RecognitionPool.h"

#include "core/FileDescriptor.h"
#include "platform/ocr/RecognitionWire.h"
#include "platform/system/Modules.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

extern char** environ;

namespace kelvara {

namespace {

// How often a creation waiting for the first engine asks whether it is cancelled.
constexpr auto cancellationPoll = std::chrono::milliseconds(20);
// What is read from the worker at a time.
constexpr qsizetype readChunk = 64 * 1024;
// What is kept of a worker's error output: the end of it, where a loader or a library says why.
constexpr qsizetype keptErrorOutput = 4096;
// How long a worker that closed its connection may take to end before it is ended.
constexpr auto endingGrace = std::chrono::seconds(1);

// How long a worker may take to load its first engine, and to say anything while it has work
// (each answer, each job it takes, starts the time again): past that it is stuck.
constexpr std::chrono::milliseconds defaultReadyDeadline = std::chrono::seconds(60);
constexpr std::chrono::milliseconds defaultAnswerDeadline = std::chrono::seconds(120);
std::atomic<std::int64_t> readyDeadlineForTesting{0};
std::atomic<std::int64_t> answerDeadlineForTesting{0};

std::chrono::milliseconds readyDeadline()
{
    const auto set = readyDeadlineForTesting.load();
    return set > 0 ? std::chrono::milliseconds(set) : defaultReadyDeadline;
}

std::chrono::milliseconds answerDeadline()
{
    const auto set = answerDeadlineForTesting.load();
    return set > 0 ? std::chrono::milliseconds(set) : defaultAnswerDeadline;
}

Error cancelledError()
{
    return Error(ErrorKind::cancelled, QStringLiteral("Text recognition was cancelled."));
}

Error notEnoughMemoryError()
{
    return Error(ErrorKind::outOfMemory, QStringLiteral("There was not enough memory to scan the recording."));
}

Error misbehavedWorkerError()
{
    return Error(ErrorKind::failed, QStringLiteral("Text recognition stopped: its worker sent an answer that could not be read."));
}

Error silentWorkerError()
{
    return Error(ErrorKind::failed, QStringLiteral("Text recognition stopped: its worker did not answer."));
}

// The last lines of a worker's error output, as one line of text.
QString lastWords(const QByteArray& output)
{
    QStringList lines;
    for (const QByteArray& line : output.split('\n')) {
        const QString text = QString::fromLocal8Bit(line).simplified();
        if (!text.isEmpty())
            lines << text;
    }
    while (lines.size() > 3)
        lines.removeFirst();
    return lines.join(QLatin1Char(' '));
}

// Whether what a worker wrote as it ended says it found no memory (the loader, a failed
// allocation that ended it, or AddressSanitizer finding no room for its shadow).
bool saidNoMemory(const QByteArray& errorOutput)
{
    const QString said = lastWords(errorOutput);
    return said.contains(QLatin1String("memory"), Qt::CaseInsensitive) || said.contains(QLatin1String("bad_alloc"))
           || said.contains(QLatin1String("errno: 12")) || said.contains(QLatin1String("ulimit"));
}

// Whether a worker that ended by itself before its first engine was ready, not for memory (a
// library that is missing: the loader ends it with 127), cannot start at all.
bool couldNotStart(int status, bool wasReady, const QByteArray& errorOutput)
{
    return !wasReady && WIFEXITED(status) && !saidNoMemory(errorOutput);
}

// Why a worker that ended by itself did, from its wait status and what it wrote: the kernel's
// out-of-memory killer sends signal 9, but so may anyone, so that is only a likely cause.
Error endedError(int status, const QByteArray& errorOutput)
{
    if (saidNoMemory(errorOutput))
        return notEnoughMemoryError();
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        // Not the out-of-memory kind: that is told as a plain lack of memory, which is not known.
        if (signal == SIGKILL)
            return Error(ErrorKind::failed,
                         QStringLiteral("Text recognition stopped: its worker was killed (signal 9), possibly for lack of memory."));
        const char* name = ::sigabbrev_np(signal);
        return Error(ErrorKind::failed, QStringLiteral("Text recognition stopped: its worker crashed with signal %1%2.")
                                            .arg(signal)
                                            .arg(name ? QStringLiteral(" (SIG%1)").arg(QLatin1String(name)) : QString()));
    }
    if (WIFEXITED(status))
        return Error(ErrorKind::failed,
                     QStringLiteral("Text recognition stopped: its worker ended with status %1.").arg(WEXITSTATUS(status)));
    return Error(ErrorKind::failed, QStringLiteral("Text recognition stopped: its worker ended."));
}

// Why a worker that could not start did not, from its wait status and what it wrote.
Error notStartedError(int status, const QByteArray& errorOutput)
{
    const QString said = lastWords(errorOutput);
    if (said.isEmpty())
        return Error(ErrorKind::failed, QStringLiteral("Text recognition could not start its worker: it ended with status %1.")
                                            .arg(WEXITSTATUS(status)));
    return Error(ErrorKind::failed, QStringLiteral("Text recognition could not start its worker: %1").arg(said));
}

QString layoutName(PageLayout layout)
{
    switch (layout) {
    case PageLayout::automatic:
        return QStringLiteral("automatic");
    case PageLayout::singleBlock:
        return QStringLiteral("singleBlock");
    case PageLayout::sparseText:
        break;
    }
    return QStringLiteral("sparseText");
}

struct Worker {
    pid_t pid = -1;
    FileDescriptor socket;
    FileDescriptor process; // readable once it has ended; invalid where the system has none
    FileDescriptor errors;  // its error output, until that closes
    QByteArray errorOutput; // the end of what it wrote there before its first engine loaded
    bool ready = false;     // its first engine loaded
};

// Reads what the worker wrote to its error output; false once that is closed. Only what comes
// before its first engine is ready is kept: later the engine's messages could quote what it reads.
bool readErrors(Worker& worker)
{
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(worker.errors.get(), chunk, sizeof chunk);
        if (got > 0) {
            if (!worker.ready) {
                worker.errorOutput.append(chunk, qsizetype(got));
                if (worker.errorOutput.size() > keptErrorOutput)
                    worker.errorOutput.remove(0, worker.errorOutput.size() - keptErrorOutput);
            }
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        worker.errors.reset();
        return false;
    }
}

// Starts the worker on one end of a socket pair, which becomes its standard input and output.
Result<Worker> startWorker(const QString& program, const QStringList& arguments)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return Error(ErrorKind::failed, QStringLiteral("Text recognition could not start: no connection to its worker."));
    FileDescriptor ours(ends[0]);
    FileDescriptor theirs(ends[1]);
    ::fcntl(ours.get(), F_SETFL, ::fcntl(ours.get(), F_GETFL) | O_NONBLOCK);

    int errorEnds[2];
    if (::pipe2(errorEnds, O_CLOEXEC) != 0)
        return Error(ErrorKind::failed, QStringLiteral("Text recognition could not start: no connection to its worker."));
    FileDescriptor errorsOurs(errorEnds[0]);
    FileDescriptor errorsTheirs(errorEnds[1]);
    ::fcntl(errorsOurs.get(), F_SETFL, ::fcntl(errorsOurs.get(), F_GETFL) | O_NONBLOCK);

    std::vector<std::string> texts{QFile::encodeName(program).toStdString()};
    for (const QString& argument : arguments)
        texts.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDOUT_FILENO);
    // Read here, to tell why a worker could not start (see `readErrors`).
    posix_spawn_file_actions_adddup2(&actions, errorsTheirs.get(), STDERR_FILENO);
    // Signals start as the worker expects them, whatever this thread blocks or ignores.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, argv.front(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return Error(failed == ENOMEM || failed == EAGAIN ? ErrorKind::outOfMemory : ErrorKind::failed,
                     QStringLiteral("Text recognition could not start its worker (%1).")
                         .arg(QString::fromLocal8Bit(std::strerror(failed))));
    Worker worker;
    worker.pid = pid;
    worker.socket = std::move(ours);
    worker.errors = std::move(errorsOurs);
    // The C library's declaration of pidfd_open lacks C linkage in some versions.
    worker.process = FileDescriptor(int(::syscall(SYS_pidfd_open, pid, 0)));
    return worker;
}

// How a worker ended: its wait status, and whether it ended by itself or was ended here.
struct WorkerEnd {
    int status = 0;
    bool byItself = false;
};

// Ends the worker, giving one that is ending by itself (its connection closed) a moment to do so,
// and returns how it ended, with the rest of its error output read.
WorkerEnd endWorker(Worker& worker, bool ending = false)
{
    if (worker.pid <= 0)
        return {};
    worker.socket.reset();
    if (ending && worker.process.valid()) {
        pollfd ended{worker.process.get(), POLLIN, 0};
        while (::poll(&ended, 1, int(std::chrono::milliseconds(endingGrace).count())) < 0 && errno == EINTR) {
        }
    }
    WorkerEnd end;
    pid_t waited = -1;
    while ((waited = ::waitpid(worker.pid, &end.status, WNOHANG)) < 0 && errno == EINTR) {
    }
    end.byItself = waited == worker.pid;
    if (!end.byItself) {
        ::kill(worker.pid, SIGKILL);
        while (::waitpid(worker.pid, &end.status, 0) < 0 && errno == EINTR) {
        }
    }
    while (worker.errors.valid() && readErrors(worker)) {
        // What is left in the pipe; a process the worker started could hold it open.
        pollfd more{worker.errors.get(), POLLIN, 0};
        if (::poll(&more, 1, 0) <= 0)
            break;
    }
    worker.errors.reset();
    worker.process.reset();
    worker.pid = -1;
    worker.ready = false;
    return end;
}

struct Job {
    QImage picture;
    bool first = false;
    std::promise<RecognitionResult> promise;
};

} // namespace

struct RecognitionPool::Impl {
    QString program;
    QStringList arguments; // but the number of engines, which is last
    int threads = 1;
    FileDescriptor wake; // an event counter: something was submitted, or the pool is to stop

    std::mutex mutex;
    std::condition_variable changed;
    // Under `mutex`:
    std::deque<std::pair<std::uint64_t, Job>> submitted; // not yet taken by the connection's thread
    std::uint64_t nextId = 1;
    bool cancelled = false;
    std::optional<Status> firstEngine;
    std::optional<Error> broken; // every picture from now on ends with it
    int starts = 0;

    std::thread connection;

    void nudge()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake.get(), &one, sizeof one);
    }

    // The connection's thread: it alone talks to the worker, so a worker that stops reading or
    // answering holds up nobody else, and a dead one is found at once (its end of the socket closes).
    void run()
    {
        using Clock = std::chrono::steady_clock;
        std::map<std::uint64_t, Job> waiting; // sent or to be sent, until their result comes
        std::deque<std::uint64_t> toSend;
        QByteArray output;
        qsizetype outputAt = 0;
        QByteArray input;
        Worker worker;
        Clock::time_point heard; // when the worker started, took part of a job or answered

        auto finishAll = [&](const Error& error) {
            for (auto& [id, job] : waiting)
                job.promise.set_value(error);
            waiting.clear();
            toSend.clear();
        };
        auto start = [&]() -> Status {
            int count = 0;
            {
                std::lock_guard lock(mutex);
                count = threads;
                ++starts;
            }
            QStringList arguments = this->arguments;
            arguments << QStringLiteral("--threads=%1").arg(count);
            auto started = startWorker(program, arguments);
            if (!started)
                return started.error();
            worker = std::move(*started);
            heard = Clock::now();
            output.clear();
            outputAt = 0;
            input.clear();
            // What the dead one was given goes to the new one, the urgent first.
            toSend.clear();
            for (const auto& [id, job] : waiting)
                if (job.first)
                    toSend.push_back(id);
            for (const auto& [id, job] : waiting)
                if (!job.first)
                    toSend.push_back(id);
            return ok();
        };
        // Ends the thread's work for good with `error`.
        auto giveUp = [&](const Error& error) {
            endWorker(worker);
            finishAll(error);
            std::lock_guard lock(mutex);
            if (!firstEngine)
                firstEngine = Status(error);
            if (!broken)
                broken = error;
            for (auto& [id, job] : submitted)
                job.promise.set_value(error);
            submitted.clear();
            changed.notify_all();
        };
        // The worker died (`ended`: its connection closed), misbehaved or stopped answering: once
        // it is started again, unless it could not start at all, else the end with why.
        enum class Loss { ended, misbehaved, silent };
        auto lost = [&](Loss loss) -> bool {
            const bool wasReady = worker.ready;
            const WorkerEnd end = endWorker(worker, loss == Loss::ended);
            const bool byItself = loss == Loss::ended && end.byItself;
            const bool notStarted = byItself && couldNotStart(end.status, wasReady, worker.errorOutput);
            const Error why = notStarted                 ? notStartedError(end.status, worker.errorOutput)
                              : byItself                 ? endedError(end.status, worker.errorOutput)
                              : loss == Loss::silent     ? silentWorkerError()
                              : loss == Loss::misbehaved ? misbehavedWorkerError()
                                                         : Error(ErrorKind::failed, QStringLiteral("Text recognition stopped: its worker closed its connection."));
            bool again = false;
            {
                std::lock_guard lock(mutex);
                again = starts < 2 && !cancelled && !notStarted; // it would not start again either
            }
            if (!again) {
                giveUp(why);
                return false;
            }
            if (Status started = start(); !started) {
                giveUp(started.error());
                return false;
            }
            return true;
        };
        // The messages complete in `input`; false when one may not be believed.
        auto takeMessages = [&]() -> bool {
            qsizetype at = 0;
            bool fine = true;
            while (fine && input.size() - at >= qsizetype(ocrwire::headerSize)) {
                const auto header = ocrwire::readHeader(input.constData() + at);
                if (!header || header->kind == ocrwire::Kind::job || header->size > ocrwire::largestResult) {
                    fine = false;
                    break;
                }
                if (input.size() - at - qsizetype(ocrwire::headerSize) < qsizetype(header->size))
                    break;
                const QByteArray body = input.mid(at + qsizetype(ocrwire::headerSize), qsizetype(header->size));
                at += qsizetype(ocrwire::headerSize) + qsizetype(header->size);
                if (header->kind == ocrwire::Kind::ready) {
                    const auto engine = ocrwire::decodeReady(body);
                    if (!engine || worker.ready) {
                        fine = false;
                        break;
                    }
                    if (!*engine) {
                        // The engine cannot load at all (no recognition data): no second start helps.
                        giveUp(engine->error());
                        return true;
                    }
                    worker.ready = true;
                    worker.errorOutput.clear();
                    std::lock_guard lock(mutex);
                    if (!firstEngine)
                        firstEngine = ok();
                    changed.notify_all();
                    continue;
                }
                auto result = ocrwire::decodeResult(body);
                if (!result || !worker.ready) {
                    fine = false;
                    break;
                }
                const auto job = waiting.find(result->id);
                if (job == waiting.end() || std::find(toSend.begin(), toSend.end(), result->id) != toSend.end()) {
                    fine = false; // never asked of it
                    break;
                }
                job->second.promise.set_value(std::move(result->lines));
                waiting.erase(job);
            }
            input.remove(0, at);
            return fine;
        };

        if (Status started = start(); !started) {
            giveUp(started.error());
            return;
        }
        while (worker.pid > 0) {
            bool stop = false;
            {
                std::lock_guard lock(mutex);
                stop = cancelled;
                for (auto& [id, job] : submitted) {
                    if (job.first)
                        toSend.push_front(id);
                    else
                        toSend.push_back(id);
                    waiting.emplace(id, std::move(job));
                }
                submitted.clear();
            }
            if (stop) {
                giveUp(cancelledError());
                return;
            }
            if (outputAt == output.size() && !toSend.empty()) {
                const std::uint64_t id = toSend.front();
                toSend.pop_front();
                const Job& job = waiting.at(id);
                output = ocrwire::encodeJob(id, job.first, job.picture);
                outputAt = 0;
                if (output.isEmpty()) {
                    waiting.at(id).promise.set_value(
                        Error(ErrorKind::outOfMemory, QStringLiteral("There was not enough memory for a picture to read text in.")));
                    waiting.erase(id);
                    continue;
                }
            }
            // Waiting on a worker is bounded while it loads its engine or has work.
            const bool expecting = !worker.ready || !waiting.empty();
            const auto deadline = heard + (worker.ready ? answerDeadline() : readyDeadline());
            int timeout = -1;
            if (expecting) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                timeout = int(std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
            }
            pollfd fds[3] = {{wake.get(), POLLIN, 0},
                             {worker.socket.get(), short(POLLIN | (outputAt < output.size() ? POLLOUT : 0)), 0},
                             {worker.errors.get(), POLLIN, 0}}; // a negative descriptor is left out
            const int polled = ::poll(fds, 3, timeout);
            if (polled < 0) {
                if (errno == EINTR)
                    continue;
                giveUp(Error(ErrorKind::failed, QStringLiteral("Text recognition lost its worker.")));
                return;
            }
            if (polled == 0 && expecting && Clock::now() >= deadline) {
                if (!lost(Loss::silent))
                    return;
                continue;
            }
            if (fds[0].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto drained = ::read(wake.get(), &count, sizeof count);
            }
            if (fds[2].revents & (POLLIN | POLLHUP | POLLERR))
                readErrors(worker);
            bool dead = false;
            bool damaged = false;
            if (fds[1].revents & POLLOUT) {
                const ssize_t sent = ::send(worker.socket.get(), output.constData() + outputAt,
                                            std::size_t(output.size() - outputAt), MSG_NOSIGNAL);
                if (sent > 0) {
                    outputAt += sent;
                    if (worker.ready)
                        heard = Clock::now();
                }
                else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    dead = true;
                if (outputAt == output.size()) {
                    output.clear();
                    outputAt = 0;
                }
            }
            if (!dead && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                const qsizetype had = input.size();
                input.resize(had + readChunk);
                const ssize_t got = ::read(worker.socket.get(), input.data() + had, std::size_t(readChunk));
                input.resize(had + std::max<qsizetype>(0, got));
                if (got > 0)
                    heard = Clock::now();
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    dead = true;
                else if (!takeMessages())
                    damaged = true;
            }
            if (worker.pid <= 0)
                return; // given up
            if ((dead || damaged) && !lost(damaged ? Loss::misbehaved : Loss::ended))
                return;
        }
    }
};

RecognitionPool::RecognitionPool(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

RecognitionPool::~RecognitionPool()
{
    cancel();
    if (d->connection.joinable())
        d->connection.join();
}

Result<std::unique_ptr<RecognitionPool>> RecognitionPool::create(int threadCount, const TextRecognizerSettings& settings,
                                                                 std::function<bool()> isCancelled)
{
    if (!(settings.scale > 0) || settings.scale > 8)
        return Error(ErrorKind::invalidArgument, QStringLiteral("The text recognition scale must lie between 0 and 8."));
    if (isCancelled && isCancelled())
        return cancelledError();
    const QString folder = moduleFolder();
    const QString program = folder + QLatin1Char('/') + QLatin1String(kRecognitionWorker);
    const QFileInfo info(program);
    if (!info.exists())
        return Error(ErrorKind::notFound,
                     QStringLiteral("Text recognition is not available: its worker %1 is not installed.").arg(program));
    if (!info.isFile() || !info.isExecutable())
        return Error(ErrorKind::failed,
                     QStringLiteral("Text recognition is not available: its worker %1 is not a program.").arg(program));

    auto impl = std::make_unique<Impl>();
    impl->program = program;
    impl->threads = std::clamp(threadCount, 1, 256);
    // The worker loads its engine from the modules this process would load.
    impl->arguments = {QStringLiteral("--modules=") + folder, QStringLiteral("--scale=%1").arg(settings.scale, 0, 'g', 17),
                       QStringLiteral("--layout=") + layoutName(settings.layout),
                       QStringLiteral("--normalize=%1").arg(settings.normalizeBackground ? 1 : 0)};
    impl->wake = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!impl->wake.valid())
        return Error(ErrorKind::outOfMemory, QStringLiteral("There was not enough memory for text recognition."));
    std::unique_ptr<RecognitionPool> pool(new RecognitionPool(std::move(impl)));
    Impl& d = *pool->d;
    try {
        d.connection = std::thread([&d] { d.run(); });
    } catch (const std::system_error&) {
        return Error(ErrorKind::outOfMemory, QStringLiteral("There was not enough memory for text recognition."));
    }
    std::unique_lock lock(d.mutex);
    while (!d.firstEngine) {
        d.changed.wait_for(lock, cancellationPoll);
        if (!d.firstEngine && isCancelled && isCancelled()) {
            lock.unlock();
            return cancelledError(); // the pool's destruction ends the worker
        }
    }
    if (!*d.firstEngine) {
        Error error = d.firstEngine->error();
        lock.unlock();
        return error;
    }
    return pool;
}

int RecognitionPool::threadCount() const
{
    return d->threads;
}

void RecognitionPool::setDeadlinesForTesting(std::chrono::milliseconds ready, std::chrono::milliseconds answer)
{
    readyDeadlineForTesting = ready.count();
    answerDeadlineForTesting = answer.count();
}

int RecognitionPool::workerStarts() const
{
    std::lock_guard lock(d->mutex);
    return d->starts;
}

std::future<RecognitionResult> RecognitionPool::submit(QImage picture, bool first)
{
    Job job{std::move(picture), first, {}};
    auto future = job.promise.get_future();
    {
        std::lock_guard lock(d->mutex);
        if (d->cancelled || d->broken) {
            job.promise.set_value(d->cancelled ? cancelledError() : *d->broken);
            return future;
        }
        d->submitted.emplace_back(d->nextId++, std::move(job));
    }
    d->nudge();
    return future;
}

void RecognitionPool::cancel()
{
    {
        std::lock_guard lock(d->mutex);
        d->cancelled = true;
    }
    d->nudge();
}

} // namespace kelvara
