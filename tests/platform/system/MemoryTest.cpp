#include "platform/system/Memory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kelvara {
namespace {

// Every page of a fresh mapping holding [offset, offset + bytes) is resident once prefaulted, the
// partial pages at both ends too, and nothing past the range is written.
TEST(Memory, APrefaultedRangeIsResidentToItsPartialPagesAndNoFurther)
{
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    struct Case {
        std::size_t offset;
        std::size_t bytes;
    };
    for (const Case c : {Case{0, 64 * page}, Case{17, 64 * page}, Case{page - 1, 2}, Case{5, 1}, Case{0, page}, Case{3, 3 * page + 11}}) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", " << c.bytes << " bytes");
        const std::size_t mapped = (c.offset + c.bytes + page - 1) / page * page + page;  // one page more, to stay untouched
        void* base = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(base, MAP_FAILED);
        auto* bytes = static_cast<unsigned char*>(base);
        prefaultPages(bytes + c.offset, c.bytes);
        std::vector<unsigned char> resident(mapped / page);
        ASSERT_EQ(::mincore(base, mapped, resident.data()), 0);
        const std::size_t firstPage = c.offset / page, lastPage = (c.offset + c.bytes - 1) / page;
        for (std::size_t i = 0; i < resident.size(); ++i)
            EXPECT_EQ(resident[i] & 1, i >= firstPage && i <= lastPage ? 1 : 0) << "page " << i;
        std::memset(bytes + c.offset, 0xab, c.bytes);
        ::munmap(base, mapped);
    }
}

} // namespace
} // namespace kelvara
