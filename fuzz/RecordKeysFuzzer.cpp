// Any bytes as the key data of a RECORD stream, read with a keyboard mapping that also comes from
// the input (what GetKeyboardMapping answered). Every key press found is a whole press event of the
// block, and its keysym one of the mapping's or 0.

#include "platform/capture/KeyMonitor.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <xcb/xproto.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace kelvara;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const auto minKeycode = input.ConsumeIntegral<std::uint8_t>();
    const auto perKeycode = input.ConsumeIntegral<std::uint8_t>();
    std::vector<std::uint32_t> keysyms(input.ConsumeIntegralInRange<std::size_t>(0, 512));
    for (auto& keysym : keysyms)
        keysym = input.ConsumeIntegral<std::uint32_t>();
    const KeyboardMapping mapping(minKeycode, perKeycode, keysyms);

    const std::vector<std::uint8_t> block = input.ConsumeRemainingBytes<std::uint8_t>();
    const auto presses = recordedKeyPresses(block.data(), block.size());
    std::size_t wholeEvents = 0;
    for (std::size_t at = 0; at + 32 <= block.size(); at += 32)
        wholeEvents += (block[at] & 0x7f) == XCB_KEY_PRESS ? 1 : 0;
    if (presses.size() != wholeEvents) {
        std::fprintf(stderr, "key presses that are not the block's whole press events\n");
        std::abort();
    }
    for (const std::uint8_t keycode : presses) {
        const std::uint32_t keysym = mapping.keysym(keycode);
        if (keysym != 0 && std::find(keysyms.begin(), keysyms.end(), keysym) == keysyms.end()) {
            std::fprintf(stderr, "a keysym from outside the mapping\n");
            std::abort();
        }
    }
    return 0;
}
