#pragma once

// Hot loops built twice, for processors with AVX2 and FMA and for any x86-64; the program loader
// picks one for the processor it runs on. Files that pass GCC vector types between such functions
// also silence -Wpsabi, which only notes an ABI change that stays inside the file.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KELVARA_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define KELVARA_VECTOR_CLONES
#endif
