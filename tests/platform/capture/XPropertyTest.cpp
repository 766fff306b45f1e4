#include "platform/capture/XcbConnection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kelvara {
namespace {

// A property reply as the server sends it: the head, then `length` four-byte units and nothing
// more, so a read past what the reply holds is a read past the allocation.
struct CraftedReply {
    std::vector<std::uint8_t> bytes;
    CraftedReply(std::uint8_t format, std::uint32_t valueLength, const std::vector<std::uint8_t>& value,
                 xcb_atom_t type = XCB_ATOM_PIXMAP)
    {
        xcb_get_property_reply_t head{};
        head.response_type = 1;
        head.format = format;
        head.type = type;
        head.value_len = valueLength;
        head.length = std::uint32_t((value.size() + 3) / 4);
        bytes.resize(sizeof head + std::size_t(head.length) * 4);
        std::memcpy(bytes.data(), &head, sizeof head);
        if (!value.empty())
            std::memcpy(bytes.data() + sizeof head, value.data(), value.size());
    }
    const xcb_get_property_reply_t& reply() const { return *reinterpret_cast<const xcb_get_property_reply_t*>(bytes.data()); }
};

// The desktop's background pixmap is read from a property any client may set: only a reply that
// holds exactly one 32-bit item gives a pixmap, whatever its head claims.
TEST(XProperty, aSingleLongIsReadOnlyFromWhatTheReplyHolds)
{
    const std::vector<std::uint8_t> one{0x78, 0x56, 0x34, 0x12};
    const std::vector<std::uint8_t> two{0x78, 0x56, 0x34, 0x12, 1, 0, 0, 0};
    struct Case {
        const char* what;
        CraftedReply reply;
        std::optional<std::uint32_t> pixmap;
    };
    const Case cases[] = {
        {"one item", CraftedReply(32, 1, one), 0x12345678u},
        {"claims one, holds none", CraftedReply(32, 1, {}), std::nullopt},
        {"claims many, holds one", CraftedReply(32, 0x40000000u, one), std::nullopt},
        {"holds more than it claims", CraftedReply(32, 1, two), 0x12345678u},
        {"two items", CraftedReply(32, 2, two), std::nullopt},
        {"claims none", CraftedReply(32, 0, one), std::nullopt},
        {"bytes, not longs", CraftedReply(8, 4, one), std::nullopt},
        {"absent", CraftedReply(32, 1, one, XCB_ATOM_NONE), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(propertySingleLong(c.reply.reply()), c.pixmap);
    }
}

} // namespace
} // namespace kelvara
