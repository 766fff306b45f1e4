#include "ui/editor/ProjectRename.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/MediaLibraryItem.h"
#include "editor/PlaybackRuntime.h"
#include "model/TimelineItem.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

QUrl fileURL(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// A project "Demo.kelvara" in a parent folder, with media inside it and a background outside it.
class ProjectRenameTest : public test::TempHomeTest {
protected:
    void SetUp() override
    {
        parent = tempHome.path(QStringLiteral("Projects"));
        folder = parent + QStringLiteral("/Demo.kelvara");
        for (const char* name : {"recording.mov", "webcam.mov", "webcam2.mov", "media/logo.png", "media/intro.mov", "media/song.m4a"})
            touch(folder + QLatin1Char('/') + QLatin1String(name));
        touch(parent + QStringLiteral("/Demo.kelvara-old/other.mov"));
        touch(tempHome.path(QStringLiteral("background.png")));

        DocumentRestore::set(state->projectFolder, std::optional<QUrl>(fileURL(folder)));
        DocumentRestore::set(state->recordingURL, std::optional<QUrl>(fileURL(folder + QStringLiteral("/recording.mov"))));
        PlaybackRuntime::set(state->duration, 10);
        DocumentRestore::modify(state->cameras, [&](std::vector<CameraTrack>& tracks) {
            tracks.resize(2);
            tracks[0].url = fileURL(folder + QStringLiteral("/webcam.mov"));
            tracks[1].url = fileURL(folder + QStringLiteral("/webcam2.mov"));
        });
        DocumentRestore::set(state->backgroundImageURL, std::optional<QUrl>(fileURL(tempHome.path(QStringLiteral("background.png")))));
        VideoClip inside;
        inside.sourceURL = fileURL(folder + QStringLiteral("/recording.mov"));
        inside.sourceDuration = 5;
        VideoClip sibling;
        sibling.sourceURL = fileURL(parent + QStringLiteral("/Demo.kelvara-old/other.mov"));
        sibling.sourceDuration = 5;
        DocumentRestore::set(state->videoClips, std::vector<VideoClip>{inside, sibling});
        DocumentRestore::set(state->mediaLibrary, std::vector<std::shared_ptr<MediaLibraryItem>>{
            MediaLibraryItem::create(newUuid(), fileURL(folder + QStringLiteral("/media/intro.mov")), MediaLibraryKind::video,
                                     QStringLiteral("intro"), 2)});
        state->addImageOverlay(fileURL(folder + QStringLiteral("/media/logo.png")), 0, 0);
        state->addVideoOverlay(fileURL(folder + QStringLiteral("/media/intro.mov")), 1, 0);
        state->addAudioClip(fileURL(folder + QStringLiteral("/media/song.m4a")), 2, 0);
        state->addTextOverlay();
    }

    QString renamed(const QString& file) const { return parent + QStringLiteral("/Shown.kelvara/") + file; }

    QString parent;
    QString folder;
    std::shared_ptr<EditorState> state = EditorState::create();
};

TEST_F(ProjectRenameTest, EveryAddressIntoTheFolderFollowsItOnDiskAndInTheHistory)
{
    bool paused = false;
    PlaybackRuntime::set(state->isPlaying, true);
    const RenameResult result = renameOpenProject(*state, QStringLiteral("  Shown \n"), [&] {
        paused = true;
        PlaybackRuntime::set(state->isPlaying, false);
    });
    ASSERT_FALSE(result.problem) << result.problem->informativeText.toStdString();
    ASSERT_TRUE(result.project);
    EXPECT_EQ(result.project->name, QStringLiteral("Shown"));
    EXPECT_TRUE(paused);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo(renamed(QStringLiteral("recording.mov"))).isFile());

    EXPECT_EQ(state->projectFolder(), std::optional<QUrl>(fileURL(parent + QStringLiteral("/Shown.kelvara"))));
    EXPECT_EQ(state->recordingURL()->toLocalFile(), renamed(QStringLiteral("recording.mov")));
    EXPECT_EQ(state->cameras()[0].url->toLocalFile(), renamed(QStringLiteral("webcam.mov")));
    EXPECT_EQ(state->cameras()[1].url->toLocalFile(), renamed(QStringLiteral("webcam2.mov")));
    EXPECT_EQ(state->backgroundImageURL()->toLocalFile(), tempHome.path(QStringLiteral("background.png")));
    EXPECT_EQ(state->videoClips()[0].sourceURL.toLocalFile(), renamed(QStringLiteral("recording.mov")));
    EXPECT_EQ(state->videoClips()[1].sourceURL.toLocalFile(), parent + QStringLiteral("/Demo.kelvara-old/other.mov"))
        << "a sibling whose name begins with the old folder's moved too";
    EXPECT_EQ(state->mediaLibrary()[0]->url().toLocalFile(), renamed(QStringLiteral("media/intro.mov")));
    const auto& items = state->timelineItems();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0]->imageOverlay()->url.toLocalFile(), renamed(QStringLiteral("media/logo.png")));
    EXPECT_EQ(items[1]->videoOverlay()->url.toLocalFile(), renamed(QStringLiteral("media/intro.mov")));
    EXPECT_EQ(items[2]->audioClip()->url.toLocalFile(), renamed(QStringLiteral("media/song.m4a")));

    // Undo across the rename brings back items whose files are in the renamed folder.
    state->undo();
    state->undo();
    state->undo();
    ASSERT_EQ(state->timelineItems().size(), 1u);
    EXPECT_EQ(state->timelineItems()[0]->imageOverlay()->url.toLocalFile(), renamed(QStringLiteral("media/logo.png")));
    state->redo();
    state->redo();
    ASSERT_EQ(state->timelineItems().size(), 3u);
    EXPECT_EQ(state->timelineItems()[2]->audioClip()->url.toLocalFile(), renamed(QStringLiteral("media/song.m4a")));
    EXPECT_EQ(state->videoClips()[0].sourceURL.toLocalFile(), renamed(QStringLiteral("recording.mov")));
}

TEST_F(ProjectRenameTest, NamesThatRenameNothingOrAreRefused)
{
    touch(parent + QStringLiteral("/Taken.kelvara/recording.mov"));
    touch(parent + QStringLiteral("/File.kelvara"));
    struct Case {
        const char* typed;
        bool exporting;
        const char* problem; // empty: silently nothing
    };
    const Case cases[] = {
        {"  ", false, ""},
        {"Demo", false, ""},
        {"Taken", false, "Name already in use"},
        {"File", false, "Name already in use"},
        {".hidden", false, "Could not rename"},
        {"..", false, "Could not rename"},
        {"Later", true, "Could not rename"},
    };
    for (const auto& c : cases) {
        c.exporting ? void(state->beginExport()) : state->endExport(false);
        bool paused = false;
        const RenameResult result = renameOpenProject(*state, QLatin1String(c.typed), [&] { paused = true; });
        EXPECT_FALSE(result.project) << c.typed;
        EXPECT_EQ(result.problem ? result.problem->text : QString(), QLatin1String(c.problem)) << c.typed;
        EXPECT_FALSE(paused) << c.typed;
        EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/recording.mov")).isFile()) << c.typed;
        EXPECT_EQ(state->projectFolder()->toLocalFile(), folder) << c.typed;
    }
    state->endExport(false);
    EXPECT_EQ(renameOpenProject(*state, QStringLiteral("Taken")).problem->informativeText,
              QStringLiteral("A project named \"Taken\" already exists in this folder."));
    // The folder and the file in the way are untouched.
    EXPECT_TRUE(QFileInfo(parent + QStringLiteral("/Taken.kelvara/recording.mov")).isFile());
    EXPECT_TRUE(QFileInfo(parent + QStringLiteral("/File.kelvara")).isFile());
}

TEST_F(ProjectRenameTest, SlashesAndColonsBecomeDashes)
{
    EXPECT_EQ(cleanedProjectName(QStringLiteral(" a/b:c ")), QStringLiteral("a-b-c"));
    const RenameResult result = renameOpenProject(*state, QStringLiteral("a/b:c"));
    ASSERT_TRUE(result.project);
    EXPECT_TRUE(QFileInfo(parent + QStringLiteral("/a-b-c.kelvara/recording.mov")).isFile());
}

TEST_F(ProjectRenameTest, FolderNamedThroughALinkIsFoundAndMoved)
{
    // The model names the folder through a link to the parent; addresses stored either way follow.
    const QString link = tempHome.path(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(parent, link));
    DocumentRestore::set(state->projectFolder, std::optional<QUrl>(fileURL(link + QStringLiteral("/Demo.kelvara"))));
    const RenameResult result = renameOpenProject(*state, QStringLiteral("Shown"));
    ASSERT_TRUE(result.project) << (result.problem ? result.problem->informativeText.toStdString() : "");
    EXPECT_TRUE(QFileInfo(renamed(QStringLiteral("recording.mov"))).isFile());
    EXPECT_TRUE(QFileInfo(state->recordingURL()->toLocalFile()).isFile());
    EXPECT_TRUE(QFileInfo(state->cameras()[1].url->toLocalFile()).isFile());
    EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the link itself was moved";
}

TEST_F(ProjectRenameTest, MovieWithoutProjectIsRenamedBesideItselfNeverOverAnother)
{
    const QString movie = tempHome.path(QStringLiteral("movies/clip.mov"));
    touch(movie);
    touch(tempHome.path(QStringLiteral("movies/Taken.mov")));
    DocumentRestore::set(state->projectFolder, std::nullopt);
    DocumentRestore::set(state->recordingURL, std::optional<QUrl>(fileURL(movie)));
    DocumentRestore::modify(state->videoClips, [&](std::vector<VideoClip>& clips) { clips[0].sourceURL = fileURL(movie); });

    const RenameResult refused = renameOpenProject(*state, QStringLiteral("Taken"));
    ASSERT_TRUE(refused.problem);
    EXPECT_EQ(refused.problem->text, QStringLiteral("Could not rename"));
    EXPECT_TRUE(QFileInfo(movie).isFile());
    QFile taken(tempHome.path(QStringLiteral("movies/Taken.mov")));
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), QByteArray("x"));

    const RenameResult result = renameOpenProject(*state, QStringLiteral("Intro"));
    ASSERT_TRUE(result.moviePath);
    EXPECT_EQ(*result.moviePath, tempHome.path(QStringLiteral("movies/Intro.mov")));
    EXPECT_TRUE(QFileInfo(*result.moviePath).isFile());
    EXPECT_EQ(state->recordingURL()->toLocalFile(), *result.moviePath);
    EXPECT_EQ(state->videoClips()[0].sourceURL.toLocalFile(), *result.moviePath);
}

} // namespace
} // namespace kelvara
