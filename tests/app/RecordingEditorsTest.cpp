#include "app/RecordingEditors.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "project/ProjectSaving.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"
#include "ui/editor/EditorWindow.h"
#include "ui/editor/EditorWindowController.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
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

// Where each alert box came, and whether the editor was on screen when it did.
class AlertsSeen final : public QObject {
public:
    AlertsSeen(EditorWindowController& editor) : m_editor(editor) { qApp->installEventFilter(this); }
    ~AlertsSeen() override
    {
        qApp->removeEventFilter(this);
        for (const Seen& seen : shown)
            delete seen.box.data();
    }
    struct Seen {
        QPointer<QMessageBox> box;
        QWidget* parent = nullptr;
        bool editorOnScreen = false;
    };
    std::vector<Seen> shown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched))
                shown.push_back({box, box->parentWidget(), m_editor.isOnScreen() && m_editor.window() && m_editor.window()->isVisible()});
        return false;
    }

private:
    EditorWindowController& m_editor;
};

// An alert raised as a take ends comes before the take's editor is on screen: it opens on the
// editor once the editor shows, so that the editor, shown after it, does not cover it. With the
// editor already showing it opens on it at once; with no editor coming, on the window the user sees.
TEST_F(RecordingEditorsTest, ATakesAlertOpensOnItsEditorOnceTheEditorIsOnScreen)
{
    bar.show();
    RecordingAlerts alerts(windows, [this]() -> QWidget* { return &bar; });
    AlertsSeen seen(editor);
    const QString message = QStringLiteral("Recording finished with 40 dropped frame(s).");

    // As a take's hand-off raises it: right after it asked for the editor.
    windows.present(launchFor(recordedProject(QStringLiteral("Recording")), QStringLiteral("A")));
    alerts.showAlert(message);
    ASSERT_TRUE(waitUntil([&] { return !seen.shown.empty(); })) << "no alert showed";
    EXPECT_TRUE(seen.shown[0].editorOnScreen) << "the alert showed before its editor, which then covers it";
    ASSERT_TRUE(editor.window());
    EXPECT_EQ(seen.shown[0].parent, static_cast<QWidget*>(editor.window())) << "the alert is not on the editor";
    ASSERT_TRUE(seen.shown[0].box);
    EXPECT_EQ(seen.shown[0].box->text(), message);

    // The editor showing: at once, on it.
    alerts.showAlert(message);
    ASSERT_EQ(seen.shown.size(), 2u);
    EXPECT_EQ(seen.shown[1].parent, static_cast<QWidget*>(editor.window()));

    // No editor, none coming: on the bar.
    for (const auto& each : seen.shown)
        if (each.box)
            each.box->close();
    ASSERT_TRUE(closeEditor());
    alerts.showAlert(message);
    ASSERT_EQ(seen.shown.size(), 3u);
    EXPECT_EQ(seen.shown[2].parent, &bar);
}

// An editor that cannot open still lets the alert show, on the window the user sees.
TEST_F(RecordingEditorsTest, ATakesAlertShowsOnTheBarWhenItsEditorCannotOpen)
{
    bar.show();
    RecordingAlerts alerts(windows, [this]() -> QWidget* { return &bar; });
    AlertsSeen seen(editor);
    QFile parent(tempHome.path(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(parent.open(QIODevice::WriteOnly));
    parent.close();
    windows.present(launchFor(Project::forFolder(parent.fileName() + QStringLiteral("/Gone.kelvara")), QStringLiteral("A")));
    alerts.showAlert(QStringLiteral("Recording finished with 3 dropped frame(s)."));
    ASSERT_TRUE(waitUntil([&] { return !seen.shown.empty(); })) << "no alert showed";
    EXPECT_EQ(seen.shown[0].parent, &bar);
}

} // namespace
} // namespace kelvara
