extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/rational.h>
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace kelvara {
namespace {

// FFmpeg is bound on first use through stand-ins that must hand every argument on untouched:
// integer and pointer registers, vector registers, structures in registers and a variadic call's
// count of vector registers. Each case runs in a process of its own, where its call is the first.
TEST(LazyBinding, TheFirstCallReachesTheLibraryWithEveryArgument)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<bool()> check;
    };
    const Case cases[] = {
        {"a double", [] {
             const AVRational q = av_d2q(0.75, 100);
             return q.num == 3 && q.den == 4;
         }},
        {"variadic with a double", [] {
             char* text = av_asprintf("%d-%s-%.1f", 7, "x", 2.5);
             const bool right = text && std::strcmp(text, "7-x-2.5") == 0;
             av_free(text);
             return right;
         }},
        {"structures", [] { return av_rescale_q(10, AVRational{1, 10}, AVRational{1, 1000}) == 1000; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(std::exit(c.check() ? 0 : 1), ::testing::ExitedWithCode(0), "");
    }
}

} // namespace
} // namespace kelvara
