// Writes a small presets file, and files at the reader's bounds, into the folder given as the first
// argument.

#include "editor/EditorPreset.h"
#include "editor/PresetManager.h"

#include <QFile>
#include <QString>

#include <cstdio>

using namespace kelvara;

namespace {

void write(const QString& folder, const char* name, const QByteArray& bytes)
{
    QFile file(folder + QLatin1Char('/') + QString::fromLatin1(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

} // namespace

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
    write(folder, "presets.json", QByteArray::fromStdString(list.dump()));

    // Nesting one level inside and one beyond the depth limit, and a key given twice in a preset.
    const auto depth = static_cast<qsizetype>(PresetManager::fileLimits.maxDepth);
    write(folder, "deepest.json", "[{\"name\":\"d\",\"extra\":" + QByteArray(depth - 2, '[') + QByteArray(depth - 2, ']') + "}]");
    write(folder, "too-deep.json", QByteArray(depth + 1, '[') + QByteArray(depth + 1, ']'));
    write(folder, "repeated.json", R"([{"name":"a","padding":0.1,"padding":0.2}])");
    return 0;
}
