#pragma once

// Processor seconds (user and system) used so far, for benchmarks that report them beside the wall
// clock: on a machine shared with other jobs the wall clock stretches, the processor time much less.

#include <sys/resource.h>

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

} // namespace kelvara::bench
