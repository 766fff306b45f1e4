// Without the media module (not installed, or one of FFmpeg's libraries gone after an update)
// movies neither open nor export: each fails with an error naming what is unavailable, nothing
// crashes, and nothing is written.

#include "export/ExportRender.h"

#include "platform/media/MovieAsset.h"
#include "platform/media/ThumbnailGenerator.h"
#include "platform/media/VideoFrameReader.h"
#include "platform/system/Modules.h"
#include "support/TempHome.h"

#include "ExportMovies.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

using test::folderEntries;

class MissingMediaModuleTest : public test::TempHomeTest {
protected:
    void TearDown() override { setModuleFolderForTesting({}); }
};

TEST_F(MissingMediaModuleTest, openingAndExportingAMovieFailNamingTheFeature)
{
    const QString fixture = test::fixtureMovie(test::smallScreen(0.5));
    ASSERT_FALSE(fixture.isEmpty());
    const QString exports = tempHome.path(QStringLiteral("exports"));
    ASSERT_TRUE(QDir().mkpath(exports));

    struct Case {
        const char* name;
        QByteArray module;   // what the module folder holds as "kelvara-media.so"; empty: nothing
        ErrorKind kind;
    };
    const Case cases[] = {
        {"not installed", {}, ErrorKind::notFound},
        {"damaged", QByteArray("\x7f" "ELF cut off"), ErrorKind::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy no earlier probe has seen, so no answer is shared from before.
        const QString movie = tempHome.path(QStringLiteral("recording-%1.mp4").arg(QString::fromLatin1(c.name).left(3)));
        ASSERT_TRUE(QFile::copy(fixture, movie));
        QTemporaryDir modules;
        ASSERT_TRUE(modules.isValid());
        if (!c.module.isEmpty()) {
            QFile damaged(modules.filePath(QStringLiteral("kelvara-media.so")));
            ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
            damaged.write(c.module);
        }
        setModuleFolderForTesting(modules.path());

        auto probed = MovieAsset::probe(movie);
        ASSERT_FALSE(probed);
        EXPECT_EQ(probed.error().kind, c.kind);
        EXPECT_TRUE(probed.error().message.startsWith(QStringLiteral("Opening movies is not available")))
            << probed.error().message.toStdString();
        auto reader = VideoFrameReader::open(movie);
        ASSERT_FALSE(reader);
        EXPECT_TRUE(reader.error().message.startsWith(QStringLiteral("Opening movies is not available")));
        auto thumbnail = ThumbnailGenerator::create(movie)->frameAt(0);
        ASSERT_FALSE(thumbnail);
        EXPECT_TRUE(thumbnail.error().message.startsWith(QStringLiteral("Opening movies is not available")));

        ExportRenderRequest request;
        request.recordingPath = movie;
        request.outputPath = QDir(exports).filePath(QStringLiteral("out.mp4"));
        request.config.frameRate = 30;
        CancellationToken token;
        const ExportRenderResult result = renderExport(request, token, {}, {});
        ASSERT_TRUE(result.error);
        EXPECT_TRUE(result.error->message.contains(QStringLiteral(" is not available: ")))
            << result.error->message.toStdString();
        EXPECT_TRUE(folderEntries(exports).isEmpty());

        // Back where it is installed, the same movie opens.
        setModuleFolderForTesting({});
        auto again = MovieAsset::probe(movie);
        ASSERT_TRUE(again) << again.error().message.toStdString();
        EXPECT_FALSE(again->tracks.empty());
    }
}

} // namespace
} // namespace kelvara
