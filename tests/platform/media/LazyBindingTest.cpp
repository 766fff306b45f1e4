extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/rational.h>
}

#include "platform/media/MovieAsset.h"
#include "support/MediaFixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

namespace kelvara {
namespace {

// FFmpeg is bound on first use through stand-ins that must hand every argument on untouched:
// integer and pointer registers, vector registers, structures in registers and a variadic call's
// count of vector registers. Each case runs in a process of its own, where its call is the first.
TEST(LazyBinding, TheFirstCallReachesTheLibraryWithEveryArgument)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<bool()> check;
    };
    const Case cases[] = {
        {"a double", [] {
             const AVRational q = av_d2q(0.75, 100);
             return q.num == 3 && q.den == 4;
         }},
        {"variadic with a double", [] {
             char* text = av_asprintf("%d-%s-%.1f", 7, "x", 2.5);
             const bool right = text && std::strcmp(text, "7-x-2.5") == 0;
             av_free(text);
             return right;
         }},
        {"structures", [] { return av_rescale_q(10, AVRational{1, 10}, AVRational{1, 1000}) == 1000; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(std::exit(c.check() ? 0 : 1), ::testing::ExitedWithCode(0), "");
    }
}

} // namespace
} // namespace kelvara

namespace kelvara {
namespace {

// The shipped program opens the media libraries to look their symbols up among themselves first,
// which these sanitized tests cannot (the sanitizers' run-time refuses it), and as usual when a
// library is preloaded to stand in for the C library's functions. A program built without the
// sanitizers, from the same lazy binding, decodes a movie's picture and sound and encodes them
// again with each of the encoders and the sound file library, both ways; what it wrote must read
// back whole.
TEST(LazyBinding, TheLibrariesOpenedAsTheProgramOpensThemDecodeAndEncode)
{
    test::FixtureMovieSpec spec;
    spec.duration = 1.0;
    spec.audioTracks = {test::FixtureTone{440, 48000, 2}};
    const QString movie = test::fixtureMovie(spec);
    ASSERT_FALSE(movie.isEmpty());
    const bool systemPreloads = QFileInfo::exists(QStringLiteral("/etc/ld.so.preload"));
    const struct {
        const char* name;
        QString preload;
        bool ownScopeFirst;
    } cases[] = {
        {"nothing preloaded", QString(), !systemPreloads},
        {"a library preloaded", QStringLiteral("libm.so.6"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("LD_PRELOAD"));
        if (!c.preload.isEmpty())
            environment.insert(QStringLiteral("LD_PRELOAD"), c.preload);
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(KELVARA_MEDIA_ROUND_TRIP), {movie, folder.path()});
        ASSERT_TRUE(program.waitForFinished(120000));
        const QByteArray printed = program.readAllStandardOutput();
        ASSERT_EQ(program.exitStatus(), QProcess::NormalExit) << program.readAllStandardError().toStdString();
        ASSERT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
        EXPECT_TRUE(printed.startsWith("frames 30 sound ")) << printed.toStdString();
#if defined(__x86_64__)
        EXPECT_TRUE(printed.contains(c.ownScopeFirst ? "own scope first: yes" : "own scope first: no")) << printed.toStdString();
#endif

        for (const auto& [name, codec] :
             {std::pair{"round-trip-h264.mp4", "h264"}, std::pair{"round-trip-hevc.mp4", "hevc"}}) {
            SCOPED_TRACE(name);
            const auto info = MovieAsset::probe(folder.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(info) << info.error().message.toStdString();
            const auto video = info->firstVideoTrack();
            ASSERT_TRUE(video);
            EXPECT_EQ(video->codec, QString::fromLatin1(codec));
            EXPECT_EQ(video->naturalSize, QSize(spec.width, spec.height));
            ASSERT_TRUE(info->duration);
            EXPECT_NEAR(*info->duration, 1.0, 0.05);
        }
        SF_INFO sound{};
        SNDFILE* file =
            sf_open(QFile::encodeName(folder.filePath(QStringLiteral("round-trip.wav"))).constData(), SFM_READ, &sound);
        ASSERT_NE(file, nullptr);
        sf_close(file);
        EXPECT_EQ(sound.channels, 2);
        EXPECT_EQ(sound.samplerate, 44100);
        EXPECT_NEAR(double(sound.frames) / sound.samplerate, 1.0, 0.05);
    }
}

} // namespace
} // namespace kelvara
