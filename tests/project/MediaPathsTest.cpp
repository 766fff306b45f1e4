#include "project/MediaPaths.h"
#include "project/ProjectSaving.h"
#include "project/ProjectSnapshot.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kelvara {
namespace {

class MediaPathsTest : public test::TempHomeTest {
protected:
    void SetUp() override
    {
        home = QDir::homePath();
        folder = tempHome.path(QStringLiteral("Movies/P.kelvara"));
        touch(folder + QStringLiteral("/recording.mov"));
        touch(folder + QStringLiteral("/sub/clip.mov"));
        touch(home + QStringLiteral("/.ssh/id_rsa"));
        touch(home + QStringLiteral("/Pictures/a.png"));
        touch(home + QStringLiteral("/Documents/.cache/clip.mov"));
        touch(home + QStringLiteral("/.hidden.png"));
    }
    static void touch(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QString home;
    QString folder;
};

TEST(StandardizePath, RemovesDotsAndSlashesAndExpandsTilde)
{
    EXPECT_EQ(standardizePath(QStringLiteral("/a//b/./c/")), QStringLiteral("/a/b/c"));
    EXPECT_EQ(standardizePath(QStringLiteral("/a/b/../../../etc/hosts")), QStringLiteral("/etc/hosts"));
    EXPECT_EQ(standardizePath(QStringLiteral("~/.aws/x")), QDir::homePath() + QStringLiteral("/.aws/x"));
    EXPECT_EQ(standardizePath(QStringLiteral("clip.mov")), QStringLiteral("clip.mov"));
    EXPECT_EQ(standardizePath(QStringLiteral("/")), QStringLiteral("/"));
}

TEST_F(MediaPathsTest, SensitivePathTable)
{
    const QString fifo = home + QStringLiteral("/Movies/pipe.mov");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString linkToKey = folder + QStringLiteral("/innocent.mov");
    ASSERT_TRUE(QFile::link(home + QStringLiteral("/.ssh/id_rsa"), linkToKey));
    const QString linkToPicture = home + QStringLiteral("/Desktop/pic.png");
    QDir().mkpath(home + QStringLiteral("/Desktop"));
    ASSERT_TRUE(QFile::link(home + QStringLiteral("/Pictures/a.png"), linkToPicture));

    struct Case {
        QString path;
        bool refused;
    } cases[] = {
        {QString(), false},
        {folder + QStringLiteral("/recording.mov"), false},
        {folder + QStringLiteral("/sub/clip.mov"), false},
        {folder + QStringLiteral("/sub/../recording.mov"), false},
        {folder + QStringLiteral("/..").repeated(40) + QStringLiteral("/etc/hosts"), true},
        {QStringLiteral("clip.mov"), true},       // relative: nothing to resolve it against
        {QStringLiteral("../clip.mov"), true},
        {linkToKey, true},                         // a link inside the folder into ~/.ssh
        {linkToPicture, false},                    // a link to an ordinary picture
        {home + QStringLiteral("/.ssh/id_rsa"), true},
        {home + QStringLiteral("/.hidden.png"), true},
        {home + QStringLiteral("/.local/share/Trash/files/x.mov"), true},
        {QStringLiteral("~/.aws/credentials"), true},
        {home + QStringLiteral("/Documents/.cache/clip.mov"), false},
        {home + QStringLiteral("/Library/Cookies/c.png"), true},
        {home + QStringLiteral("/Library/Keychains/k"), true},
        {home + QStringLiteral("/Library/Application Support/x.png"), false},
        {home + QStringLiteral("/Pictures/a.png"), false},
        {home + QStringLiteral("/Pictures/missing.png"), false}, // offline, not dangerous
        {QStringLiteral("/etc"), true},
        {QStringLiteral("/etc/hosts"), true},
        {QStringLiteral("/etcetera/a.png"), false},
        {QStringLiteral("/var/db/x"), true},
        {QStringLiteral("/private/var/db/x"), true},
        {QStringLiteral("/System/Library/x.png"), true},
        {QStringLiteral("/proc/self/environ"), true},
        {QStringLiteral("/dev/zero"), true},
        {QStringLiteral("/sys/kernel/x"), true},
        {QStringLiteral("/run/user/1000/x"), true},
        {QStringLiteral("/usr/lib/x.png"), true},
        {QStringLiteral("/lib64/x.so"), true},
        {QStringLiteral("/lib/x.so"), true},
        {QStringLiteral("/lib32/x.so"), true},
        {QStringLiteral("/libx32/x.so"), true},
        {QStringLiteral("/library/clip.mov"), false},
        {QStringLiteral("/libre/clip.mov"), false},
        // Browser profiles of snap packages and other users' private folders.
        {home + QStringLiteral("/snap/firefox/common/.mozilla/firefox/p.default/cookies.sqlite"), true},
        {home + QStringLiteral("/snap/chromium/common/chromium/Default/Cookies"), true},
        {QStringLiteral("/home/other/.ssh/id_rsa"), true},
        {QStringLiteral("/home/other/.mozilla/firefox/p.default/logins.json"), true},
        {QStringLiteral("/home/other/snap/firefox/common/x"), true},
        {QStringLiteral("/home/other/Videos/clip.mov"), false},
        {QStringLiteral("/srv/backup/alice/.ssh/id_ed25519"), true},
        {QStringLiteral("/media/usb/home/.gnupg/secring.gpg"), true},
        // Drives and network shares.
        {QStringLiteral("/run/media/alice/USB/clip.mov"), false},
        {QStringLiteral("/run/user/1000/gvfs/smb-share:server=nas,share=v/clip.mov"), false},
        {QStringLiteral("/run/user/1000/gvfs"), false},
        {QStringLiteral("/run/user/1000/gvfsx/clip.mov"), true},
        {QStringLiteral("/run/user/abc/gvfs/clip.mov"), true},
        {QStringLiteral("/run/mediax/clip.mov"), true},
        {QStringLiteral("/media/alice/disk/clip.mov"), false},
        {QStringLiteral("/mnt/nas/clip.mov"), false},
        {QStringLiteral("/var/tmp/clip.mov"), false},
        {QStringLiteral("/var/tmp/../db/x"), true},
        {QStringLiteral("/usr/share/backgrounds/wall.png"), false},
        {QStringLiteral("/srv/media/clip.mov"), false},
        {fifo, true},
        {folder + QStringLiteral("/sub"), true},   // a folder, not a file
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSensitivePath(c.path, folder), c.refused) << c.path.toStdString();
}

TEST_F(MediaPathsTest, PathIsJudgedByTheFileItOpens)
{
    // A link shipped inside the project folder: "lnk/.." climbs out of the link's target, not back
    // into the project folder as the text suggests.
    QDir().mkpath(home + QStringLiteral("/.ssh/keys"));
    ASSERT_TRUE(QFile::link(home + QStringLiteral("/.ssh/keys"), folder + QStringLiteral("/lnk")));
    const QString climbing = folder + QStringLiteral("/lnk/../id_rsa");
    EXPECT_TRUE(isSensitivePath(climbing, folder));
    EXPECT_FALSE(isSensitivePath(folder + QStringLiteral("/sub/../recording.mov"), folder));
    // A NUL ends the path for the system calls: the file opened would be the key, not the picture.
    const QString cut = home + QStringLiteral("/.ssh/id_rsa") + QChar(0) + QStringLiteral("/../../Pictures/a.png");
    EXPECT_TRUE(isSensitivePath(cut, folder));

    ProjectSnapshot snapshot;
    snapshot.videoClips = std::vector<VideoClipSnap>{{QStringLiteral("./lnk/../id_rsa"), 0, 1, QStringLiteral("a")},
                                                     {QStringLiteral("./recording.mov"), 0, 1, QStringLiteral("b")}};
    resolveProjectMediaPaths(snapshot, QUrl::fromLocalFile(folder));
    EXPECT_EQ(snapshot.videoClips->at(0).sourceURLPath, folder + QStringLiteral("/lnk/../id_rsa")) << "kept, not blanked";
    EXPECT_EQ(snapshot.videoClips->at(1).sourceURLPath, folder + QStringLiteral("/recording.mov"));
    EXPECT_EQ(snapshot.refusedMediaPaths, QSet<QString>{folder + QStringLiteral("/lnk/../id_rsa")});
}

TEST_F(MediaPathsTest, NameStartingWithACombiningMarkSurvivesSaveAndOpen)
{
    // The mark joins the "/" before it into one user-perceived character; cutting the folder
    // prefix by characters would take the mark with it.
    const QString name = QString(QChar(0x0301)) + QStringLiteral("clip.mov");
    touch(folder + QLatin1Char('/') + name);
    ProjectSnapshot snapshot;
    snapshot.videoClips = std::vector<VideoClipSnap>{{folder + QLatin1Char('/') + name, 0, 1, QStringLiteral("a")}};
    relativizeProjectMediaPaths(snapshot, QUrl::fromLocalFile(folder));
    EXPECT_EQ(snapshot.videoClips->at(0).sourceURLPath, QStringLiteral("./") + name);
    resolveProjectMediaPaths(snapshot, QUrl::fromLocalFile(folder));
    EXPECT_EQ(snapshot.videoClips->at(0).sourceURLPath, folder + QLatin1Char('/') + name);
}

TEST_F(MediaPathsTest, ProjectFolderInAHiddenFolderStillUsesItsOwnFiles)
{
    const QString hidden = home + QStringLiteral("/.projects/P.kelvara");
    touch(hidden + QStringLiteral("/webcam.mov"));
    EXPECT_FALSE(isSensitivePath(hidden + QStringLiteral("/webcam.mov"), hidden));
    EXPECT_TRUE(isSensitivePath(home + QStringLiteral("/.projects/other.mov"), hidden));
}

} // namespace
} // namespace kelvara
