#include "project/SnapCoding.h"

namespace kelvara::snap {

std::int64_t integer(JsonReader& r, std::string_view key)
{
    if (r.ok() && r.has(key)) {
        const Json& value = r.json().at(key);
        if (value.is_number_unsigned()
            && value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            r.fail(key, QStringLiteral("expected an integer"));
            return 0;
        }
    }
    return r.integer(key);
}

} // namespace kelvara::snap
