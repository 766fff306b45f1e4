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
