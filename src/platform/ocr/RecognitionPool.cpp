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
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <deque>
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

Error cancelledError()
{
    return Error(ErrorKind::cancelled, QStringLiteral("Text recognition was cancelled."));
}

Error workerDiedError()
{
    return Error(ErrorKind::outOfMemory, QStringLiteral("There was not enough memory to scan the recording."));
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
    bool ready = false; // its first engine loaded
};

// Starts the worker on one end of a socket pair, which becomes its standard input and output.
Result<Worker> startWorker(const QString& program, const QStringList& arguments)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return Error(ErrorKind::failed, QStringLiteral("Text recognition could not start: no connection to its worker."));
    FileDescriptor ours(ends[0]);
    FileDescriptor theirs(ends[1]);
    ::fcntl(ours.get(), F_SETFL, ::fcntl(ours.get(), F_GETFL) | O_NONBLOCK);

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
    // The engine's messages could quote what it reads.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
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
    return worker;
}

void endWorker(Worker& worker)
{
    if (worker.pid <= 0)
        return;
    worker.socket.reset();
    ::kill(worker.pid, SIGKILL);
    while (::waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    worker.pid = -1;
    worker.ready = false;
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
        std::map<std::uint64_t, Job> waiting; // sent or to be sent, until their result comes
        std::deque<std::uint64_t> toSend;
        QByteArray output;
        qsizetype outputAt = 0;
        QByteArray input;
        Worker worker;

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
                count = starts == 0 ? threads : 1; // what ended the first may have been memory
                ++starts;
            }
            QStringList arguments = this->arguments;
            arguments << QStringLiteral("--threads=%1").arg(count);
            auto started = startWorker(program, arguments);
            if (!started)
                return started.error();
            worker = std::move(*started);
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
        // The worker died or misbehaved: once it is started again, else the end.
        auto lost = [&]() -> bool {
            endWorker(worker);
            bool again = false;
            {
                std::lock_guard lock(mutex);
                again = starts < 2 && !cancelled;
            }
            if (!again) {
                giveUp(workerDiedError());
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
            pollfd fds[2] = {{wake.get(), POLLIN, 0},
                             {worker.socket.get(), short(POLLIN | (outputAt < output.size() ? POLLOUT : 0)), 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                giveUp(Error(ErrorKind::failed, QStringLiteral("Text recognition lost its worker.")));
                return;
            }
            if (fds[0].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto drained = ::read(wake.get(), &count, sizeof count);
            }
            bool dead = false;
            if (fds[1].revents & POLLOUT) {
                const ssize_t sent = ::send(worker.socket.get(), output.constData() + outputAt,
                                            std::size_t(output.size() - outputAt), MSG_NOSIGNAL);
                if (sent > 0)
                    outputAt += sent;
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
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    dead = true;
                else if (!takeMessages())
                    dead = true;
            }
            if (worker.pid <= 0)
                return; // given up
            if (dead && !lost())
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
