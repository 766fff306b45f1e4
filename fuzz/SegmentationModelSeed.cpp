// Seeds the segmentation-model fuzzer with the models the build fetched, when it has them.

#include <QDir>
#include <QFile>
#include <QString>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const QDir models(QStringLiteral(KELVARA_MODEL_DIR));
    for (const QString& name : models.entryList({QStringLiteral("*.tflite")}, QDir::Files))
        QFile::copy(models.filePath(name), QDir(QString::fromLocal8Bit(argv[1])).filePath(name));
    return 0;
}
