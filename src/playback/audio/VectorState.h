#pragma once

// Code elsewhere in the process (seen after starting a child process through Qt) can leave the
// upper halves of the AVX registers marked in use. Until they are cleared, SSE code such as our
// filters and the speech suppressor runs several times slower on Intel processors. Long audio
// loops clear them before each block.

namespace kelvara {

inline void clearUpperVectorState()
{
#if defined(__x86_64__)
    static const bool hasAvx = __builtin_cpu_supports("avx");
    if (hasAvx)
        __asm__ volatile("vzeroupper" ::: "memory");
#endif
}

} // namespace kelvara
