#include "platform/system/Memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace kelvara {

void prefaultPages(void* data, std::size_t bytes)
{
    if (!data || bytes == 0)
        return;
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096);
    const auto from = std::uintptr_t(data);
    const std::uintptr_t first = (from + page - 1) & ~(page - 1);
    const std::uintptr_t last = (from + bytes) & ~(page - 1);
    if (last > first && ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) == 0) {
        // The partial pages at either end are written by hand.
        auto* bytesAt = static_cast<volatile unsigned char*>(data);
        bytesAt[0] = 0;
        bytesAt[bytes - 1] = 0;
        return;
    }
    auto* bytesAt = static_cast<volatile unsigned char*>(data);
    for (std::size_t offset = 0; offset < bytes; offset += page)
        bytesAt[offset] = 0;
    bytesAt[bytes - 1] = 0;
}

} // namespace kelvara
