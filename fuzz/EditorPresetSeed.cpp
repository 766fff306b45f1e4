// Writes a small presets file into the folder given as the first argument.

#include "editor/EditorPreset.h"

#include <QFile>
#include <QString>

#include <cstdio>

using namespace kelvara;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    EditorPreset preset;
    preset.name = QStringLiteral("Seed");
    Json list = Json::array();
    if (auto json = preset.toJson())
        list.push_back(*json);
    QFile file(QString::fromLocal8Bit(argv[1]) + QStringLiteral("/presets.json"));
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray::fromStdString(list.dump()));
    return 0;
}
