#include "project/OpeningPicture.h"

#include "platform/system/AtomicFile.h"
#include "support/Files.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace kelvara {
namespace {

using test::readFile;
using test::writeFile;

struct OpeningPictureTest : test::TempHomeTest {
    Project project;
    void SetUp() override { project = makeFolder(QStringLiteral("Demo")); }

    Project makeFolder(const QString& name)
    {
        const QString folder = tempHome.path(QStringLiteral("Projects/") + name + QStringLiteral(".kelvara"));
        EXPECT_TRUE(QDir().mkpath(folder));
        writeFile(folder + QStringLiteral("/project.json"), "{\"version\":1}");
        writeFile(folder + QStringLiteral("/recording.mov"), QByteArray(4096, 'm'));
        return Project::forFolder(folder);
    }
    static QImage picture(QRgb colour, QSize size = {64, 36})
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(colour);
        image.setPixel(3, 5, qRgba(10, 20, 30, 255));
        return image;
    }
    std::optional<OpeningPicture> load(double time = 0) const
    {
        const auto key = openingPictureKey(project, time);
        return key ? loadOpeningPicture(project, *key) : std::nullopt;
    }
    QString storedFile() const
    {
        const QDir folder(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/kelvara/opening-pictures"));
        const auto files = folder.entryInfoList(QDir::Files | QDir::System);
        return files.size() == 1 ? files.front().filePath() : QString();
    }
};

// Sets a file's modification time `seconds` into the past, as a later write would move it.
void moveModificationTime(const QString& path, int seconds)
{
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    const struct timeval times[2] = {{st.st_atim.tv_sec, 0}, {st.st_mtim.tv_sec - seconds, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}

TEST_F(OpeningPictureTest, APictureComesBackExactlyWhileNothingItWasMadeFromChanged)
{
    EXPECT_FALSE(load()) << "nothing kept yet";
    const QImage shown = picture(qRgba(200, 40, 40, 255), {101, 57});
    ASSERT_TRUE(storeOpeningPicture(project, 1.5, OpeningPicture{shown, QSize(1920, 1080)}));
    const auto back = load(1.5);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->canvas, QSize(1920, 1080));
    EXPECT_EQ(back->image.convertToFormat(QImage::Format_ARGB32_Premultiplied), shown);
    // The file's permissions keep a frame of the recording to its owner.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(storedFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(QFileInfo(QFileInfo(storedFile()).path()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    // Said to be opaque, it comes back in an opaque format; a see-through one keeps its alpha.
    ASSERT_TRUE(storeOpeningPicture(project, 1.5, OpeningPicture{shown, QSize(1920, 1080), true}));
    const auto opaque = load(1.5);
    ASSERT_TRUE(opaque);
    EXPECT_TRUE(opaque->opaque);
    EXPECT_EQ(opaque->image.format(), QImage::Format_RGB32);
    EXPECT_EQ(opaque->image.convertToFormat(QImage::Format_ARGB32_Premultiplied), shown);
    const QImage seeThrough = picture(qRgba(100, 20, 20, 128));
    ASSERT_TRUE(storeOpeningPicture(project, 1.5, OpeningPicture{seeThrough, QSize(1920, 1080)}));
    const auto kept = load(1.5);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->opaque);
    EXPECT_EQ(kept->image, seeThrough);
}

TEST_F(OpeningPictureTest, AnyChangeOfWhatThePictureShowsLeavesItUnused)
{
    const QString folder = project.folderPath();
    const struct Case {
        const char* what;
        std::function<void()> change;
        double time = 0;
    } cases[] = {
        {"another time", [] {}, 2.0},
        // As every save of ours writes it: a new file renamed over the old, same bytes.
        {"the document saved again", [&] { ASSERT_TRUE(writeFileAtomically(folder + QStringLiteral("/project.json"), "{\"version\":1}")); }},
        {"the document's time changed alone", [&] { moveModificationTime(folder + QStringLiteral("/project.json"), 10); }},
        {"the recording written over", [&] { moveModificationTime(folder + QStringLiteral("/recording.mov"), 10); }},
        {"a camera movie added", [&] { writeFile(folder + QStringLiteral("/camera.mov"), "c"); }},
        {"the recording gone", [&] { QFile::remove(folder + QStringLiteral("/recording.mov")); }},
        {"the document gone", [&] { QFile::remove(folder + QStringLiteral("/project.json")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder).removeRecursively();
        project = makeFolder(QStringLiteral("Demo"));
        ASSERT_TRUE(storeOpeningPicture(project, 0, OpeningPicture{picture(qRgba(0, 90, 0, 255)), QSize(640, 360)}));
        ASSERT_TRUE(load(0)) << "kept";
        c.change();
        EXPECT_FALSE(load(c.time));
    }
}

TEST_F(OpeningPictureTest, ADamagedOrForeignFileIsNeverUsedAndIsReplacedByTheNextPicture)
{
    ASSERT_TRUE(storeOpeningPicture(project, 0, OpeningPicture{picture(qRgba(0, 0, 200, 255)), QSize(640, 360)}));
    const QString file = storedFile();
    ASSERT_FALSE(file.isEmpty());
    const QByteArray good = readFile(file);
    const auto withSize = [&](int offset, qint32 value) {
        QByteArray bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = char((quint32(value) >> (8 * i)) & 0xff);
        return bytes;
    };
    // The header: magic (26), key (32), canvas and picture sizes, then pixels from byte 80.
    const struct Case {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"cut off", [&] { writeFile(file, good.left(good.size() - 7)); }},
        {"cut inside its header", [&] { writeFile(file, good.left(40)); }},
        {"one byte too many", [&] { writeFile(file, good + 'x'); }},
        {"another format", [&] { writeFile(file, QByteArray("GIF89a") + good.mid(6)); }},
        {"a picture wider than its bytes", [&] { writeFile(file, withSize(66, 65)); }},
        {"a picture of absurd size", [&] { writeFile(file, withSize(66, 1 << 30)); }},
        {"a negative height", [&] { writeFile(file, withSize(70, -36)); }},
        {"an empty canvas", [&] { writeFile(file, withSize(58, 0)); }},
        {"a link to a good copy", [&] {
             writeFile(file + QStringLiteral(".copy"), good);
             QFile::remove(file);
             QFile::link(file + QStringLiteral(".copy"), file);
         }},
        {"a FIFO", [&] {
             QFile::remove(file);
             ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(file);
        writeFile(file, good);
        ASSERT_TRUE(load()) << "the good file reads";
        c.damage();
        EXPECT_FALSE(load());
        // The cache is ours: the next closing's picture takes the place of whatever is there.
        ASSERT_TRUE(storeOpeningPicture(project, 0, OpeningPicture{picture(qRgba(0, 0, 200, 255)), QSize(640, 360)}));
        EXPECT_TRUE(load());
        EXPECT_FALSE(QFileInfo(file).isSymLink());
        QFile::remove(file + QStringLiteral(".copy"));
    }
}

TEST_F(OpeningPictureTest, OnlyTheNewestFewPicturesStayAndAForgottenOneGoes)
{
    std::vector<Project> projects;
    for (int i = 0; i < 11; ++i) {
        projects.push_back(makeFolder(QStringLiteral("P%1").arg(i)));
        ASSERT_TRUE(storeOpeningPicture(projects.back(), 0, OpeningPicture{picture(qRgba(i, 0, 0, 255)), QSize(640, 360)}));
        // Modification times order the pictures; a second apart keeps the order plain.
        const QDir folder(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/kelvara/opening-pictures"));
        for (const QFileInfo& f : folder.entryInfoList(QDir::Files))
            moveModificationTime(f.filePath(), 1);
    }
    int kept = 0;
    for (int i = 0; i < 11; ++i) {
        const auto key = openingPictureKey(projects[std::size_t(i)], 0);
        ASSERT_TRUE(key);
        const bool there = loadOpeningPicture(projects[std::size_t(i)], *key).has_value();
        kept += there ? 1 : 0;
        if (i >= 3) {
            EXPECT_TRUE(there) << "P" << i << " is among the newest";
        }
    }
    EXPECT_EQ(kept, 8);

    forgetOpeningPicture(projects.back());
    const auto key = openingPictureKey(projects.back(), 0);
    EXPECT_FALSE(loadOpeningPicture(projects.back(), *key));
    EXPECT_TRUE(loadOpeningPicture(projects[9], *openingPictureKey(projects[9], 0)));
}

// The program reads the picture ahead on another thread, beside loading its libraries: the
// opening takes those very bytes, once; one read ahead for another project is not taken.
TEST_F(OpeningPictureTest, APictureReadAheadOnAnotherThreadIsTheOneTheOpeningTakesOnce)
{
    const QImage shown = picture(qRgba(9, 99, 199, 255));
    ASSERT_TRUE(storeOpeningPicture(project, 0, OpeningPicture{shown, QSize(640, 360)}));
    std::thread([&] { readOpeningPictureAhead(project); }).join();
    ASSERT_TRUE(QFile::remove(storedFile()));
    auto back = load();
    ASSERT_TRUE(back) << "the bytes read ahead were not used";
    EXPECT_EQ(back->image.convertToFormat(QImage::Format_ARGB32_Premultiplied), shown);
    EXPECT_FALSE(load()) << "bytes read ahead were used twice";

    const Project other = makeFolder(QStringLiteral("Other"));
    ASSERT_TRUE(storeOpeningPicture(project, 0, OpeningPicture{shown, QSize(640, 360)}));
    ASSERT_TRUE(storeOpeningPicture(other, 0, OpeningPicture{picture(qRgba(250, 250, 0, 255)), QSize(640, 360)}));
    std::thread([&] { readOpeningPictureAhead(other); }).join();
    back = load();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->image.convertToFormat(QImage::Format_ARGB32_Premultiplied), shown);
}

TEST_F(OpeningPictureTest, AFolderWithoutADocumentOrAPictureTooLargeKeepsNothing)
{
    QFile::remove(project.documentPath());
    EXPECT_FALSE(openingPictureKey(project, 0));
    EXPECT_FALSE(storeOpeningPicture(project, 0, OpeningPicture{picture(qRgba(1, 2, 3, 255)), QSize(640, 360)}));
    project = makeFolder(QStringLiteral("Other"));
    EXPECT_FALSE(storeOpeningPicture(project, 0, OpeningPicture{picture(qRgba(1, 2, 3, 255), {kOpeningPictureMaxSide + 1, 2}), QSize(640, 360)}));
    EXPECT_FALSE(storeOpeningPicture(project, 0, OpeningPicture{QImage(), QSize(640, 360)}));
    EXPECT_FALSE(load());
}

} // namespace
} // namespace kelvara
