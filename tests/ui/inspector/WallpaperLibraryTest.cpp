#include "ui/inspector/WallpaperLibrary.h"

#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace kelvara {
namespace {

using test::writeFile;

QByteArray bytesOf(qint64 size) { return QByteArray(qsizetype(size), 'x'); }

std::vector<QString> names(const std::vector<SystemWallpaper>& list)
{
    std::vector<QString> result;
    for (const auto& w : list)
        result.push_back(w.name + (w.isCurrent ? QStringLiteral(" *") : QString()));
    return result;
}

class WallpaperScanTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString path(const QString& relative) const { return root.path() + QLatin1Char('/') + relative; }
    std::map<QString, QString> settings;
    WallpaperSources sources()
    {
        WallpaperSources s;
        s.folders = {path(QStringLiteral("backgrounds")), path(QStringLiteral("missing")), path(QStringLiteral("wallpapers"))};
        s.desktopSetting = [this](const QString& key) -> std::optional<QString> {
            const auto it = settings.find(key);
            return it == settings.end() ? std::nullopt : std::optional(it->second);
        };
        return s;
    }
    void SetUp() override
    {
        writeFile(path(QStringLiteral("backgrounds/Dunes.png")), bytesOf(kWallpaperMinimumBytes));
        writeFile(path(QStringLiteral("backgrounds/Dunes-Thumbnail.png")), bytesOf(kWallpaperMinimumBytes));
        writeFile(path(QStringLiteral("backgrounds/Lake.JPG")), bytesOf(2'000'000));
        writeFile(path(QStringLiteral("backgrounds/small.png")), bytesOf(kWallpaperMinimumBytes - 1));
        writeFile(path(QStringLiteral("backgrounds/notes.txt")), bytesOf(kWallpaperMinimumBytes));
        writeFile(path(QStringLiteral("backgrounds/.hidden.png")), bytesOf(kWallpaperMinimumBytes));
        writeFile(path(QStringLiteral("backgrounds/gnome/adwaita.jpeg")), bytesOf(kWallpaperMinimumBytes));
        writeFile(path(QStringLiteral("private/secret.png")), bytesOf(kWallpaperMinimumBytes));
        ASSERT_TRUE(QFile::link(path(QStringLiteral("private/secret.png")), path(QStringLiteral("backgrounds/link.png"))));
        ASSERT_TRUE(QFile::link(path(QStringLiteral("private")), path(QStringLiteral("backgrounds/linkedFolder"))));
        // KDE's layout: one folder per picture, its sizes under contents/images.
        writeFile(path(QStringLiteral("wallpapers/Next/contents/images/1920x1080.png")), bytesOf(10));
        writeFile(path(QStringLiteral("wallpapers/Next/contents/images/3840x2160.png")), bytesOf(20));
        writeFile(path(QStringLiteral("wallpapers/Next/contents/screenshot.png")), bytesOf(kWallpaperMinimumBytes));
    }
};

// Folder files in name order (upper case first), hidden files, thumbnails, small files and links
// out of the folder left out, a desktop's subfolder and a KDE theme's largest picture taken in.
TEST_F(WallpaperScanTest, FoldersListTheirPicturesInOrder)
{
    // Phone photos too, which Qt's own readers leave out.
    writeFile(path(QStringLiteral("backgrounds/Reef.heic")), bytesOf(kWallpaperMinimumBytes));
    const auto list = scanSystemWallpapers(sources());
    EXPECT_EQ(names(list), (std::vector<QString>{QStringLiteral("Dunes"), QStringLiteral("Lake"), QStringLiteral("Reef"),
                                                 QStringLiteral("adwaita"), QStringLiteral("Next")}));
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[4].path, path(QStringLiteral("wallpapers/Next/contents/images/3840x2160.png")));
    EXPECT_EQ(list[0].id, list[0].path);
}

TEST_F(WallpaperScanTest, TheCurrentDesktopPictureComesFirstAndOnce)
{
    struct Case {
        const char* name;
        std::map<QString, QString> settings;
        std::vector<QString> expected;
    };
    const QString lake = QStringLiteral("'file://") + path(QStringLiteral("backgrounds/Lake.JPG")) + QLatin1Char('\'');
    writeFile(path(QStringLiteral("Pictures/tiny.png")), bytesOf(100));
    const QString tiny = path(QStringLiteral("Pictures/tiny.png"));
    const Case cases[] = {
        {"GNOME's picture in a folder", {{QStringLiteral("gnome:picture-uri"), lake}},
         {QStringLiteral("Lake *"), QStringLiteral("Dunes"), QStringLiteral("adwaita"), QStringLiteral("Next")}},
        {"a small picture elsewhere, from XFCE", {{QStringLiteral("xfce"), tiny}},
         {QStringLiteral("tiny *"), QStringLiteral("Dunes"), QStringLiteral("Lake"), QStringLiteral("adwaita"),
          QStringLiteral("Next")}},
        {"a slideshow is skipped for KDE's picture",
         {{QStringLiteral("gnome:picture-uri"), QStringLiteral("'file:///usr/share/backgrounds/show.xml'")},
          {QStringLiteral("kde"), QStringLiteral("file://") + tiny}},
         {QStringLiteral("tiny *"), QStringLiteral("Dunes"), QStringLiteral("Lake"), QStringLiteral("adwaita"),
          QStringLiteral("Next")}},
        {"the dark picture when the desktop prefers dark",
         {{QStringLiteral("gnome:color-scheme"), QStringLiteral("'prefer-dark'")},
          {QStringLiteral("gnome:picture-uri"), QStringLiteral("'file://") + tiny + QLatin1Char('\'')},
          {QStringLiteral("gnome:picture-uri-dark"), lake}},
         {QStringLiteral("Lake *"), QStringLiteral("Dunes"), QStringLiteral("adwaita"), QStringLiteral("Next")}},
        {"a picture that is gone", {{QStringLiteral("gnome:picture-uri"), QStringLiteral("'file:///nowhere/x.png'")}},
         {QStringLiteral("Dunes"), QStringLiteral("Lake"), QStringLiteral("adwaita"), QStringLiteral("Next")}},
    };
    for (const Case& c : cases) {
        settings = c.settings;
        EXPECT_EQ(names(scanSystemWallpapers(sources())), c.expected) << c.name;
    }
}

TEST(WallpaperSetting, SettingValuesBecomePicturePaths)
{
    struct Case {
        const char* value;
        std::optional<QString> path;
    } cases[] = {
        {"'file:///usr/share/backgrounds/gnome/a.jpg'", QStringLiteral("/usr/share/backgrounds/gnome/a.jpg")},
        {"'file:///home/u/My%20Pictures/b.png'", QStringLiteral("/home/u/My Pictures/b.png")},
        {"/home/u/c.png\n", QStringLiteral("/home/u/c.png")},
        {"'file:///usr/share/backgrounds/contest/bookworm.xml'", std::nullopt},
        {"'https://example.org/d.png'", std::nullopt},
        {"''", std::nullopt},
        {"relative/e.png", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pictureFromSetting(QString::fromUtf8(c.value)), c.path) << c.value;
}

// The disk is read once per run, on a worker; later loads hand out the same list.
TEST(WallpaperLibrary, ScansOnceOnAWorker)
{
    QTemporaryDir root;
    writeFile(root.path() + QStringLiteral("/w/One.png"), bytesOf(kWallpaperMinimumBytes));
    int settingReads = 0;
    WallpaperSources sources;
    sources.folders = {root.path() + QStringLiteral("/w")};
    sources.desktopSetting = [&settingReads](const QString&) -> std::optional<QString> {
        ++settingReads;
        return std::nullopt;
    };
    WallpaperLibrary library(sources);
    QSignalSpy ready(&library, &WallpaperLibrary::ready);
    library.load();
    library.load();
    EXPECT_FALSE(library.isLoaded());
    ASSERT_TRUE(ready.wait(10000));
    const int readsOfOneScan = settingReads;
    library.load();
    EXPECT_EQ(ready.count(), 1);
    EXPECT_EQ(settingReads, readsOfOneScan);
    ASSERT_EQ(library.wallpapers().size(), 1u);
    EXPECT_EQ(library.wallpapers()[0].name, QStringLiteral("One"));
}

} // namespace
} // namespace kelvara
