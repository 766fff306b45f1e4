#include "support/RandomSeed.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelvara::test {

std::uint32_t randomSeed(std::uint32_t fallback)
{
    std::uint32_t seed = fallback;
    if (const char* text = std::getenv("KELVARA_TEST_SEED")) {
        std::uint32_t parsed = 0;
        const char* end = text + std::strlen(text);
        const auto [at, error] = std::from_chars(text, end, parsed);
        if (error == std::errc() && at == end && at != text)
            seed = parsed;
        else
            ADD_FAILURE() << "KELVARA_TEST_SEED=\"" << text << "\" is not a number";
    }
    std::printf("random seed %u (set KELVARA_TEST_SEED to change it)\n", seed);
    ::testing::Test::RecordProperty("random_seed", std::to_string(seed));
    return seed;
}

} // namespace kelvara::test
