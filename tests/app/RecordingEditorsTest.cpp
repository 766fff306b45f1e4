#include "app/RecordingEditors.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "project/ProjectSaving.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"
#include "ui/editor/EditorWindowController.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

using test::waitUntil;

struct RecordingEditorsTest : test::TempHomeTest {
    QStringList journal;
    QWidget bar;
    EditorWindowController editor{prompts(), [this](const Project& project, const EditorState& state, std::function<void(Status)> done) {
                                      journal.push_back(QStringLiteral("editor saves ") + project.name);
                                      saveProject(project, state, std::move(done));
                                  }};
    RecordingEditorWindows windows{editor, [this]() -> QWidget* { return &bar; }};

    EditorPrompts prompts()
    {
        EditorPrompts p;
        p.problem = [this](QWidget*, const QString& text, const QString&) { journal.push_back(QStringLiteral("problem: ") + text); };
        return p;
    }
    void SetUp() override { AppSettings::shared().useAutosave = false; }

    // A project folder as a finished recording leaves it, with its movie.
    Project recordedProject(const QString& name)
    {
        const QString folder = tempHome.path(name + QStringLiteral(".kelvara"));
        QDir().mkpath(folder);
        test::FixtureMovieSpec spec;
        spec.duration = 1.0;
        EXPECT_TRUE(QFile::copy(test::fixtureMovie(spec), QDir(folder).filePath(QStringLiteral("recording.mov"))));
        return Project::forFolder(folder);
    }
    EditorLaunch launchFor(const Project& project, const QString& tag)
    {
        EditorLaunch launch;
        launch.project = project;
        launch.state = EditorState::create();
        DocumentRestore::set(launch.state->recordingURL, std::optional<QUrl>(QUrl::fromLocalFile(project.filePath(QStringLiteral("recording.mov")))));
        DocumentRestore::set(launch.state->projectFolder, std::optional<QUrl>(project.folderURL));
        launch.closeAction = [this, tag](std::shared_ptr<EditorState> editing, std::function<void()> closed) {
            journal.push_back(QStringLiteral("close action ") + tag + (editing ? QStringLiteral(" with a model") : QString()));
            if (closed)
                closed();
        };
        return launch;
    }
    bool closeEditor()
    {
        bool closed = false;
        editor.requestClose([&](bool) { closed = true; });
        return waitUntil([&] { return closed && !editor.isOpen(); });
    }
    int count(const QString& entry) const { return int(journal.count(entry)); }
};

TEST_F(RecordingEditorsTest, TheRecordingsEditorEndsTheHandOffOnceAfterItHasSavedItsOwnModel)
{
    const Project recorded = recordedProject(QStringLiteral("Recording"));
    windows.present(launchFor(recorded, QStringLiteral("A")));
    ASSERT_TRUE(waitUntil([&] { return editor.isOpen(); }));
    EXPECT_TRUE(journal.empty());
    ASSERT_TRUE(closeEditor());
    EXPECT_EQ(journal, (QStringList{QStringLiteral("editor saves Recording"), QStringLiteral("close action A")}));

    // A project opened later is not the recording's: closing it ends nothing.
    editor.openProject(recorded.folderPath());
    ASSERT_TRUE(waitUntil([&] { return editor.isOpen(); }));
    ASSERT_TRUE(closeEditor());
    EXPECT_EQ(count(QStringLiteral("close action A")), 1);
}

TEST_F(RecordingEditorsTest, AnEditorOpenBeforeTheRecordingsLeavesWithoutEndingItsHandOff)
{
    const Project earlier = recordedProject(QStringLiteral("Earlier"));
    editor.openProject(earlier.folderPath());
    ASSERT_TRUE(waitUntil([&] { return editor.isOpen(); }));
    const auto before = editor.generation();

    windows.present(launchFor(recordedProject(QStringLiteral("Recording")), QStringLiteral("A")));
    ASSERT_TRUE(waitUntil([&] { return editor.isOpen() && editor.generation() != before; }));
    EXPECT_EQ(count(QStringLiteral("close action A")), 0);
    EXPECT_EQ(count(QStringLiteral("editor saves Earlier")), 1);

    // A second recording's editor replaces the first: each hand-off ends once, in order.
    const auto first = editor.generation();
    windows.present(launchFor(recordedProject(QStringLiteral("Second")), QStringLiteral("B")));
    ASSERT_TRUE(waitUntil([&] { return editor.isOpen() && editor.generation() != first; }));
    EXPECT_EQ(count(QStringLiteral("close action A")), 1);
    EXPECT_EQ(count(QStringLiteral("close action B")), 0);
    ASSERT_TRUE(closeEditor());
    EXPECT_EQ(count(QStringLiteral("close action A")), 1);
    EXPECT_EQ(count(QStringLiteral("close action B")), 1);
}

TEST_F(RecordingEditorsTest, AnEditorThatCannotOpenStillEndsTheHandOff)
{
    // A folder that cannot exist: its parent is a file.
    QFile parent(tempHome.path(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(parent.open(QIODevice::WriteOnly));
    parent.close();
    windows.present(launchFor(Project::forFolder(parent.fileName() + QStringLiteral("/Gone.kelvara")), QStringLiteral("A")));
    ASSERT_TRUE(waitUntil([&] { return count(QStringLiteral("close action A")) == 1; })) << journal.join(u'|').toStdString();
    EXPECT_FALSE(editor.isOpen());
    EXPECT_EQ(journal.front().left(9), QStringLiteral("problem: "));
}

} // namespace
} // namespace kelvara
