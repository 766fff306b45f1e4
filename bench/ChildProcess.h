#pragma once

// The reference commands the benchmarks run beside ours: started without a shell, their processor
// time read when they end, stopped when they go.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <numeric>
#include <unistd.h>
#include <spawn.h>
#include <string>
#include <utility>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kelvara::bench {

// `quiet`: its output and error output go to /dev/null (a command that reports its settings and
// statistics there).
inline pid_t spawn(const std::vector<std::string>& arguments, bool quiet = false)
{
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

// A child process of ours, stopped when it goes.
struct Child {
    pid_t pid = -1;
    Child() = default;
    explicit Child(pid_t started) : pid(started) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& other) noexcept : pid(std::exchange(other.pid, -1)) {}
    ~Child()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

struct ChildEnd {
    double cpu = 0;   // user and system seconds
    bool ok = false;  // exited with 0
};

// Waits for `pid` to end.
inline ChildEnd waitChild(pid_t pid)
{
    ChildEnd end;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return end;
    end.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    end.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return end;
}

// Where the median of `values` is (the upper one of an even count); 0 when there are none.
inline std::size_t medianIndex(const std::vector<double>& values)
{
    if (values.empty())
        return 0;
    std::vector<std::size_t> order(values.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return values[x] < values[y]; });
    return order[order.size() / 2];
}

// A process that keeps one core busy until it is stopped (or this process goes): the load of a
// busy machine, for the runs that measure under it.
inline Child startBurner()
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The empty barrier keeps the compiler from taking the loop away.
        for (;;)
            asm volatile("" ::: "memory");
    }
    return Child(pid);
}

// `count` busy loops for the rest of the run, said on the output; they stop when the result goes.
inline std::vector<Child> startBurners(int count)
{
    std::vector<Child> burners;
    for (int n = 0; n < count; ++n)
        burners.push_back(startBurner());
    if (count > 0)
        std::printf("burners: %d busy-loop processes on %ld processor cores, for the whole run\n", count,
                    ::sysconf(_SC_NPROCESSORS_ONLN));
    return burners;
}

// "--burner [N]": N busy loops, half the processor cores when N is not given; 0 without it.
inline int burnersOption(int argc, char** argv)
{
    const int cores = int(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) != "--burner")
            continue;
        if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9')
            return std::clamp(std::atoi(argv[i + 1]), 1, 4 * cores);
        return std::max(1, cores / 2);
    }
    return 0;
}

// The options of a benchmark that records takes in pairs: "--seconds N" of each take, "--rate N"
// pictures a second, "--pairs N" and "--burner [N]"; what is not given keeps `defaults`.
struct TakeOptions {
    int seconds = 3;
    int rate = 60;
    int pairs = 5;
    int burners = 0;
};

inline TakeOptions takeOptions(int argc, char** argv, TakeOptions defaults)
{
    TakeOptions options = defaults;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--seconds")
            options.seconds = std::max(1, std::atoi(argv[++i]));
        else if (name == "--rate")
            options.rate = std::clamp(std::atoi(argv[++i]), 1, 240);
        else if (name == "--pairs")
            options.pairs = std::clamp(std::atoi(argv[++i]), 1, 20);
    }
    options.burners = burnersOption(argc, argv);
    return options;
}

// Our own X server, 1920x1080, when no test display was started for us; DISPLAY names it.
inline pid_t startXvfb()
{
    for (int n = 150; n < 200; ++n) {
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        struct stat st {};
        if (::stat(lock.c_str(), &st) == 0 || ::stat(socket.c_str(), &st) == 0)
            continue;
        // Appended, not prefixed: GCC 12 at -O3 misreads `":" + std::to_string(n)` as an overlapping copy.
        std::string display(1, ':');
        display += std::to_string(n);
        const pid_t pid = spawn({"Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"});
        if (pid <= 0)
            return -1;
        for (int i = 0; i < 100 && ::stat(socket.c_str(), &st) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::setenv("DISPLAY", display.c_str(), 1);
        return pid;
    }
    return -1;
}

} // namespace kelvara::bench
