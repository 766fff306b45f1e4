#pragma once

// The person-segmentation models the build fetched (cmake/KelvaraModels.cmake). A build without
// network has none: tests that need them are skipped there, and fail under CI, which must have them.

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cstdlib>

namespace kelvara::test {

inline QString segmentationModelDirectory()
{
    return QStringLiteral(KELVARA_MODEL_DIR);
}

inline bool segmentationModelsPresent()
{
    const QDir dir(segmentationModelDirectory());
    return QFileInfo(dir.filePath(QStringLiteral("selfie_segmentation.tflite"))).isFile()
           && QFileInfo(dir.filePath(QStringLiteral("selfie_segmentation_landscape.tflite"))).isFile();
}

inline bool underCi()
{
    const char* ci = std::getenv("CI");
    return ci && *ci && QByteArray(ci) != "false" && QByteArray(ci) != "0";
}

} // namespace kelvara::test

// In a test body: stops the test when the models are absent, as a failure under CI.
#define KELVARA_REQUIRE_SEGMENTATION_MODELS()                                                                        \
    do {                                                                                                             \
        if (!::kelvara::test::segmentationModelsPresent()) {                                                         \
            const QString why = QStringLiteral("the person-segmentation models are not in %1: the build fetches "   \
                                               "them with scripts/fetch-models.sh, which needs the npm registry")    \
                                    .arg(::kelvara::test::segmentationModelDirectory());                             \
            if (::kelvara::test::underCi())                                                                          \
                GTEST_FAIL() << why.toStdString();                                                                   \
            GTEST_SKIP() << why.toStdString();                                                                       \
        }                                                                                                            \
    } while (false)
