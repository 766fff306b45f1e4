#include "ui/editor/EditorWindowController.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "project/ProjectSaving.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"
#include "ui/editor/EditorActions.h"
#include "ui/editor/EditorExport.h"
#include "ui/editor/EditorToolbar.h"
#include "ui/editor/EditorWindow.h"
#include "ui/preview/PreviewView.h"
#include "ui/timeline/TimelineView.h"

#include <QAbstractButton>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QWindow>
#include <QScopeGuard>
#include <QtEndian>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvara {
namespace {

using test::waitUntil;

// Calls `seen` at the first paint of the object it filters, then lets go.
struct FirstPaint : QObject {
    std::function<void()> seen;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && seen) {
            watched->removeEventFilter(this);
            std::exchange(seen, nullptr)();
        }
        return false;
    }
};

// A movie with video and two audio tracks, copied so that each test owns its file.
QString copyOfFixtureMovie(const QString& target)
{
    test::FixtureMovieSpec spec;
    spec.duration = 1.0;
    spec.audioTracks = {test::FixtureTone{}, test::FixtureTone{.frequency = 660, .microphone = true}};
    const QString source = test::fixtureMovie(spec);
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(source, target));
    return target;
}

// A project folder as the recorder leaves it: the recording and, unless asked not to, a document.
QString makeProject(const QString& parent, const QString& name, bool withDocument = true)
{
    const QString folder = QDir(parent).filePath(name + QStringLiteral(".kelvara"));
    QDir().mkpath(folder);
    copyOfFixtureMovie(QDir(folder).filePath(QStringLiteral("recording.mov")));
    if (withDocument) {
        auto state = EditorState::create();
        DocumentRestore::set(state->recordingURL, std::optional<QUrl>(QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("recording.mov")))));
        DocumentRestore::set(state->projectFolder, std::optional<QUrl>(QUrl::fromLocalFile(folder)));
        PlaybackRuntime::set(state->duration, 1.0);
        DocumentRestore::set(state->screenWidth, 320);
        DocumentRestore::set(state->screenHeight, 240);
        EXPECT_TRUE(writeProjectDocument(makeProjectSnapshot(name, *state), QDir(folder).filePath(QStringLiteral("project.json"))));
    }
    return folder;
}

enum class CutAt { afterTheIndex, half };

// A movie with its index at the front, cut off as a partial copy or download leaves it: right after
// the index (no media data at all) or half way through.
QString cutOffMovie(const QString& target, CutAt cut)
{
    test::FixtureMovieSpec spec;
    spec.duration = 2.0;
    spec.indexAtFront = true;
    QFile source(test::fixtureMovie(spec));
    EXPECT_TRUE(source.open(QIODevice::ReadOnly));
    QByteArray whole = source.readAll();
    qsizetype end = whole.size() / 2;
    if (cut == CutAt::afterTheIndex) {
        // Top-level boxes: a 32-bit big-endian size and a four-letter type each.
        for (qsizetype at = 0; at + 8 <= whole.size();) {
            const auto size = qsizetype(qFromBigEndian<quint32>(whole.constData() + at));
            if (size < 8)
                break;
            at += size;
            if (whole.mid(at - size + 4, 4) == "moov") {
                end = at + 8;  // and the media data box's header
                break;
            }
        }
    }
    QFile file(target);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(whole.left(end));
    return target;
}

// Answers the controller's questions from lists and records what it was asked.
struct ScriptedPrompts {
    std::vector<SaveFailureChoice> saveFailedAnswers;
    std::vector<UnsavedMovieChoice> unsavedMovieAnswers;
    std::vector<bool> stopWorkAnswers;
    std::vector<std::optional<QString>> locateAnswers;
    std::vector<QString> asked;
    std::vector<QWidget*> reportWindows;

    EditorPrompts prompts()
    {
        EditorPrompts p;
        p.saveFailed = [this](QWidget*, const Error& error) {
            asked.push_back(QStringLiteral("save failed: ") + error.message);
            if (saveFailedAnswers.empty())
                return SaveFailureChoice::cancel;
            auto answer = saveFailedAnswers.front();
            saveFailedAnswers.erase(saveFailedAnswers.begin());
            return answer;
        };
        p.saveFailedBeforeQuit = [this](QWidget*, const Error& error) {
            asked.push_back(QStringLiteral("save failed before quitting: ") + error.message);
            if (saveFailedAnswers.empty())
                return SaveFailureChoice::cancel;
            auto answer = saveFailedAnswers.front();
            saveFailedAnswers.erase(saveFailedAnswers.begin());
            return answer;
        };
        p.unsavedMovie = [this](QWidget*, const QString& name) {
            asked.push_back(QStringLiteral("unsaved movie: ") + name);
            if (unsavedMovieAnswers.empty())
                return UnsavedMovieChoice::cancel;
            auto answer = unsavedMovieAnswers.front();
            unsavedMovieAnswers.erase(unsavedMovieAnswers.begin());
            return answer;
        };
        p.stopRunningWork = [this](QWidget*, bool exporting, bool) {
            asked.push_back(exporting ? QStringLiteral("stop export") : QStringLiteral("stop scan"));
            if (stopWorkAnswers.empty())
                return false;
            const bool answer = stopWorkAnswers.front();
            stopWorkAnswers.erase(stopWorkAnswers.begin());
            return answer;
        };
        p.problem = [this](QWidget* window, const QString& text, const QString& informative) {
            asked.push_back(QStringLiteral("problem: ") + text + QLatin1Char(' ') + informative);
            reportWindows.push_back(window);
        };
        p.missingRecording = [this](QWidget*, const QString& name, const QObject*) -> std::optional<QString> {
            asked.push_back(QStringLiteral("missing recording: ") + name);
            if (locateAnswers.empty())
                return std::nullopt;
            auto answer = locateAnswers.front();
            locateAnswers.erase(locateAnswers.begin());
            return answer;
        };
        return p;
    }
};

// A saver whose writes end when the test says, each with the result the test gives.
struct SlowSaver {
    struct Pending {
        QString projectName;
        std::function<void(Status)> done;
    };
    std::vector<Pending> pending;
    std::vector<QString> started;

    ProjectSaver saver()
    {
        return [this](const Project& project, const EditorState&, std::function<void(Status)> done) {
            started.push_back(project.name);
            pending.push_back({project.name, std::move(done)});
        };
    }
    void finish(Status status = {})
    {
        ASSERT_FALSE(pending.empty());
        auto next = std::move(pending.front());
        pending.erase(pending.begin());
        next.done(std::move(status));
    }
};

struct ControllerTest : test::TempHomeTest {
    ScriptedPrompts prompts;
    QString projects() const { return tempHome.path(QStringLiteral("Projects")); }
    void SetUp() override
    {
        QDir().mkpath(projects());
        AppSettings::shared().projectDirectory = tempHome.path(QStringLiteral("Kelvara Projects"));
        AppSettings::shared().useAutosave = false;
    }
};

TEST_F(ControllerTest, AnotherProjectOpensOnlyAfterTheOpenOneIsSaved)
{
    SlowSaver save;
    EditorWindowController controller(prompts.prompts(), save.saver());
    controller.openProject(makeProject(projects(), QStringLiteral("First")));
    ASSERT_TRUE(controller.isOpen());
    auto first = controller.currentState();

    controller.openProject(makeProject(projects(), QStringLiteral("Second")));
    ASSERT_TRUE(waitUntil([&] { return !save.started.empty(); }));
    EXPECT_EQ(save.started, (std::vector<QString>{QStringLiteral("First")}));
    EXPECT_EQ(controller.currentState(), first) << "the open editor was closed before its save ended";
    EXPECT_FALSE(first->isTornDown());

    save.finish();
    ASSERT_TRUE(waitUntil([&] { return controller.isOpen() && controller.currentState() != first; }));
    EXPECT_TRUE(first->isTornDown());
    EXPECT_EQ(controller.currentProject()->name, QStringLiteral("Second"));
}

TEST_F(ControllerTest, ReopeningTheSameFolderReadsWhatWasJustSaved)
{
    EditorWindowController controller(prompts.prompts());
    const QString folder = makeProject(projects(), QStringLiteral("Demo"));
    controller.openProject(folder);
    ASSERT_TRUE(controller.isOpen());
    controller.currentState()->addMarker(QStringLiteral("kept"));
    const auto before = controller.currentState();

    controller.openProject(folder);
    ASSERT_TRUE(waitUntil([&] { return controller.isOpen() && controller.currentState() != before; }));
    ASSERT_EQ(controller.currentState()->timelineMarkers().size(), 1u);
    EXPECT_EQ(controller.currentState()->timelineMarkers().front().label, QStringLiteral("kept"));
}

TEST_F(ControllerTest, AFailedSaveOnCloseAsksAndNeverDropsTheEditSilently)
{
    SlowSaver save;
    EditorWindowController controller(prompts.prompts(), save.saver());
    controller.openProject(makeProject(projects(), QStringLiteral("Demo")));
    const Error full(ErrorKind::ioFailed, QStringLiteral("The disk is full."));

    struct Step {
        SaveFailureChoice answer;
        bool closed;
    };
    std::optional<bool> result;
    prompts.saveFailedAnswers = {SaveFailureChoice::retry, SaveFailureChoice::cancel};
    controller.requestClose([&](bool closed) { result = closed; });
    save.finish(full);
    save.finish(full);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(*result);
    EXPECT_TRUE(controller.isOpen());
    EXPECT_EQ(save.started.size(), 2u) << "Retry did not save again";
    EXPECT_EQ(prompts.asked.size(), 2u);

    result.reset();
    prompts.saveFailedAnswers = {SaveFailureChoice::closeAnyway};
    controller.requestClose([&](bool closed) { result = closed; });
    save.finish(full);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
    EXPECT_FALSE(controller.isOpen());
}

TEST_F(ControllerTest, AFailedSaveBeforeQuittingAsksToQuitAnywayOrCancel)
{
    SlowSaver save;
    EditorWindowController controller(prompts.prompts(), save.saver());
    controller.openProject(makeProject(projects(), QStringLiteral("Demo")));
    const Error full(ErrorKind::ioFailed, QStringLiteral("The disk is full."));

    // Cancel keeps the editor and its edits; the quit is given up.
    std::optional<bool> proceed;
    prompts.saveFailedAnswers = {SaveFailureChoice::cancel};
    controller.prepareQuit([&](bool p) { proceed = p; });
    save.finish(full);
    ASSERT_TRUE(proceed.has_value());
    EXPECT_FALSE(*proceed);
    EXPECT_TRUE(controller.isOpen());
    // A later close is a close again, not a quit.
    prompts.saveFailedAnswers = {SaveFailureChoice::cancel};
    controller.requestClose();
    save.finish(full);
    EXPECT_EQ(prompts.asked, (std::vector<QString>{QStringLiteral("save failed before quitting: The disk is full."),
                                                   QStringLiteral("save failed: The disk is full.")}));

    proceed.reset();
    prompts.saveFailedAnswers = {SaveFailureChoice::closeAnyway};
    controller.prepareQuit([&](bool p) { proceed = p; });
    save.finish(full);
    ASSERT_TRUE(proceed.has_value());
    EXPECT_TRUE(*proceed);
    EXPECT_FALSE(controller.isOpen());

    // The quit's alert names its answers as a quit.
    for (const bool quitting : {false, true}) {
        std::unique_ptr<QMessageBox> box(makeSaveFailedAlert(nullptr, full, quitting));
        auto* anyway = box->findChild<QAbstractButton*>(QStringLiteral("closeAnyway"));
        ASSERT_NE(anyway, nullptr);
        EXPECT_EQ(anyway->text(), quitting ? QStringLiteral("Quit Anyway") : QStringLiteral("Close Anyway"));
        EXPECT_NE(box->findChild<QAbstractButton*>(QStringLiteral("cancel")), nullptr);
    }
}

TEST_F(ControllerTest, TheCloseTaskClosesOnlyTheEditorItWasStartedFor)
{
    SlowSaver save;
    EditorWindowController controller(prompts.prompts(), save.saver());
    controller.openProject(makeProject(projects(), QStringLiteral("First")));
    std::optional<bool> closed;
    controller.requestClose([&](bool c) { closed = c; });
    controller.openProject(makeProject(projects(), QStringLiteral("Second")));
    save.finish();
    ASSERT_TRUE(waitUntil([&] { return controller.isOpen(); }));
    EXPECT_EQ(closed, std::optional<bool>(true));
    EXPECT_EQ(controller.currentProject()->name, QStringLiteral("Second"));
    test::drainEvents();
    EXPECT_TRUE(controller.isOpen()) << "the newer editor was closed by the older close";
    EXPECT_EQ(save.started.size(), 1u);
}

TEST_F(ControllerTest, AnUnreadableDocumentIsKeptAsideAndTheUserIsTold)
{
    const QString folder = makeProject(projects(), QStringLiteral("Broken"));
    const QString document = QDir(folder).filePath(QStringLiteral("project.json"));
    const QByteArray damaged = QByteArrayLiteral("{\"version\": 3, \"cursorEvents\": [");
    {
        QFile f(document);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(damaged);
    }
    EditorWindowController controller(prompts.prompts());
    controller.openProject(folder);
    // The report follows the recording's probe, which answers once the window has painted.
    ASSERT_TRUE(waitUntil([&] { return controller.isOpen() && !prompts.asked.empty(); }));
    EXPECT_TRUE(prompts.asked.back().startsWith(QStringLiteral("problem: "))) << prompts.asked.back().toStdString();

    const QStringList aside = QDir(folder).entryList({QStringLiteral("project.json.unreadable-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    std::optional<bool> closed;
    controller.requestClose([&](bool c) { closed = c; });
    ASSERT_TRUE(waitUntil([&] { return closed.has_value(); }));
    QFile kept(QDir(folder).filePath(aside.front()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
}

TEST_F(ControllerTest, WhatCannotBeOpenedIsReportedAndLeavesNothingOpen)
{
    const QString noRecording = QDir(projects()).filePath(QStringLiteral("Empty.kelvara"));
    QDir().mkpath(noRecording);
    const QString notAMovie = tempHome.path(QStringLiteral("notes.mov"));
    {
        QFile f(notAMovie);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("these are notes, not a movie");
    }
    struct Case {
        const char* name;
        QString path;
    };
    const QString headerOnly = cutOffMovie(tempHome.path(QStringLiteral("header only.mov")), CutAt::afterTheIndex);
    // The report stands over the window the user is left with, not behind it.
    QWidget shown;
    for (const Case& c : {Case{"folder without recording", noRecording}, Case{"text file", notAMovie},
                          Case{"missing file", tempHome.path(QStringLiteral("gone.mov"))},
                          Case{"movie with its index and no data", headerOnly}}) {
        EditorWindowController controller(prompts.prompts());
        controller.setWindowWithoutEditor([&] { return &shown; });
        prompts.reportWindows.clear();
        QSignalSpy failed(&controller, &EditorWindowController::openFailed);
        controller.openPath(c.path);
        ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; })) << c.name;
        EXPECT_FALSE(controller.isOpen()) << c.name;
        EXPECT_EQ(prompts.reportWindows, std::vector<QWidget*>{&shown}) << c.name;
    }
    EXPECT_TRUE(prompts.asked.back().contains(QStringLiteral("is cut off"))) << prompts.asked.back().toStdString();
}

// A path that cannot be opened, handed over while a project is open (a second start of the
// program with it): the project stays open in its window and the report stands over it.
TEST_F(ControllerTest, WhatCannotBeOpenedLeavesTheOpenProjectOpen)
{
    const QString notes = tempHome.path(QStringLiteral("notes.txt"));
    {
        QFile f(notes);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("these are notes, not a movie");
    }
    const QString headerOnly = cutOffMovie(tempHome.path(QStringLiteral("header only.mov")), CutAt::afterTheIndex);
    const QString folder = makeProject(projects(), QStringLiteral("Kept Open"), true);
    EditorWindowController controller(prompts.prompts());
    controller.openPath(folder);
    ASSERT_TRUE(waitUntil([&] { return controller.isOpen(); }));
    EditorWindow* window = controller.window();
    struct Case {
        const char* name;
        QString path;
    };
    for (const Case& c : {Case{"text file", notes}, Case{"missing file", tempHome.path(QStringLiteral("gone.mov"))},
                          Case{"movie with its index and no data", headerOnly}}) {
        SCOPED_TRACE(c.name);
        prompts.reportWindows.clear();
        QSignalSpy failed(&controller, &EditorWindowController::openFailed);
        controller.openPath(c.path);
        ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; }));
        EXPECT_TRUE(controller.isOpen());
        ASSERT_TRUE(controller.currentProject());
        EXPECT_EQ(controller.currentProject()->name, QStringLiteral("Kept Open"));
        EXPECT_EQ(controller.window(), window) << "the project's window was closed";
        EXPECT_EQ(prompts.reportWindows, std::vector<QWidget*>{window});
    }
    std::optional<bool> closed;
    controller.requestClose([&](bool c) { closed = c; });
    ASSERT_TRUE(waitUntil([&] { return closed.has_value(); }));
}

// The File menu's items open another project or movie from inside the menu's own handling of the
// key or click, and the menu belongs to the editor's window: that window must outlive the item's
// handler, or the menu goes on writing into its freed self (the heap damage a later quit trips over).
TEST_F(ControllerTest, AnEditorGivesWayOnlyAfterTheItemThatOpenedAnotherHasReturned)
{
    EditorWindowController controller(prompts.prompts());
    const QString movie = copyOfFixtureMovie(tempHome.path(QStringLiteral("talk.mov")));
    const QString folder = makeProject(projects(), QStringLiteral("Next Take"));
    struct Case {
        const char* name;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"Open project…", [&] { controller.openProject(folder); }},
        {"a recent entry", [&] { controller.openPath(folder); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An unchanged movie: nothing to ask or save before it goes.
        controller.openVideoFile(movie);
        ASSERT_TRUE(waitUntil([&] { return controller.isOpen() && !controller.currentProject(); }));
        QPointer<EditorWindow> before = controller.window();
        ASSERT_TRUE(before);
        bool aliveOnReturn = false;
        QAction item(QStringLiteral("Open"));
        QObject::connect(&item, &QAction::triggered, [&] {
            c.open();
            aliveOnReturn = !before.isNull();
        });
        item.trigger();
        EXPECT_TRUE(aliveOnReturn) << "the editor's window was deleted inside the item's handler";
        ASSERT_TRUE(waitUntil([&] { return controller.isOpen() && controller.currentProject(); }));
        EXPECT_EQ(controller.currentProject()->name, QStringLiteral("Next Take"));
        EXPECT_TRUE(waitUntil([&] { return before.isNull(); })) << "the movie's window stayed";
        std::optional<bool> closed;
        controller.requestClose([&](bool done) { closed = done; });
        ASSERT_TRUE(waitUntil([&] { return closed.has_value(); }));
    }
}

// A shell completes a folder's name with a slash: the project opens all the same, whether or not
// it has a document yet.
TEST_F(ControllerTest, AProjectFolderNamedWithATrailingSlashOpensAsTheProject)
{
    for (const bool withDocument : {true, false}) {
        SCOPED_TRACE(withDocument ? "with its document" : "a new recording, no document yet");
        const QString name = withDocument ? QStringLiteral("Saved") : QStringLiteral("Fresh");
        const QString folder = makeProject(projects(), name, withDocument);
        EditorWindowController controller(prompts.prompts());
        QSignalSpy failed(&controller, &EditorWindowController::openFailed);
        controller.openPath(folder + QStringLiteral("/"));
        ASSERT_TRUE(waitUntil([&] { return controller.isOpen() || failed.count() > 0; }));
        ASSERT_TRUE(controller.isOpen()) << (prompts.asked.empty() ? std::string() : prompts.asked.back().toStdString());
        ASSERT_TRUE(controller.currentProject());
        EXPECT_EQ(controller.currentProject()->name, name);
        EXPECT_EQ(QDir::cleanPath(controller.currentProject()->folderPath()), folder);
        std::optional<bool> closed;
        controller.requestClose([&](bool c) { closed = c; });
        ASSERT_TRUE(waitUntil([&] { return closed.has_value(); }));
    }
}

// A movie cut off after its index opens with what is there, and the user learns what was found.
TEST_F(ControllerTest, ACutOffMovieOpensWithWhatIsThereAndSaysWhereItsDataEnds)
{
    const QString movie = cutOffMovie(tempHome.path(QStringLiteral("half.mov")), CutAt::half);
    EditorWindowController controller(prompts.prompts());
    QSignalSpy failed(&controller, &EditorWindowController::openFailed);
    controller.openVideoFile(movie);
    ASSERT_TRUE(waitUntil([&] { return controller.isOpen(); }));
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_TRUE(prompts.asked[0].startsWith(QStringLiteral("problem: \"half.mov\" is incomplete.")))
        << prompts.asked[0].toStdString();
    EXPECT_TRUE(prompts.asked[0].contains(QStringLiteral("its data ends after"))) << prompts.asked[0].toStdString();
    ASSERT_EQ(prompts.reportWindows.size(), 1u);
    EXPECT_EQ(prompts.reportWindows[0], controller.window());
    EXPECT_EQ(failed.count(), 0) << "the movie did open";
}

// A project whose recording was deleted opens nothing until the recording is found: no black
// editor, and no save writes over what the document says of its movie.
TEST_F(ControllerTest, AProjectWhoseRecordingIsGoneAsksForItAndKeepsItsDocument)
{
    const QString folder = makeProject(projects(), QStringLiteral("Lost"));
    const QString recording = QDir(folder).filePath(QStringLiteral("recording.mov"));
    const QString document = QDir(folder).filePath(QStringLiteral("project.json"));
    const QString elsewhere = tempHome.path(QStringLiteral("moved away.mov"));
    ASSERT_TRUE(QFile::rename(recording, elsewhere));
    const QByteArray saved = [&] {
        QFile f(document);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const QString notAMovie = tempHome.path(QStringLiteral("notes.mov"));
    {
        QFile f(notAMovie);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("these are notes, not a movie");
    }
    SlowSaver save;
    EditorWindowController controller(prompts.prompts(), save.saver());

    // Close: nothing opens, the user is told why.
    {
        QSignalSpy failed(&controller, &EditorWindowController::openFailed);
        controller.openProject(folder);
        ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; }));
        EXPECT_FALSE(controller.isOpen());
        ASSERT_EQ(prompts.asked.size(), 2u);
        EXPECT_EQ(prompts.asked[0], QStringLiteral("missing recording: Lost"));
        EXPECT_EQ(prompts.asked[1], QStringLiteral("problem: The project \"Lost\" could not be opened. "
                                                   "Its recording \"recording.mov\" is missing."));
    }
    // A located file that is no movie is refused by its content and nothing is copied.
    {
        prompts.asked.clear();
        prompts.locateAnswers = {notAMovie};
        QSignalSpy failed(&controller, &EditorWindowController::openFailed);
        controller.openProject(folder);
        ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; }));
        EXPECT_FALSE(controller.isOpen());
        EXPECT_FALSE(QFileInfo::exists(recording));
    }
    // The located recording comes back into the project, which then opens as saved.
    prompts.asked.clear();
    prompts.locateAnswers = {elsewhere};
    controller.openProject(folder);
    ASSERT_TRUE(waitUntil([&] { return controller.isOpen(); }));
    EXPECT_TRUE(QFileInfo(recording).isFile());
    EXPECT_TRUE(QFileInfo(elsewhere).isFile()) << "the located file is copied, not taken";
    EXPECT_EQ(prompts.asked, std::vector<QString>{QStringLiteral("missing recording: Lost")});
    EXPECT_EQ(controller.currentProject()->name, QStringLiteral("Lost"));
    EXPECT_TRUE(save.started.empty());
    QFile f(document);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), saved);
}

// A movie handed over while the question for a missing recording stands opens in its place: the
// question is told to end, and whatever it answers (Close, or Locate… with a file), nothing is then
// reported or opened for the project over the movie.
TEST_F(ControllerTest, AMovieHandedOverDuringTheMissingRecordingQuestionOpensAndTheAnswerIsDropped)
{
    const QString folder = makeProject(projects(), QStringLiteral("Lost"));
    const QString elsewhere = tempHome.path(QStringLiteral("moved away.mov"));
    ASSERT_TRUE(QFile::rename(QDir(folder).filePath(QStringLiteral("recording.mov")), elsewhere));
    const QString movie = copyOfFixtureMovie(tempHome.path(QStringLiteral("other.mov")));
    for (const std::optional<QString>& answer : {std::optional<QString>(), std::optional<QString>(elsewhere)}) {
        SCOPED_TRACE(answer ? "answered Locate…" : "answered Close");
        prompts.asked.clear();
        EditorWindowController* controller = nullptr;
        EditorPrompts handOver = prompts.prompts();
        // The hand-over arrives in the question's own event loop, and its editor opens there.
        handOver.missingRecording = [&](QWidget*, const QString& name, const QObject* standing) -> std::optional<QString> {
            prompts.asked.push_back(QStringLiteral("missing recording: ") + name);
            const QPointer<const QObject> stands(standing);
            controller->openPath(movie);
            // A question whose window stays (over the recording bar) is told to end at once.
            EXPECT_TRUE(stands.isNull()) << "the question still stands";
            EXPECT_TRUE(waitUntil([&] { return controller->isOpen(); }));
            return answer;
        };
        EditorWindowController opener(std::move(handOver));
        controller = &opener;
        QSignalSpy failed(controller, &EditorWindowController::openFailed);
        controller->openPath(folder);
        ASSERT_TRUE(waitUntil([&] { return controller->isOpen(); }));
        EXPECT_EQ(prompts.asked, std::vector<QString>{QStringLiteral("missing recording: Lost")});
        EXPECT_EQ(failed.count(), 0);
        EXPECT_FALSE(controller->currentProject()) << "the project opened over the handed-over movie";
        ASSERT_TRUE(controller->currentState());
        EXPECT_EQ(controller->currentState()->recordingURL(), QUrl::fromLocalFile(movie));
        std::optional<bool> closed;
        controller->requestClose([&](bool c) { closed = c; });
        ASSERT_TRUE(waitUntil([&] { return closed.has_value(); }));
    }
}

TEST_F(ControllerTest, AFolderWithoutDocumentTakesTheMicrophoneByItsMark)
{
    EditorWindowController controller(prompts.prompts());
    controller.openProject(makeProject(projects(), QStringLiteral("Fresh"), false));
    ASSERT_TRUE(waitUntil([&] { return controller.isOpen() && !controller.currentState()->videoPixelSize().isEmpty(); }));
    auto state = controller.currentState();
    EXPECT_EQ(state->sourceSystemAudioTrackIndex(), std::optional<int>(0));
    EXPECT_EQ(state->sourceMicrophoneTrackIndex(), std::optional<int>(1));
    EXPECT_EQ(state->screenWidth(), 320);
    EXPECT_EQ(state->screenHeight(), 240);
    EXPECT_TRUE(controller.currentProject().has_value());
}

// The editor's window never paints its preview's canvas black before the recording's frame, for
// a project with and without its document: the window goes on screen once the picture of the frame
// is asked for, its canvas stays the background's colour while the picture is drawn (the paint
// never waits for it), and the picture's delivery paints the frame.
TEST_F(ControllerTest, TheWindowGoesOnScreenWithTheRecordingsFrameInItsPreview)
{
    // Follows the preview's paints up to the first with the recording's frame.
    struct FirstPaint : QObject {
        PreviewView* preview = nullptr;
        std::optional<QImage> picture;  // the first painted picture of the frame
        bool paintedOther = false;      // a paint before it neither held the canvas nor had the frame
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (watched != preview || event->type() != QEvent::Paint || picture)
                return false;
            static_cast<QObject*>(preview)->event(event);
            if (preview->showsScreenFrame())
                picture = preview->picture();
            else if (!preview->holdsCanvasForFirstFrame())
                paintedOther = true;
            return true;
        }
    };
    for (const bool withDocument : {false, true}) {
        SCOPED_TRACE(withDocument ? "with document" : "without document");
        EditorWindowController controller(prompts.prompts());
        // A sanitized build on a busy machine is slow to decode: the window waits as long as it takes.
        controller.setPreviewWaitLimit(600'000);
        // The window is completed (its menu bar, as the program's shell adds it) before it first
        // shows, so that it is laid out once: the preview keeps the size its first picture is for.
        std::optional<bool> madeHidden;
        controller.setWindowMade([&](EditorWindow* window) {
            madeHidden = !window->isVisible();
            auto* bar = new QMenuBar(window);
            bar->addMenu(QStringLiteral("File"));
            window->layout()->setMenuBar(bar);
        });
        FirstPaint firstPaint;
        std::optional<QSize> previewWhenOpened, previewWhenMapped;
        QObject context;
        QObject::connect(&controller, &EditorWindowController::editorOpened, &context, [&] {
            auto* preview = qobject_cast<PreviewView*>(controller.window()->previewArea());
            QWindow* handle = controller.window()->windowHandle();
            ASSERT_TRUE(preview && handle);
            previewWhenOpened = preview->size();
            firstPaint.preview = preview;
            preview->installEventFilter(&firstPaint);
            const auto record = [&previewWhenMapped, preview] {
                if (!previewWhenMapped)
                    previewWhenMapped = preview->size();
            };
            if (handle->isVisible())
                record();
            else
                QObject::connect(handle, &QWindow::visibleChanged, &context, [record](bool visible) {
                    if (visible)
                        record();
                });
        });
        controller.openProject(makeProject(projects(), withDocument ? QStringLiteral("Kept") : QStringLiteral("Fresh"), withDocument));
        ASSERT_TRUE(waitUntil([&] { return firstPaint.picture.has_value(); }));
        const std::optional<QImage>& pictureWhenMapped = firstPaint.picture;
        EXPECT_FALSE(firstPaint.paintedOther) << "the canvas was painted without the recording's frame";
        EXPECT_EQ(madeHidden, std::optional(true)) << "the window was completed after it showed, or not at all";
        EXPECT_EQ(previewWhenMapped, previewWhenOpened) << "the window was laid out again between its showing and its mapping";
        // The fixture's colour patch, somewhere in the canvas the recording is fitted into.
        const QColor patch = test::fixturePatchColour();
        bool found = false;
        for (int y = 0; y < pictureWhenMapped->height() && !found; ++y)
            for (int x = 0; x < pictureWhenMapped->width() && !found; ++x) {
                const QColor c = pictureWhenMapped->pixelColor(x, y);
                found = std::abs(c.red() - patch.red()) <= 24 && std::abs(c.green() - patch.green()) <= 24 &&
                        std::abs(c.blue() - patch.blue()) <= 24;
            }
        EXPECT_TRUE(found) << "the preview on show holds no frame of the recording";
    }
}

// Closing keeps the preview's first picture of the opening. Opening the same edit again puts the
// window on screen at once with that picture painted in its preview, before the recording's first
// frame is decoded; the frame, when drawn, is the same picture. Closed again before the frame came,
// the picture is still kept; an edit since the opening keeps none, and that opening waits for the
// frame as before.
TEST_F(ControllerTest, AReopenedProjectPaintsItsKeptFirstPictureAtOnceAndTheSameFrameFollows)
{
    EditorWindowController controller(prompts.prompts());
    controller.setPreviewWaitLimit(600'000);
    const QString folder = makeProject(projects(), QStringLiteral("Again"));
    const auto preview = [&] { return qobject_cast<PreviewView*>(controller.window()->previewArea()); };
    const auto close = [&] {
        std::optional<bool> closed;
        controller.requestClose([&](bool c) { closed = c; });
        ASSERT_TRUE(waitUntil([&] { return closed.has_value(); }));
        ASSERT_TRUE(*closed);
    };
    struct AtOpening {
        bool onScreen = false;
        bool standIn = false;
        QImage painted;  // the preview widget as it paints itself
        QImage kept;     // the kept picture on show
    };
    std::optional<AtOpening> atOpening;
    // A project opens playing; the first opening plays as the user's would, later ones stay at the
    // start so that the frame drawn first is the one at the start.
    bool pausedAtStart = false;
    QObject context;
    QObject::connect(&controller, &EditorWindowController::editorOpened, &context, [&] {
        if (pausedAtStart)
            PlaybackRuntime::set(controller.currentState()->autoPlayOnReady, false);
        EditorWindow* window = controller.window();
        const auto kept = preview()->showsStandIn() ? preview()->openingPicture(0.0) : std::nullopt;
        atOpening = AtOpening{window->isVisible() && !window->testAttribute(Qt::WA_DontShowOnScreen), preview()->showsStandIn(),
                              preview()->grab().toImage(),
                              kept ? kept->picture.image.convertToFormat(QImage::Format_ARGB32_Premultiplied) : QImage()};
    });
    const auto firstFrameDrawn = [&] { return !preview()->showsStandIn() && preview()->showsScreenFrame() && preview()->isUpToDate(); };
    const auto centreOf = [](const QImage& image, const QRectF& canvas) {
        return image.pixelColor(canvas.center().toPoint() * image.devicePixelRatio());
    };

    controller.openProject(folder);
    ASSERT_TRUE(atOpening);
    EXPECT_TRUE(atOpening->onScreen) << "a first opening waited for the recording's frame";
    EXPECT_FALSE(atOpening->standIn);
    ASSERT_TRUE(waitUntil(firstFrameDrawn));
    ASSERT_TRUE(preview()->openingPicture(0.0));
    EXPECT_EQ(preview()->openingPicture(0.0)->time, 0.0);
    const QImage first = preview()->openingPicture(0.0)->picture.image;
    close();

    atOpening.reset();
    pausedAtStart = true;
    controller.openProject(folder);
    ASSERT_TRUE(atOpening);
    EXPECT_TRUE(atOpening->onScreen) << "the window waited for the recording's frame";
    EXPECT_TRUE(atOpening->standIn);
    // Painted, not only held: the canvas's middle as the kept picture has it (scaled when the
    // window came back a pixel larger or smaller).
    ASSERT_FALSE(preview()->canvasRect().isEmpty());
    const QColor painted = centreOf(atOpening->painted, preview()->canvasRect());
    const QColor kept = first.pixelColor(first.width() / 2, first.height() / 2);
    EXPECT_LE(std::abs(painted.red() - kept.red()) + std::abs(painted.green() - kept.green()) + std::abs(painted.blue() - kept.blue()), 12)
        << qPrintable(painted.name()) << " painted where the kept picture has " << qPrintable(kept.name());
    ASSERT_TRUE(waitUntil(firstFrameDrawn));
    EXPECT_EQ(preview()->picture(), first) << "the recording's first frame draws another picture than the one kept";

    // Closed at once, whether or not the frame came meanwhile: the picture stays kept.
    close();
    atOpening.reset();
    controller.openProject(folder);
    close();
    atOpening.reset();
    controller.openProject(folder);
    ASSERT_TRUE(atOpening);
    EXPECT_TRUE(atOpening->standIn);

    // An edit made at the start, drawn: the edit as saved is what the next opening paints at once.
    ASSERT_TRUE(waitUntil(firstFrameDrawn));
    const double padding = controller.currentState()->padding();
    DocumentRestore::set(controller.currentState()->padding, padding + 0.1);
    ASSERT_TRUE(waitUntil(firstFrameDrawn));
    const QImage edited = preview()->picture().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_NE(edited, first.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    close();
    atOpening.reset();
    controller.openProject(folder);
    ASSERT_TRUE(atOpening);
    EXPECT_TRUE(atOpening->onScreen);
    ASSERT_TRUE(atOpening->standIn);
    EXPECT_EQ(atOpening->kept, edited) << "the picture kept is not the edit's";
    ASSERT_TRUE(waitUntil(firstFrameDrawn));
    EXPECT_EQ(preview()->picture().convertToFormat(QImage::Format_ARGB32_Premultiplied), edited)
        << "the saved edit's first frame draws another picture than the one kept";

    // An edit, and the editor closed elsewhere: the start of the edit as saved is drawn
    // out of sight on the way out, and the next opening paints it at once.
    DocumentRestore::set(controller.currentState()->padding, padding + 0.2);
    controller.window()->timelineView()->playback().seek(1.0);
    ASSERT_TRUE(waitUntil([&] { return firstFrameDrawn() && preview()->shownScreenFrameTime() > 0.5; }));
    // Not in the user's sight: the window is off the screen before its playhead moves back.
    std::optional<bool> movedBackOnScreen;
    const auto state = controller.currentState();
    auto watch = state->currentTime.observe([&] {
        if (state->currentTime() == 0.0 && !movedBackOnScreen)
            movedBackOnScreen = controller.window() && controller.window()->isVisible()
                                && !controller.window()->testAttribute(Qt::WA_DontShowOnScreen);
    });
    const QSize size = controller.window()->size();
    close();
    EXPECT_EQ(movedBackOnScreen, std::optional<bool>(false));
    atOpening.reset();
    controller.openProject(folder);
    ASSERT_TRUE(atOpening);
    EXPECT_EQ(controller.window()->size(), size) << "the window's size was not kept through its last picture";
    EXPECT_TRUE(atOpening->onScreen);
    ASSERT_TRUE(atOpening->standIn);
    ASSERT_TRUE(waitUntil(firstFrameDrawn));
    EXPECT_EQ(preview()->picture().convertToFormat(QImage::Format_ARGB32_Premultiplied), atOpening->kept)
        << "the saved edit's first frame draws another picture than the one kept";
    EXPECT_NE(atOpening->kept, edited);
}

// A new editor window goes on screen as soon as it is built, whether a fresh project, a kept one
// or a movie by itself opens, never waiting for the recording to load: its canvas stays in the
// background's colour meanwhile, and the recording's frame then fills it.
TEST_F(ControllerTest, ANewEditorGoesOnScreenAtOnceAndTheRecordingsFrameFollows)
{
    enum class Opening { freshProject, keptProject, movie };  // keptProject: with its saved document
    for (const Opening opening : {Opening::freshProject, Opening::keptProject, Opening::movie}) {
        SCOPED_TRACE(opening == Opening::freshProject ? "fresh project" : opening == Opening::keptProject ? "saved project" : "movie");
        EditorWindowController controller(prompts.prompts());
        controller.setPreviewWaitLimit(600'000);
        struct AtOpening {
            bool onScreen = false;
            bool canvasHeld = false;
        };
        std::optional<AtOpening> atOpening;
        QObject context;
        QObject::connect(&controller, &EditorWindowController::editorOpened, &context, [&] {
            EditorWindow* window = controller.window();
            auto* preview = qobject_cast<PreviewView*>(window->previewArea());
            ASSERT_TRUE(preview);
            atOpening = AtOpening{window->isVisible() && !window->testAttribute(Qt::WA_DontShowOnScreen) && window->windowHandle()
                                      && window->windowHandle()->isVisible(),
                                  preview->showsScreenFrame() || preview->holdsCanvasForFirstFrame()};
        });
        if (opening == Opening::movie)
            controller.openVideoFile(copyOfFixtureMovie(tempHome.path(QStringLiteral("alone.mov"))));
        else
            controller.openProject(makeProject(projects(), opening == Opening::keptProject ? QStringLiteral("Kept") : QStringLiteral("Fresh"),
                                               opening == Opening::keptProject));
        ASSERT_TRUE(waitUntil([&] { return atOpening.has_value(); }));
        EXPECT_TRUE(atOpening->onScreen) << "the window waited for the recording";
        EXPECT_TRUE(atOpening->canvasHeld) << "the canvas was left to paint without the recording's frame";
        auto* preview = qobject_cast<PreviewView*>(controller.window()->previewArea());
        EXPECT_TRUE(waitUntil([&] { return preview->showsScreenFrame() && preview->isUpToDate(); }))
            << "the recording's frame did not follow";
    }
}

// The window comes first and the player after it. A first opening (a fresh project, a movie by
// itself) read its movie to be built, so its player starts as the window goes on screen; a reopened
// project painting its kept picture reads nothing of its movie before that paint, which loading the
// media libraries beside it would hold up. Each then shows the recording's frame.
TEST_F(ControllerTest, TheWindowIsOnScreenBeforeItsPlayerAndAKeptPictureIsPaintedBeforeTheMovieIsRead)
{
    enum class Opening { freshProject, movie, keptPicture, documentWithoutPicture };
    EditorWindowController controller(prompts.prompts());
    controller.setPreviewWaitLimit(600'000);
    const auto preview = [&] { return qobject_cast<PreviewView*>(controller.window()->previewArea()); };
    const auto frameDrawn = [&] { return !preview()->showsStandIn() && preview()->showsScreenFrame() && preview()->isUpToDate(); };
    const auto close = [&] {
        std::optional<bool> closed;
        controller.requestClose([&](bool c) { closed = c; });
        ASSERT_TRUE(waitUntil([&] { return closed.has_value(); }));
        ASSERT_TRUE(*closed);
    };
    // What the editor had at the moment its window went on screen and at the preview's first paint.
    struct Seen {
        bool onScreen = false;
        bool playerMade = false;
        bool movieRead = false;  // the recording's own details are in the model
        bool standIn = false;
    };
    std::optional<Seen> atShown, atFirstPaint;
    FirstPaint firstPaint;
    const auto seenNow = [&] {
        const auto state = controller.currentState();
        EditorWindow* window = controller.window();
        return Seen{window && window->isVisible() && !window->testAttribute(Qt::WA_DontShowOnScreen), state && state->player() != nullptr,
                    state && !state->videoPixelSize().isEmpty(), preview()->showsStandIn()};
    };
    QObject context;
    QObject::connect(&controller, &EditorWindowController::editorShown, &context, [&] { atShown = seenNow(); });
    QObject::connect(&controller, &EditorWindowController::editorOpened, &context, [&] {
        // Stays at the start, so that a closing keeps the picture of the time the next opening paints.
        PlaybackRuntime::set(controller.currentState()->autoPlayOnReady, false);
        firstPaint.seen = [&] { atFirstPaint = seenNow(); };
        preview()->installEventFilter(&firstPaint);
    });
    const QString folder = makeProject(projects(), QStringLiteral("Fresh"), false);
    const QString documented = makeProject(projects(), QStringLiteral("Documented"), true);
    for (const Opening opening : {Opening::freshProject, Opening::movie, Opening::keptPicture, Opening::documentWithoutPicture}) {
        SCOPED_TRACE(opening == Opening::freshProject ? "fresh project" : opening == Opening::movie ? "movie" : opening == Opening::keptPicture ? "kept picture" : "a document, no kept picture");
        atShown.reset();
        atFirstPaint.reset();
        if (opening == Opening::movie)
            controller.openVideoFile(copyOfFixtureMovie(tempHome.path(QStringLiteral("alone.mov"))));
        else
            // The fresh folder is saved by its first opening's close, its picture kept.
            controller.openProject(opening == Opening::documentWithoutPicture ? documented : folder);
        ASSERT_TRUE(waitUntil([&] { return atShown && atFirstPaint; }));
        EXPECT_TRUE(atShown->onScreen);
        EXPECT_FALSE(atShown->playerMade) << "the player started before the window was on screen";
        if (opening == Opening::keptPicture) {
            EXPECT_TRUE(atFirstPaint->standIn) << "no kept picture was painted first";
            EXPECT_FALSE(atFirstPaint->playerMade) << "the player was made before the kept picture was painted";
            EXPECT_FALSE(atFirstPaint->movieRead) << "the movie was read before the kept picture was painted";
        }
        EXPECT_TRUE(waitUntil(frameDrawn)) << "the recording's frame did not follow";
        const auto state = controller.currentState();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->videoClips().size(), 1u);
        EXPECT_FALSE(state->videoPixelSize().isEmpty()) << "the recording's details were never read";
        close();
    }
}

// A project's first opening (no document yet) shows its window without waiting on the media
// libraries: the recording is probed only once the window has painted, the canvas held in the
// background's colour meanwhile and nothing of the movie shown. Its answer completes the model, a
// close asked for meanwhile saves the complete edit, and a recording that is no movie takes the
// window away again, reported, with nothing written.
TEST_F(ControllerTest, AFirstOpeningPaintsItsWindowBeforeItsRecordingIsProbed)
{
    EditorWindowController controller(prompts.prompts());
    controller.setPreviewWaitLimit(600'000);
    QSignalSpy failed(&controller, &EditorWindowController::openFailed);
    const auto preview = [&] { return qobject_cast<PreviewView*>(controller.window()->previewArea()); };
    struct Seen {
        bool probed = false;
        bool clip = false;
        bool canvasHeld = false;
        bool onScreen = false;
        int timelineColours = 0;  // in the timeline's tracks
    };
    const auto timelineColours = [&] {
        const QImage tracks = controller.window()->timelineView()->canvas()->grab().toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < tracks.height(); y += 2)
            for (int x = 0; x < tracks.width(); x += 2)
                colours.insert(tracks.pixel(x, y));
        return int(colours.size());
    };
    std::optional<Seen> atShown, atFirstPaint;
    FirstPaint firstPaint;
    QString recording;
    std::function<void()> whenShown;
    const auto seenNow = [&] {
        const auto state = controller.currentState();
        EditorWindow* window = controller.window();
        return Seen{MovieAsset::probed(recording).has_value(), state && !state->videoClips().empty(),
                    preview()->holdsCanvasForFirstFrame(),
                    window && window->isVisible() && !window->testAttribute(Qt::WA_DontShowOnScreen)};
    };
    QObject context;
    QObject::connect(&controller, &EditorWindowController::editorOpened, &context, [&] {
        PlaybackRuntime::set(controller.currentState()->autoPlayOnReady, false);
        firstPaint.seen = [&] { atFirstPaint = seenNow(); };
        preview()->installEventFilter(&firstPaint);
    });
    QObject::connect(&controller, &EditorWindowController::editorShown, &context, [&] {
        atShown = seenNow();
        atShown->timelineColours = timelineColours();
        if (whenShown)
            std::exchange(whenShown, {})();
    });
    const auto open = [&](const QString& name) {
        const QString folder = makeProject(projects(), name, false);
        recording = QDir(folder).filePath(QStringLiteral("recording.mov"));
        atShown.reset();
        atFirstPaint.reset();
        return folder;
    };

    {
        SCOPED_TRACE("a movie");
        const QString folder = open(QStringLiteral("First"));
        controller.openProject(folder);
        ASSERT_TRUE(waitUntil([&] { return atShown && atFirstPaint; }));
        EXPECT_TRUE(atShown->onScreen);
        EXPECT_FALSE(atShown->probed) << "the window waited for the recording's probe";
        EXPECT_FALSE(atFirstPaint->probed) << "the recording was probed before the window's first paint";
        EXPECT_FALSE(atFirstPaint->clip) << "the first paint showed part of the movie";
        EXPECT_TRUE(atFirstPaint->canvasHeld) << "the canvas was painted before the recording's frame";
        EXPECT_EQ(atShown->timelineColours, 1) << "the timeline showed an empty edit before its recording was read";
        EXPECT_TRUE(waitUntil([&] { return preview()->showsScreenFrame() && preview()->isUpToDate(); }))
            << "the recording's frame did not follow";
        const auto state = controller.currentState();
        EXPECT_EQ(state->videoClips().size(), 1u);
        EXPECT_EQ(state->sourceSystemAudioTrackIndex(), std::optional<int>(0));
        EXPECT_EQ(state->sourceMicrophoneTrackIndex(), std::optional<int>(1));
        EXPECT_EQ(state->screenWidth(), 320);
        EXPECT_EQ(state->screenHeight(), 240);
        EXPECT_TRUE(state->undoStack().empty()) << "completing the model recorded an edit";
        EXPECT_GT(timelineColours(), 1) << "the timeline stayed blank";
        std::optional<bool> closed;
        controller.requestClose([&](bool c) { closed = c; });
        ASSERT_TRUE(waitUntil([&] { return closed.has_value(); }));
    }
    {
        SCOPED_TRACE("closed before the probe answers");
        const QString folder = open(QStringLiteral("Quick"));
        std::optional<bool> closed;
        whenShown = [&] { controller.requestClose([&](bool c) { closed = c; }); };
        controller.openProject(folder);
        ASSERT_TRUE(waitUntil([&] { return closed.has_value(); }));
        EXPECT_TRUE(*closed);
        ProjectDocumentWriter::shared().waitForIdle();
        QFile document(QDir(folder).filePath(QStringLiteral("project.json")));
        ASSERT_TRUE(document.open(QIODevice::ReadOnly)) << "the close saved nothing";
        const QJsonObject saved = QJsonDocument::fromJson(document.readAll()).object();
        EXPECT_EQ(saved.value(QStringLiteral("videoClips")).toArray().size(), 1) << "the close saved the edit without its recording's clip";
        EXPECT_EQ(saved.value(QStringLiteral("screenWidth")).toDouble(), 320.0);
    }
    {
        SCOPED_TRACE("no movie");
        const QString folder = open(QStringLiteral("Damaged"));
        {
            QFile damaged(recording);
            ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
            damaged.write(QByteArray(4096, 'x'));
        }
        prompts.asked.clear();
        controller.openProject(folder);
        ASSERT_TRUE(waitUntil([&] { return failed.size() == 1; }));
        EXPECT_FALSE(controller.isOpen()) << "a window stayed for a recording that is no movie";
        ASSERT_EQ(prompts.asked.size(), 1u);
        EXPECT_TRUE(prompts.asked[0].startsWith(QStringLiteral("problem: The project \"Damaged\" could not be opened.")))
            << prompts.asked[0].toStdString();
        test::drainEvents();
        ProjectDocumentWriter::shared().waitForIdle();
        EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("project.json"))));
    }
}

TEST_F(ControllerTest, AChangedMovieAsksWhetherToKeepTheChangesAsAProject)
{
    EditorWindowController controller(prompts.prompts());
    const QString movie = copyOfFixtureMovie(tempHome.path(QStringLiteral("talk.mov")));

    // Unchanged: closes without a question.
    controller.openVideoFile(movie);
    ASSERT_TRUE(waitUntil([&] { return controller.isOpen(); }));
    EXPECT_FALSE(controller.currentProject().has_value());
    std::optional<bool> closed;
    controller.requestClose([&](bool c) { closed = c; });
    EXPECT_EQ(closed, std::optional<bool>(true));
    EXPECT_TRUE(prompts.asked.empty());

    controller.openVideoFile(movie);
    ASSERT_TRUE(waitUntil([&] { return controller.isOpen(); }));
    controller.currentState()->addMarker(QStringLiteral("important"));
    closed.reset();
    prompts.unsavedMovieAnswers = {UnsavedMovieChoice::cancel};
    controller.requestClose([&](bool c) { closed = c; });
    EXPECT_EQ(closed, std::optional<bool>(false));
    EXPECT_TRUE(controller.isOpen());
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked.front(), QStringLiteral("unsaved movie: talk"));

    closed.reset();
    prompts.unsavedMovieAnswers = {UnsavedMovieChoice::saveAsProject};
    controller.requestClose([&](bool c) { closed = c; });
    ASSERT_TRUE(waitUntil([&] { return closed.has_value(); }));
    EXPECT_TRUE(*closed);
    const QString folder = QDir(AppSettings::shared().projectDirectory()).filePath(QStringLiteral("talk.kelvara"));
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(QStringLiteral("recording.mov"))).isFile());
    EXPECT_TRUE(QFileInfo(movie).isFile()) << "the user's movie was moved";
    ProjectDocumentWriter::shared().waitForIdle();
    QFile document(QDir(folder).filePath(QStringLiteral("project.json")));
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    EXPECT_TRUE(document.readAll().contains("important"));
}

// A termination signal has nobody to answer: a changed movie's edits are kept in a new project
// (as a take under way is kept) and a running export is stopped, without a question.
TEST_F(ControllerTest, AnUnattendedQuitKeepsAChangedMoviesEditsWithoutAsking)
{
    EditorWindowController controller(prompts.prompts());
    const QString movie = copyOfFixtureMovie(tempHome.path(QStringLiteral("signal.mov")));
    controller.openVideoFile(movie);
    ASSERT_TRUE(waitUntil([&] { return controller.isOpen(); }));
    auto state = controller.currentState();
    state->addMarker(QStringLiteral("kept through the signal"));
    state->beginExport();

    std::optional<bool> proceed;
    controller.prepareQuit([&](bool p) { proceed = p; }, false);
    state->endExport(false); // the stopped export has wound down
    ASSERT_TRUE(waitUntil([&] { return proceed.has_value(); }));
    EXPECT_TRUE(*proceed);
    EXPECT_TRUE(prompts.asked.empty()) << prompts.asked.front().toStdString();
    EXPECT_FALSE(controller.isOpen());
    const QString folder = QDir(AppSettings::shared().projectDirectory()).filePath(QStringLiteral("signal.kelvara"));
    ProjectDocumentWriter::shared().waitForIdle();
    QFile document(QDir(folder).filePath(QStringLiteral("project.json")));
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    EXPECT_TRUE(document.readAll().contains("kept through the signal"));
}

TEST_F(ControllerTest, ARunningExportIsStoppedAndAwaitedBeforeTheEditorGoes)
{
    EditorWindowController controller(prompts.prompts());
    controller.openProject(makeProject(projects(), QStringLiteral("Busy")));
    auto state = controller.currentState();
    state->beginExport();

    std::optional<bool> closed;
    prompts.stopWorkAnswers = {false};
    controller.requestClose([&](bool c) { closed = c; });
    EXPECT_EQ(closed, std::optional<bool>(false));
    EXPECT_FALSE(state->isTornDown());

    closed.reset();
    prompts.stopWorkAnswers = {true};
    controller.requestClose([&](bool c) { closed = c; });
    test::drainEvents();
    EXPECT_FALSE(closed.has_value()) << "the editor went while its export still ran";
    EXPECT_FALSE(state->isTornDown());
    state->endExport(false); // the export has wound down
    ASSERT_TRUE(waitUntil([&] { return closed.has_value(); }));
    EXPECT_TRUE(*closed);
    EXPECT_TRUE(state->isTornDown());
}

// The movie is in place a moment before the export's end reaches the model: a close then is
// not asked whether to stop an export that has finished; it waits for that end and keeps the movie.
TEST_F(ControllerTest, ACloseJustAfterTheMovieIsWrittenWaitsForTheExportsEndWithoutAsking)
{
    EditorWindowController controller(prompts.prompts());
    controller.openProject(makeProject(projects(), QStringLiteral("Done")));
    auto state = controller.currentState();
    ASSERT_TRUE(state);
    ASSERT_TRUE(waitUntil([&] { return state->duration() > 0 && !state->videoClips().empty() && state->videoProcessor.get(); }));
    const auto engine = state->videoProcessor.get();
    const QString exports = tempHome.path(QStringLiteral("Exports"));
    std::vector<QString> revealed;
    EditorExportPrompts shown;
    shown.reveal = [&](const QString& path) { revealed.push_back(path); };
    shown.showFailure = [&](const QString& text) { ADD_FAILURE() << text.toStdString(); };
    ASSERT_TRUE(startEditorExport(state, AppSettings::shared(), exports, shown));
    ASSERT_TRUE(waitUntil([&] { return engine->isProcessing.get(); }, std::chrono::seconds(120)));

    // The main thread does not look at its events until the movie has its name.
    QString movie;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (movie.isEmpty() && std::chrono::steady_clock::now() < limit) {
        const QStringList names = QDir(exports).entryList(QDir::Files);
        if (!names.isEmpty())
            movie = QDir(exports).filePath(names.front());
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(movie.isEmpty()) << "the export wrote no movie";
    ASSERT_TRUE(state->isExporting.get());

    std::optional<bool> closed;
    controller.requestClose([&](bool c) { closed = c; });
    ASSERT_TRUE(waitUntil([&] { return closed.has_value(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(prompts.asked.empty()) << prompts.asked.front().toStdString();
    EXPECT_TRUE(*closed);
    EXPECT_TRUE(state->isTornDown());
    EXPECT_TRUE(QFileInfo(movie).isFile());
    ASSERT_EQ(revealed.size(), 1u) << "the finished movie was not shown";
    EXPECT_EQ(revealed.front().toStdString(), movie.toStdString());
}

TEST_F(ControllerTest, ARenameFromTheToolbarIsWhereEveryLaterSaveGoes)
{
    EditorWindowController controller(prompts.prompts());
    controller.openProject(makeProject(projects(), QStringLiteral("First")));
    ASSERT_TRUE(controller.isOpen());
    auto* toolbar = controller.window()->toolbar();
    toolbar->nameCapsule()->beginEditing();
    toolbar->nameCapsule()->field()->setText(QStringLiteral("Renamed"));
    QTest::keyClick(toolbar->nameCapsule()->field(), Qt::Key_Return);

    const QString renamed = QDir(projects()).filePath(QStringLiteral("Renamed.kelvara"));
    EXPECT_FALSE(toolbar->nameCapsule()->isEditing());
    EXPECT_EQ(toolbar->nameCapsule()->name(), QStringLiteral("Renamed"));
    EXPECT_EQ(controller.window()->windowTitle(), QStringLiteral("Renamed"));
    ASSERT_TRUE(controller.currentProject());
    EXPECT_EQ(controller.currentProject()->folderPath(), renamed);
    EXPECT_FALSE(QFileInfo::exists(QDir(projects()).filePath(QStringLiteral("First.kelvara"))));

    controller.currentState()->addMarker(QStringLiteral("after the rename"));
    bool closed = false;
    controller.requestClose([&](bool c) { closed = c; });
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    QFile document(QDir(renamed).filePath(QStringLiteral("project.json")));
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    const QByteArray text = document.readAll();
    EXPECT_TRUE(text.contains("after the rename"));
    EXPECT_TRUE(text.contains("Renamed"));
    EXPECT_FALSE(QFileInfo::exists(QDir(projects()).filePath(QStringLiteral("First.kelvara")))) << "a save made the old folder again";
    EXPECT_TRUE(prompts.asked.empty());
}

TEST_F(ControllerTest, DeletedRecordingClosesWithoutSavingAndAsksForTheRecordingBar)
{
    EditorWindowController controller(prompts.prompts());
    QSignalSpy barWanted(&controller, &EditorWindowController::newRecordingRequested);
    const QString folder = makeProject(projects(), QStringLiteral("Gone"));
    controller.openProject(folder);
    ASSERT_TRUE(controller.isOpen());
    controller.currentState()->addMarker(QStringLiteral("edit"));
    auto* actions = controller.window()->toolbar()->actionsGroup();
    EditorActionPrompts answers;
    answers.confirmDelete = [](QWidget*) { return true; };
    answers.problem = [this](QWidget*, const QString& text, const QString&) { prompts.asked.push_back(text); };
    actions->setPrompts(answers);
    actions->deleteRecording();
    ASSERT_TRUE(waitUntil([&] { return !controller.isOpen(); }));
    EXPECT_EQ(barWanted.count(), 1);
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the close save made the deleted folder again";
    EXPECT_TRUE(prompts.asked.empty()) << prompts.asked.front().toStdString();

    // New Recording closes the same way, saving first.
    controller.openProject(makeProject(projects(), QStringLiteral("Kept")));
    ASSERT_TRUE(controller.isOpen());
    emit controller.window()->toolbar()->actionsGroup()->newRecordingRequested();
    ASSERT_TRUE(waitUntil([&] { return !controller.isOpen(); }));
    EXPECT_EQ(barWanted.count(), 2);
    EXPECT_TRUE(QFileInfo::exists(QDir(projects()).filePath(QStringLiteral("Kept.kelvara/project.json"))));
}

// A busy or hung sound server holds up no window: with a server that takes the connection and
// never answers, the editor of a project comes on screen while the sound client still waits for
// it (the client gives up after a few seconds, and the window is on screen long before).
TEST_F(ControllerTest, TheEditorComesOnScreenWhileTheSoundServerIsSilent)
{
    const QByteArray path = QFile::encodeName(tempHome.path(QStringLiteral("silent-sound-server")));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    const auto closeListener = qScopeGuard([&] { ::close(listener); });
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(size_t(path.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    // The process's sound output is made by the editor's opening, and goes there.
    qputenv("PULSE_SERVER", "unix:" + path);

    EditorWindowController controller(prompts.prompts());
    controller.openProject(makeProject(projects(), QStringLiteral("Silent")));
    ASSERT_TRUE(waitUntil([&] { return controller.isOnScreen(); }, std::chrono::seconds(60)));

    int client = -1;
    ASSERT_TRUE(waitUntil([&] { return (client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0; }))
        << "the editor never asked the sound server for its output";
    // Closed, the client learns at once that there is no server and keeps time without one.
    const auto closeClient = qScopeGuard([&] { ::close(client); });
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::recv(client, buffer, sizeof(buffer), 0)) > 0) {
    }
    EXPECT_TRUE(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        << "the window came on screen only once the client had given up on the silent server";
}

} // namespace
} // namespace kelvara
