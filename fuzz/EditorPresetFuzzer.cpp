// Any bytes into the preset decoder, the way the presets file is read (within its bounds): a JSON
// array of presets or one preset. A preset that decodes must encode again.

#include "editor/EditorPreset.h"
#include "editor/PresetManager.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace kelvara;

namespace {

void check(const Json& json)
{
    const Result<EditorPreset> preset = EditorPreset::fromJson(json);
    if (preset && !preset->toJson()) {
        std::fprintf(stderr, "decoded preset does not encode: %s\n", qPrintable(preset->toJson().error().message));
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Result<Json> json =
        parseJson(std::string_view(reinterpret_cast<const char*>(data), size), PresetManager::fileLimits);
    if (!json)
        return 0;
    if (json->is_array()) {
        for (const Json& element : *json)
            check(element);
    } else {
        check(*json);
    }
    return 0;
}
