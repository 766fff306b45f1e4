// Any bytes as the reply to a property read: the head the server sends (format, type, item count)
// and the value after it, with the reply length xcb has already checked. Whatever the head claims,
// nothing past the reply is read, and the decoded texts and numbers come from the value alone.

#include "platform/capture/XcbConnection.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kelvara;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    xcb_get_property_reply_t head{};
    head.response_type = 1;
    head.format = input.PickValueInArray<std::uint8_t>({0, 8, 16, 32, 7, 64});
    head.type = input.ConsumeBool() ? XCB_ATOM_NONE : input.ConsumeIntegral<std::uint32_t>();
    head.bytes_after = input.ConsumeIntegral<std::uint32_t>();
    head.value_len = input.ConsumeBool() ? input.ConsumeIntegral<std::uint32_t>() : input.ConsumeIntegralInRange<std::uint32_t>(0, 64);
    const std::vector<std::uint8_t> value = input.ConsumeRemainingBytes<std::uint8_t>();
    head.length = std::uint32_t((value.size() + 3) / 4);

    // Exactly as long as the reply says, so a read past it is a read past the allocation.
    std::vector<std::uint8_t> reply(sizeof head + std::size_t(head.length) * 4);
    std::memcpy(reply.data(), &head, sizeof head);
    if (!value.empty())
        std::memcpy(reply.data() + sizeof head, value.data(), value.size());
    const auto* parsed = reinterpret_cast<const xcb_get_property_reply_t*>(reply.data());

    for (const std::uint8_t format : {std::uint8_t(8), std::uint8_t(16), std::uint8_t(32)}) {
        const QByteArray bytes = propertyValue(*parsed, format);
        if (std::size_t(bytes.size()) > std::size_t(head.length) * 4) {
            std::fprintf(stderr, "a property value longer than its reply\n");
            std::abort();
        }
        if (std::size_t(bytes.size()) != 0 && std::memcmp(bytes.constData(), reply.data() + sizeof head, std::size_t(bytes.size())) != 0) {
            std::fprintf(stderr, "a property value that is not the reply's\n");
            std::abort();
        }
        const auto longs = propertyLongs(bytes);
        if (longs.size() != std::size_t(bytes.size()) / 4) {
            std::fprintf(stderr, "property numbers that are not the value's whole items\n");
            std::abort();
        }
        if (windowClassName(bytes).size() > bytes.size()) {
            std::fprintf(stderr, "a class name longer than its value\n");
            std::abort();
        }
    }
    return 0;
}
