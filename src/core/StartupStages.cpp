#include "core/StartupStages.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include <sys/syscall.h>
#include <unistd.h>

namespace kelvara {

namespace {

double nowMilliseconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_BOOTTIME, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The process's start in milliseconds since boot: the kernel gives it in clock ticks
// since boot, the 22nd field of /proc/self/stat, after the command's name in parentheses.
double processStart()
{
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return nowMilliseconds();
    const char* p = line.c_str() + close + 2;
    for (int field = 3; field < 22 && *p; ++field)
        while (*p && *p++ != ' ') {
        }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    const unsigned long long started = std::strtoull(p, nullptr, 10);
    return ticks > 0 ? double(started) * 1e3 / double(ticks) : nowMilliseconds();
}

} // namespace

bool startupStagesWanted()
{
    static const bool wanted = std::getenv("KELVARA_STARTUP_STAGES") != nullptr;
    return wanted;
}

void markStartupStage(const char* stage)
{
    if (!startupStagesWanted())
        return;
    static const double start = processStart();
    std::fprintf(stderr, "kelvara: stage %7.1f ms  thread %ld  %s\n", nowMilliseconds() - start, long(::syscall(SYS_gettid)), stage);
}

} // namespace kelvara
