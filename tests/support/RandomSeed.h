#pragma once

#include <cstdint>

namespace kelvara::test {

// The seed of a randomised test: `fallback` unless the environment variable KELVARA_TEST_SEED
// holds a number. Printed and recorded with the test, so any run can be repeated.
std::uint32_t randomSeed(std::uint32_t fallback);

} // namespace kelvara::test
