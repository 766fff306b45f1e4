#include "ui/shell/AcknowledgmentsWindow.h"

#include "support/EventLoop.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

class AcknowledgmentsTest : public test::TempHomeTest {
protected:
    QString write(const QString& relative, const QByteArray& content)
    {
        const QString path = tempHome.path(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }
};

TEST_F(AcknowledgmentsTest, eachEntryTakesTheFirstReadableInstalledTextElseItsCredit)
{
    write("doc/libavcodec59/copyright", "FFmpeg licence");
    write("doc/libwebrtc-audio-processing1/copyright", "\xff\xfe not UTF-8");
    write("program/rnnoise/COPYING", "Program's own RNNoise copy");
    write("doc/librnnoise0/copyright", "System RNNoise");
    QDir().mkpath(tempHome.path("doc/libqt6core6"));
    QFile::link(tempHome.path("doc/libavcodec59/copyright"), tempHome.path("doc/libqt6core6/copyright"));

    const std::vector<Acknowledgment> entries =
        loadAcknowledgments(standardAcknowledgmentSources(tempHome.path("doc"), tempHome.path("program")));
    const auto text = [&](const char* id) -> std::optional<QString> {
        for (const Acknowledgment& entry : entries)
            if (entry.id == QLatin1String(id))
                return entry.licenseText;
        return std::nullopt;
    };
    EXPECT_EQ(entries.front().id, "kelvara");
    EXPECT_TRUE(text("kelvara")->contains("https://kelvara.co/terms"));
    EXPECT_EQ(text("ffmpeg"), "FFmpeg licence");                       // a versioned folder is found
    EXPECT_EQ(text("rnnoise"), "Program's own RNNoise copy");           // the program's copy first
    EXPECT_TRUE(text("qt")->startsWith("Qt 6, https://www.qt.io")) << "a link is not read through";
    EXPECT_EQ(text("webrtc"), std::nullopt) << "text that is not UTF-8 is not shown, and it has no credit";
    EXPECT_EQ(text("x264"), std::nullopt);
    EXPECT_TRUE(text("fmt")->contains("MIT"));
}

// Every library of the build's list is named by an entry: the credited ones under their credit,
// every other one under its package, with the package's copyright text, or under its own name.
TEST_F(AcknowledgmentsTest, everyLinkedLibraryIsNamedByAnEntry)
{
    write("doc/libx265-199/copyright", "x265 copyright file");
    write("doc/libzvbi0/copyright", "zvbi copyright file");
    const QByteArray list = "libavcodec.so.59\tlibavcodec59\n"
                            "libx265.so.199\tlibx265-199\n"
                            "libheif.so.1\tlibheif1\n"
                            "libphonenumber.so.8\tlibphonenumber8\n"
                            "libzvbi.so.0\tlibzvbi0\n"
                            "libzvbi-chains.so.0\tlibzvbi0\n"
                            "libown.so.3\t\n"
                            "not a line\n";
    const std::vector<LinkedLibrary> linked = parseLinkedLibraries(list);
    ASSERT_EQ(linked.size(), 7u);
    const auto sources = standardAcknowledgmentSources(tempHome.path("doc"), tempHome.path("program"), linked);
    const auto entryOf = [&](const QString& soname) -> QString {
        for (const AcknowledgmentSource& source : sources)
            if (source.libraries.contains(soname))
                return source.id;
        return {};
    };
    const struct {
        const char* soname;
        const char* entry;
    } cases[] = {
        {"libavcodec.so.59", "ffmpeg"},      {"libx265.so.199", "x265"},     {"libheif.so.1", "libheif"},
        {"libphonenumber.so.8", "libphonenumber"}, {"libzvbi.so.0", "libzvbi0"}, {"libzvbi-chains.so.0", "libzvbi0"},
        {"libown.so.3", "libown.so.3"},
        // Loaded by Qt's plug-ins when the program runs, though the program does not link them.
        {"libmng.so.1", "libmng1"}, {"libwebpdemux.so.2", "libwebpdemux2"}, {"libxkbcommon-x11.so.0", "libxkbcommon-x11-0"},
        {"libxcb-icccm.so.4", "libxcb-icccm4"}, {"libxcb-image.so.0", "libxcb-image0"}, {"libxcb-keysyms.so.1", "libxcb-keysyms1"},
        {"libxcb-render-util.so.0", "libxcb-render-util0"}, {"libxcb-util.so.1", "libxcb-util1"},
        {"libSM.so.6", "libsm6"}, {"libICE.so.6", "libice6"}, {"libXcursor.so.1", "libxcursor1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(entryOf(c.soname), c.entry) << c.soname;

    const std::vector<Acknowledgment> entries = loadAcknowledgments(sources);
    const auto text = [&](const char* id) -> QString {
        for (const Acknowledgment& entry : entries)
            if (entry.id == QLatin1String(id))
                return entry.licenseText;
        return {};
    };
    EXPECT_EQ(text("x265"), "Linked as libx265.so.199\n\nx265 copyright file");
    EXPECT_EQ(text("libzvbi0"), "Linked as libzvbi.so.0, libzvbi-chains.so.0\n\nzvbi copyright file");
    EXPECT_TRUE(text("libheif").contains("GNU Lesser General Public License")) << "a credit where no text is installed";
    EXPECT_TRUE(text("libown.so.3").contains("No licence text is installed")) << "never left out";
    // The segmentation models: their installed licence, else a credit that names it.
    EXPECT_TRUE(text("selfie-segmentation").contains("Apache License, version 2.0"));
    write("program/models/LICENSE", "Apache License\nVersion 2.0, January 2004");
    EXPECT_EQ(loadAcknowledgments({sources[std::size_t(std::find_if(sources.begin(), sources.end(),
                                                                    [](const AcknowledgmentSource& source) {
                                                                        return source.id == "selfie-segmentation";
                                                                    }) - sources.begin())]})
                  .front()
                  .licenseText,
              "Apache License\nVersion 2.0, January 2004");
    EXPECT_EQ(entries.back().id, "soundeffects");
}

TEST_F(AcknowledgmentsTest, theWindowListsTheEntriesWithTheFirstSelected)
{
    AcknowledgmentsWindow window([] {
        return std::vector<Acknowledgment>{{"a", "Alpha", "MIT", "alpha text"}, {"b", "Beta", "BSD", "beta text"}};
    });
    ASSERT_TRUE(test::waitUntil([&] { return window.list()->count() == 2; }));
    EXPECT_EQ(window.licenseView()->toPlainText(), "alpha text");
    window.list()->setCurrentRow(1);
    EXPECT_EQ(window.licenseView()->toPlainText(), "beta text");
    EXPECT_TRUE(window.licenseView()->isReadOnly());
}

} // namespace
} // namespace kelvara
