// Writes a small presets file, and files at the reader's bounds, into the folder given as the first
// argument.

#include "editor/EditorPreset.h"
#include "editor/PresetManager.h"
#include "SeedFiles.h"

#include <QString>

#include <cstdio>

using namespace kelvara;
using fuzz::writeSeed;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    EditorPreset preset;
    preset.name = QStringLiteral("Seed");
    Json list = Json::array();
    if (auto json = preset.toJson())
        list.push_back(*json);
    writeSeed(folder, "presets.json", QByteArray::fromStdString(list.dump()));

    // Nesting one level inside and one beyond the depth limit, and a key given twice in a preset.
    const auto depth = static_cast<qsizetype>(PresetManager::fileLimits.maxDepth);
    writeSeed(folder, "deepest.json", "[{\"name\":\"d\",\"extra\":" + QByteArray(depth - 2, '[') + QByteArray(depth - 2, ']') + "}]");
    writeSeed(folder, "too-deep.json", QByteArray(depth + 1, '[') + QByteArray(depth + 1, ']'));
    writeSeed(folder, "repeated.json", R"([{"name":"a","padding":0.1,"padding":0.2}])");
    return 0;
}
