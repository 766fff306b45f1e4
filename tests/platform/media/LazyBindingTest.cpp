extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/rational.h>
}

#include "platform/media/MovieAsset.h"
#include "support/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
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

// The libraries FFmpeg links for rare files or unused features that have stand-ins: soname and
// the real file, as the build found them.
std::map<QString, QString> standIns()
{
    std::map<QString, QString> result;
    for (const QString& pair : QStringLiteral(KELVARA_STAND_IN_LIBRARIES).split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        const auto equals = pair.indexOf(QLatin1Char('='));
        result.emplace(pair.left(equals), pair.mid(equals + 1));
    }
    return result;
}

// What the helper listed as mapped at `when` ("before", "after") under the name `soname`: the
// stand-in and the real file (which may be named after its full version), sorted, one a line.
std::string mappedAs(const QByteArray& printed, const char* when, const QString& soname)
{
    QStringList files;
    const QByteArray prefix = QByteArray("mapped ") + when + ": ";
    for (const QByteArray& line : printed.split('\n')) {
        if (!line.startsWith(prefix))
            continue;
        const QString file = QString::fromUtf8(line.mid(prefix.size()));
        const QString name = QFileInfo(file).fileName();
        if (name == soname || name.startsWith(soname + QLatin1Char('.')))
            files << QFileInfo(file).canonicalFilePath();
    }
    files.sort();
    return files.join(QLatin1Char('\n')).toStdString();
}

// The shipped program opens the media libraries to look their symbols up among themselves first,
// which these sanitized tests cannot (the sanitizers' run-time refuses it), and as usual when a
// library is preloaded to stand in for the C library's functions. A program built without the
// sanitizers, from the same lazy binding, decodes a movie's picture and sound and encodes them
// again with each of the encoders and the sound file library, both ways; what it wrote must read
// back whole. The libraries with stand-ins are not loaded with the others, and work once used: a
// JPEG XL picture (two libraries, versioned functions, one passed to the other as a pointer)
// comes back unchanged, an SVG picture is drawn, and a sound gets a fingerprint.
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

        EXPECT_TRUE(printed.contains("jpeg xl: ") && printed.contains(", 64x48, largest difference 0\n")) << printed.toStdString();
        EXPECT_TRUE(printed.contains("svg: 40x30, inside 255 0 0 255, outside 0 0 0 0\n")) << printed.toStdString();
        QFile fingerprint(folder.filePath(QStringLiteral("fingerprint.txt")));
        ASSERT_TRUE(fingerprint.open(QIODevice::ReadOnly));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{40,}$")).match(QString::fromLatin1(fingerprint.readAll().trimmed())).hasMatch());

        const QString standInFolder = QDir(QStringLiteral(KELVARA_STAND_IN_FOLDER)).canonicalPath();
        for (const auto& [soname, real] : standIns()) {
            SCOPED_TRACE(soname.toStdString());
            const QString standIn = QFileInfo(standInFolder + QLatin1Char('/') + soname).canonicalFilePath();
            const QString realFile = QFileInfo(real).canonicalFilePath();
            EXPECT_EQ(mappedAs(printed, "before", soname), standIn.toStdString());
            const bool used = QRegularExpression(QStringLiteral("^lib(jxl|jxl_threads|rsvg-2|chromaprint)\\.so")).match(soname).hasMatch();
            QStringList expected = used ? QStringList{standIn, realFile} : QStringList{standIn};
            expected.sort();
            EXPECT_EQ(mappedAs(printed, "after", soname), expected.join(QLatin1Char('\n')).toStdString());
        }
    }
}

// The exported symbols of a shared library: "name@version TYPE", and the size of each variable.
std::map<QString, qulonglong> exportsOf(const QString& file)
{
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-W"), QStringLiteral("--dyn-syms"), file});
    EXPECT_TRUE(readelf.waitForFinished(60000));
    std::map<QString, qulonglong> symbols;
    static const QRegularExpression line(
        QStringLiteral("^ *\\d+: [0-9a-f]+ +(\\d+|0x[0-9a-f]+) (\\w+) +(\\w+) +\\w+ +(\\w+) (\\S+)$"));
    for (const QByteArray& text : readelf.readAllStandardOutput().split('\n')) {
        const auto match = line.match(QString::fromUtf8(text));
        if (!match.hasMatch() || match.captured(4) == QLatin1String("UND") || match.captured(3) == QLatin1String("LOCAL"))
            continue;
        const QString name = match.captured(5).replace(QStringLiteral("@@"), QStringLiteral("@"));
        symbols[name + QLatin1Char(' ') + match.captured(2)] = match.captured(1).toULongLong(nullptr, 0);
    }
    return symbols;
}

// What links a soname with a stand-in (FFmpeg, or a plugin loaded later) finds there every
// function and variable the real library exports, under the same version; the variables hold what
// the real library's hold.
TEST(LazyBinding, EachStandInExportsWhatItsLibraryExports)
{
    for (const auto& [soname, real] : standIns()) {
        SCOPED_TRACE(soname.toStdString());
        const QString standIn = QStringLiteral(KELVARA_STAND_IN_FOLDER "/") + soname;
        const auto expected = exportsOf(real);
        const auto exported = exportsOf(standIn);
        ASSERT_FALSE(expected.empty());
        std::set<QString> names, standInNames;
        for (const auto& [symbol, size] : expected)
            names.insert(symbol);
        for (const auto& [symbol, size] : exported)
            standInNames.insert(symbol);
        EXPECT_EQ(standInNames, names);

        void* standInHandle = dlopen(QFile::encodeName(standIn).constData(), RTLD_LAZY | RTLD_LOCAL);
        void* realHandle = dlopen(QFile::encodeName(real).constData(), RTLD_LAZY | RTLD_LOCAL);
        ASSERT_NE(standInHandle, nullptr) << dlerror();
        ASSERT_NE(realHandle, nullptr) << dlerror();
        for (const auto& [symbol, size] : expected) {
            if (!symbol.endsWith(QLatin1String(" OBJECT")) || size == 0)
                continue;
            SCOPED_TRACE(symbol.toStdString());
            const QByteArray name = symbol.section(QLatin1Char('@'), 0, 0).section(QLatin1Char(' '), 0, 0).toUtf8();
            const void* ours = dlsym(standInHandle, name.constData());
            const void* theirs = dlsym(realHandle, name.constData());
            ASSERT_NE(ours, nullptr);
            ASSERT_NE(theirs, nullptr);
            EXPECT_NE(ours, theirs);
            EXPECT_EQ(exported.at(symbol), size);
            EXPECT_EQ(std::memcmp(ours, theirs, size), 0);
        }
        dlclose(realHandle);
        dlclose(standInHandle);
    }
}

} // namespace
} // namespace kelvara
