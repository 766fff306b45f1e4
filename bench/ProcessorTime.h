#pragma once

// Processor seconds (user and system) used so far, for benchmarks that report them beside the wall
// clock: on a machine shared with other jobs the wall clock stretches, the processor time much less.

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace kelvara::bench {

// `who`: RUSAGE_SELF for this process, RUSAGE_CHILDREN for the commands it has waited for.
inline double processorSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// This thread's processor seconds so far.
inline double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The processor seconds (user and system) another running process has used so far, from
// /proc/<pid>/stat; negative when they cannot be read.
inline double processSeconds(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    std::FILE* file = std::fopen(path, "r");
    if (!file)
        return -1;
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    // The fields after the command's name, which may hold spaces and parentheses: the state is
    // the third field, user and system time the 14th and 15th.
    const char* fields = read ? std::strrchr(line, ')') : nullptr;
    unsigned long long user = 0, system = 0;
    if (!fields || std::sscanf(fields + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
        return -1;
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

} // namespace kelvara::bench
