// The scan with too little memory, in a child process: the address space is capped (with
// AddressSanitizer, whose shadow memory rules out such a cap, `new` is capped instead), and so is
// the text recognition worker's. Whatever the cap, the scan ends, with its findings or with the
// out-of-memory error, and the process goes on.

#include "privacy/ScreenFixture.h"
#include "privacy/SensitiveTextDetector.h"
#include "privacy/SensitiveTextDriver.h"
#include "privacy/SensitiveTextMatching.h"

#include "platform/system/Modules.h"

#include "platform/system/TemporaryFolder.h"
#include "support/RecognitionWorkers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/mem.h>
}

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KELVARA_CAP_NEW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVARA_CAP_NEW 1
#endif
#endif

#ifdef KELVARA_CAP_NEW
namespace {
// Bytes `new` may hold at once; unlimited until a child sets it.
std::atomic<std::size_t> newCap{~std::size_t(0)};
std::atomic<std::size_t> newHeld{0};

void* cappedNew(std::size_t size)
{
    const std::size_t cap = newCap.load(std::memory_order_relaxed);
    if (cap != ~std::size_t(0) && newHeld.load(std::memory_order_relaxed) + size > cap)
        throw std::bad_alloc();
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    newHeld.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
    return p;
}

void cappedDelete(void* p) noexcept
{
    if (!p)
        return;
    newHeld.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
} // namespace

void* operator new(std::size_t size) { return cappedNew(size); }
void* operator new[](std::size_t size) { return cappedNew(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return cappedNew(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { cappedDelete(p); }
void operator delete[](void* p) noexcept { cappedDelete(p); }
void operator delete(void* p, std::size_t) noexcept { cappedDelete(p); }
void operator delete[](void* p, std::size_t) noexcept { cappedDelete(p); }
#endif

namespace kelvara {
namespace {

// The process's address space now, in bytes.
std::size_t addressSpace()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    return std::size_t(status.readLine().split(' ').value(0).toULongLong()) * std::size_t(sysconf(_SC_PAGESIZE));
}

enum Outcome : char { found = 'F', outOfMemory = 'M', otherError = 'E' };

// Scans `movie` in a child with `headroom` bytes of memory beyond what it holds; the child's exit
// status, and what it reported ('F' findings, 'M' out of memory, 'E' another error) when it
// reported anything.
std::pair<int, char> scanInChild(const QString& movie, std::size_t headroom)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {-1, 0};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
#ifdef KELVARA_CAP_NEW
        newCap.store(newHeld.load() + headroom);
#else
        const rlimit cap{addressSpace() + headroom, addressSpace() + headroom};
        ::setrlimit(RLIMIT_AS, &cap);
#endif
        SensitiveTextDetector detector(sensitiveScanOptions(true, test::plantedKeyword()));
        detector.setRecognitionThreads(4);
        TaskHandle task;
        const auto result = detector.detect(movie, {}, task);
        const char outcome = result ? found : result.error().is(ErrorKind::outOfMemory) ? outOfMemory : otherError;
        [[maybe_unused]] const auto written = ::write(pipeEnds[1], &outcome, 1);
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    char outcome = 0;
    if (::read(pipeEnds[0], &outcome, 1) != 1)
        outcome = 0;
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return {status, outcome};
}

TEST(ScanUnderMemoryCap, EndsWithTheOutOfMemoryErrorAndTheProcessGoesOn)
{
    test::ScreenScript script = test::smallScreenScript();
    script.duration = 1;
    const QString movie = *privateTemporaryDirectory() + QStringLiteral("/memory-cap.mp4");
    ASSERT_TRUE(test::writeScreenMovie(script, movie));

    bool sawOutOfMemory = false;
    constexpr std::size_t megabyte = 1024 * 1024;
    for (const std::size_t headroom : {8 * megabyte, 40 * megabyte, 120 * megabyte, 300 * megabyte, 600 * megabyte}) {
        SCOPED_TRACE(headroom / megabyte);
        // Text is read in a worker process: its address space is capped too, to what the engine
        // needs beyond the worker's start plus the same headroom (built with AddressSanitizer, no
        // such cap leaves room for its shadow, and the worker dies at its start).
        test::RecognitionWorkerStandIn worker(
            QStringLiteral("exec prlimit --as=%1 \"$real\" \"$@\"\n").arg(300 * megabyte + headroom));
        const auto [status, outcome] = scanInChild(movie, headroom);
        ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(outcome == found || outcome == outOfMemory) << "reported '" << outcome << "'";
        sawOutOfMemory = sawOutOfMemory || outcome == outOfMemory;
    }
    EXPECT_TRUE(sawOutOfMemory);
}

// The scan's decoder short of memory for its pictures (FFmpeg's largest allocation capped below a
// picture's size, in a child): it reports the data as invalid ("no frame"), yet the scan says
// memory ran short, never that the movie is damaged.
TEST(ScanUnderMemoryCap, ADecoderShortOfMemoryIsNoDamagedMovie)
{
    test::ScreenScript script = test::smallScreenScript();
    script.width = 1920;
    script.height = 1080;
    script.duration = 1;
    const QString movie = *privateTemporaryDirectory() + QStringLiteral("/decoder-memory.mp4");
    ASSERT_TRUE(test::writeScreenMovie(script, movie));

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        // Above the decoder's own state, below one 1080p picture's planes.
        av_max_alloc(1500 * 1000);
        SensitiveTextDetector detector(sensitiveScanOptions(false, {}));
        detector.setRecognitionThreads(1);
        TaskHandle task;
        const auto result = detector.detect(movie, {}, task);
        const QByteArray said = result ? QByteArray("found") : result.error().message.toUtf8();
        [[maybe_unused]] const auto written = ::write(pipeEnds[1], said.constData(), std::size_t(said.size()));
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    QByteArray said;
    char chunk[256];
    for (ssize_t got; (got = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;)
        said.append(chunk, qsizetype(got));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(said.toStdString(), "There was not enough memory to scan the recording.");
}

// A module the process has no room to map, its address space capped just above what it holds (in a
// child, also with AddressSanitizer: its shadow is mapped already): the scan's check for the phone
// numbers' module says memory ran short, naming no file, and the same module loads uncapped.
TEST(ScanUnderMemoryCap, AModuleWithoutRoomToBeMappedIsAShortageOfMemory)
{
    // A copy is a file of its own, mapped afresh though the process may have loaded the original.
    const QString folder = *privateTemporaryDirectory() + QStringLiteral("/module-memory");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString module = QStringLiteral("/kelvara-phonenumbers.so");
    QFile::remove(folder + module);
    ASSERT_TRUE(QFile::copy(moduleFolder() + module, folder + module));
    constexpr std::size_t headroom = 256 * 1024;
    ASSERT_GT(QFileInfo(folder + module).size(), qint64(headroom));

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        setModuleFolderForTesting(folder);
        const rlimit cap{addressSpace() + headroom, addressSpace() + headroom};
        ::setrlimit(RLIMIT_AS, &cap);
        const Status available = phoneNumbersAvailable();
        const QByteArray said = available ? QByteArray("loaded")
                                          : QByteArray::number(int(available.error().kind)) + ' '
                                                + available.error().message.toUtf8();
        [[maybe_unused]] const auto written = ::write(pipeEnds[1], said.constData(), std::size_t(said.size()));
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    QByteArray said;
    char chunk[256];
    for (ssize_t got; (got = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;)
        said.append(chunk, qsizetype(got));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(said.toStdString(), std::to_string(int(ErrorKind::outOfMemory))
                                      + " There was not enough memory for finding phone numbers.");

    setModuleFolderForTesting(folder);
    const Status uncapped = phoneNumbersAvailable();
    setModuleFolderForTesting({});
    EXPECT_TRUE(uncapped) << uncapped.error().message.toStdString();
}

} // namespace
} // namespace kelvara
