#include "editor/EditorState.h"
#include "project/BackgroundImage.h"
#include "project/MediaPaths.h"
#include "project/ProjectRestore.h"
#include "project/ProjectSnapshot.h"
#include "support/Files.h"
#include "support/TempHome.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {
namespace {

using test::readFile;
using test::writeFile;

QByteArray pngBytes(QColor colour)
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class BackgroundImageTest : public test::TempHomeTest {
protected:
    QString project = tempHome.path(QStringLiteral("Kelvara Projects/P.kelvara"));
    QString kept(const QString& name) const { return project + QStringLiteral("/Backgrounds/") + name; }
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(project)); }
};

// A chosen picture travels with the project: it is copied in, and choosing it again reuses the copy.
TEST_F(BackgroundImageTest, APictureIsCopiedIntoTheProjectOnce)
{
    const QString chosen = tempHome.path(QStringLiteral("Pictures/beach.png"));
    writeFile(chosen, pngBytes(Qt::red));
    const auto first = keepBackgroundImage(chosen, project);
    ASSERT_TRUE(first) << first.error().message.toStdString();
    EXPECT_EQ(*first, kept(QStringLiteral("beach.png")));
    EXPECT_EQ(readFile(*first), readFile(chosen));
    EXPECT_FALSE(isSensitivePath(*first, project));

    EXPECT_EQ(*keepBackgroundImage(chosen, project), *first);
    // Another picture of the same name does not replace the kept one.
    const QString other = tempHome.path(QStringLiteral("Downloads/beach.png"));
    writeFile(other, pngBytes(Qt::blue));
    EXPECT_EQ(*keepBackgroundImage(other, project), kept(QStringLiteral("beach 2.png")));
    EXPECT_EQ(readFile(*first), pngBytes(Qt::red));

    // A picture already in the project stays where it is; without a project the checked file is used.
    EXPECT_EQ(*keepBackgroundImage(*first, project), *first);
    EXPECT_EQ(*keepBackgroundImage(chosen, QString()), chosen);
}

TEST_F(BackgroundImageTest, WhatIsNotAPictureIsRefusedAndNothingIsWritten)
{
    const QString text = tempHome.path(QStringLiteral("Pictures/notes.png"));
    writeFile(text, "not a picture at all");
    const QString fifo = tempHome.path(QStringLiteral("Pictures/pipe.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        const char* name;
        QString path;
    } cases[] = {
        {"text named as a picture", text},
        {"a pipe", fifo},
        {"missing", tempHome.path(QStringLiteral("Pictures/gone.png"))},
        {"relative", QStringLiteral("Pictures/notes.png")},
    };
    for (const Case& c : cases) {
        const auto result = keepBackgroundImage(c.path, project);
        EXPECT_FALSE(result) << c.name;
    }
    EXPECT_FALSE(QFileInfo::exists(project + QStringLiteral("/Backgrounds/notes.png")));
}

// A link put where the folder of kept pictures belongs is not written through.
TEST_F(BackgroundImageTest, ALinkInPlaceOfTheFolderIsNotFollowed)
{
    const QString elsewhere = tempHome.path(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, project + QStringLiteral("/Backgrounds")));
    const QString chosen = tempHome.path(QStringLiteral("Pictures/beach.png"));
    writeFile(chosen, pngBytes(Qt::green));
    EXPECT_FALSE(keepBackgroundImage(chosen, project));
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
}

// A project's system wallpaper is read only from the desktops' wallpaper folders, so a crafted
// document cannot make the editor read any picture of the user's; one outside them, or gone,
// leaves the preset.
TEST_F(BackgroundImageTest, ASystemWallpaperIsKeptOnlyFromTheWallpaperFolders)
{
    const QString inFolder = tempHome.path(QStringLiteral(".local/share/backgrounds/dunes.png"));
    const QString private_ = tempHome.path(QStringLiteral("Documents/scan.png"));
    const QString linked = tempHome.path(QStringLiteral(".local/share/backgrounds/link.png"));
    writeFile(inFolder, pngBytes(Qt::yellow));
    writeFile(private_, pngBytes(Qt::black));
    ASSERT_TRUE(QFile::link(private_, linked));
    struct Case {
        const char* name;
        QString path;
        bool kept;
    } cases[] = {
        {"in the user's wallpaper folder", inFolder, true},
        {"a picture elsewhere in the home", private_, false},
        {"a link from the folder to elsewhere", linked, false},
        {"gone", tempHome.path(QStringLiteral(".local/share/backgrounds/gone.png")), false},
    };
    for (const Case& c : cases) {
        ProjectSnapshot snapshot;
        snapshot.background = BackgroundSettingsSnap{};
        snapshot.background->systemWallpaperPath = c.path;
        auto state = EditorState::create();
        applyProjectSnapshot(snapshot, *state);
        EXPECT_EQ(state->systemWallpaperURL().has_value(), c.kept) << c.name;
        EXPECT_EQ(isInSystemWallpaperFolder(c.path) && QFileInfo::exists(c.path), c.kept) << c.name;
    }
}

} // namespace
} // namespace kelvara
