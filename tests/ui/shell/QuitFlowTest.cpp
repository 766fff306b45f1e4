// Quitting: which take is asked about, and what each answer leads to, over a stand-in for the
// recording controller and the editor that writes down what it was asked.

#include "ui/shell/QuitFlow.h"

#include "support/EventLoop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvara {
namespace {

using Calls = std::vector<std::string>;

TEST(QuitRules, everyTakeUnderWayIsAskedAbout)
{
    const struct {
        RecordingStatus status;
        bool starting;
        QuitQuestion question;
    } cases[] = {
        {RecordingStatus::idle, false, QuitQuestion::none},
        {RecordingStatus::idle, true, QuitQuestion::stopRecording},
        {RecordingStatus::recording, false, QuitQuestion::stopRecording},
        {RecordingStatus::paused, false, QuitQuestion::stopRecording},
        {RecordingStatus::stopping, false, QuitQuestion::waitForFinishing},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quitQuestion(c.status, c.starting), c.question) << int(c.status) << c.starting;
}

// A recording controller and an editor as the quit sees them: the take's question, keeping the
// take (answered later, as the real one is), the editor leaving, and the quit itself.
class QuitFlowTest : public ::testing::Test {
protected:
    std::unique_ptr<QuitFlow> makeFlow()
    {
        QuitRoad road;
        road.question = [this] { return question; };
        road.finishTake = [this](std::function<void(Status)> done) {
            calls.push_back("finishTake");
            pendingTake = std::move(done);
        };
        road.leaveEditor = [this](bool ask, std::function<void(bool)> done) {
            calls.push_back(ask ? "leaveEditor" : "leaveEditor(unattended)");
            done(editorLeaves);
        };
        road.quit = [this] { calls.push_back("quit"); };
        QuitPrompts prompts;
        prompts.confirm = [this](QWidget*, QuitQuestion asked) {
            calls.push_back(asked == QuitQuestion::waitForFinishing ? "ask(finishing)" : "ask(recording)");
            return agree;
        };
        prompts.quitAnyway = [this](QWidget*, const Error& error) {
            calls.push_back("askQuitAnyway(" + error.message.toStdString() + ")");
            return quitAnyway;
        };
        auto flow = std::make_unique<QuitFlow>(std::move(road), std::move(prompts));
        QObject::connect(flow.get(), &QuitFlow::cancelled, [this] { calls.push_back("cancelled"); });
        return flow;
    }
    // The controller's answer once the take is stopped.
    void takeEnds(Status kept)
    {
        ASSERT_TRUE(pendingTake);
        std::exchange(pendingTake, {})(std::move(kept));
    }

    QuitQuestion question = QuitQuestion::none;
    bool agree = true;
    bool quitAnyway = false;
    bool editorLeaves = true;
    std::function<void(Status)> pendingTake;
    Calls calls;
};

TEST_F(QuitFlowTest, eachAnswerLeadsWhereItSays)
{
    const Error full(ErrorKind::ioFailed, QStringLiteral("No space left on device"));
    const struct {
        const char* name;
        QuitQuestion question;
        bool agree;
        std::optional<Status> kept;  // none: no take to stop
        bool quitAnyway;
        bool editorLeaves;
        Calls expected;
    } cases[] = {
        {"nothing recording", QuitQuestion::none, true, std::nullopt, false, true, {"leaveEditor", "quit"}},
        {"nothing recording, the editor kept open", QuitQuestion::none, true, std::nullopt, false, false,
         {"leaveEditor", "cancelled"}},
        {"recording, cancelled", QuitQuestion::stopRecording, false, std::nullopt, false, true,
         {"ask(recording)", "cancelled"}},
        {"recording, stopped and kept", QuitQuestion::stopRecording, true, ok(), false, true,
         {"ask(recording)", "finishTake", "leaveEditor", "quit"}},
        {"finishing, kept", QuitQuestion::waitForFinishing, true, ok(), false, true,
         {"ask(finishing)", "finishTake", "leaveEditor", "quit"}},
        {"not kept, quit anyway", QuitQuestion::stopRecording, true, Status(full), true, true,
         {"ask(recording)", "finishTake", "askQuitAnyway(No space left on device)", "leaveEditor", "quit"}},
        {"not kept, cancelled", QuitQuestion::stopRecording, true, Status(full), false, true,
         {"ask(recording)", "finishTake", "askQuitAnyway(No space left on device)", "cancelled"}},
        {"kept, the editor kept open", QuitQuestion::stopRecording, true, ok(), false, false,
         {"ask(recording)", "finishTake", "leaveEditor", "cancelled"}},
    };
    for (const auto& c : cases) {
        calls.clear();
        question = c.question;
        agree = c.agree;
        quitAnyway = c.quitAnyway;
        editorLeaves = c.editorLeaves;
        auto flow = makeFlow();
        flow->request();
        if (c.kept) {
            // Nothing goes on until the controller has kept the take.
            EXPECT_EQ(calls.back(), "finishTake") << c.name;
            takeEnds(*c.kept);
        }
        EXPECT_EQ(calls, c.expected) << c.name;
        EXPECT_EQ(flow->isUnderWay(), c.expected.back() == "quit") << c.name;
    }
}

TEST_F(QuitFlowTest, aSignalKeepsTheTakeWithoutAskingAndASecondQuitWaitsForTheFirst)
{
    question = QuitQuestion::stopRecording;
    auto flow = makeFlow();
    flow->request(false);
    EXPECT_EQ(calls, (Calls{"finishTake"}));
    // Ctrl+Q again, or the bar's quit, while the take is being kept.
    flow->request();
    flow->request(false);
    EXPECT_EQ(calls, (Calls{"finishTake"}));
    takeEnds(ok());
    // The editor is not asked to wait for answers either.
    EXPECT_EQ(calls, (Calls{"finishTake", "leaveEditor(unattended)", "quit"}));

    // After a cancelled quit, the next one asks again.
    calls.clear();
    agree = false;
    auto again = makeFlow();
    again->request();
    again->request();
    EXPECT_EQ(calls, (Calls{"ask(recording)", "cancelled", "ask(recording)", "cancelled"}));
}

// Asked from the recording bar, which floats above everything, the question stands beside it: the
// take's status and Stop stay in sight. From an ordinary window it is centred over it as usual.
TEST(QuitAlerts, aQuestionAskedFromTheBarLeavesTheBarInSight)
{
    QWidget bar(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    bar.setGeometry(QRect(50, 48, 700, 56));
    bar.show();
    std::unique_ptr<QMessageBox> question(makeQuitQuestion(&bar, QuitQuestion::stopRecording));
    placeQuestionBeside(question.get(), &bar);
    question->show();
    test::drainEvents();
    EXPECT_FALSE(question->frameGeometry().intersects(bar.frameGeometry()))
        << question->frameGeometry().y() << " " << question->frameGeometry().height();

    QWidget editor;
    editor.setGeometry(QRect(50, 48, 700, 500));
    editor.show();
    std::unique_ptr<QMessageBox> asked(makeQuitQuestion(&editor, QuitQuestion::stopRecording));
    placeQuestionBeside(asked.get(), &editor);
    EXPECT_FALSE(asked->testAttribute(Qt::WA_Moved)) << "a question from an ordinary window was moved";
}

TEST(QuitAlerts, theQuestionsOfferTheirAnswersWithTheSafeOneFirst)
{
    struct Case {
        const char* name;
        std::unique_ptr<QMessageBox> box;
        QStringList buttons;
        QString defaultButton;
    };
    Case cases[] = {
        {"recording", std::unique_ptr<QMessageBox>(makeQuitQuestion(nullptr, QuitQuestion::stopRecording)),
         {QStringLiteral("Stop and Quit"), QStringLiteral("Cancel")}, QStringLiteral("stopAndQuit")},
        {"finishing", std::unique_ptr<QMessageBox>(makeQuitQuestion(nullptr, QuitQuestion::waitForFinishing)),
         {QStringLiteral("Quit When Saved"), QStringLiteral("Cancel")}, QStringLiteral("stopAndQuit")},
        {"not kept", std::unique_ptr<QMessageBox>(makeTakeNotKeptAlert(nullptr, Error(QStringLiteral("disk full")))),
         {QStringLiteral("Quit Anyway"), QStringLiteral("Cancel")}, QStringLiteral("cancel")},
    };
    for (Case& c : cases) {
        QStringList texts;
        for (QAbstractButton* button : c.box->buttons())
            texts << button->text();
        texts.sort();
        QStringList expected = c.buttons;
        expected.sort();
        EXPECT_EQ(texts, expected) << c.name;
        ASSERT_NE(c.box->defaultButton(), nullptr) << c.name;
        EXPECT_EQ(c.box->defaultButton()->objectName(), c.defaultButton) << c.name;
        // Escape never quits.
        ASSERT_NE(c.box->escapeButton(), nullptr) << c.name;
        EXPECT_EQ(c.box->escapeButton()->objectName(), QStringLiteral("cancel")) << c.name;
    }
    EXPECT_TRUE(cases[2].box->informativeText().startsWith(QStringLiteral("disk full"))) << "the reason is shown";
}

// The alerts as the application shows them: each answer is the button the user clicked.
TEST(QuitAlerts, theShownAlertsAnswerWithTheButtonClicked)
{
    const QuitPrompts prompts = QuitPrompts::alerts();
    struct Case {
        const char* name;
        std::function<bool()> ask;
        QString click;
        bool answer;
    };
    const Case cases[] = {
        {"stop the take", [&] { return prompts.confirm(nullptr, QuitQuestion::stopRecording); }, QStringLiteral("Stop and Quit"), true},
        {"keep the take", [&] { return prompts.confirm(nullptr, QuitQuestion::stopRecording); }, QStringLiteral("Cancel"), false},
        {"wait for the save", [&] { return prompts.confirm(nullptr, QuitQuestion::waitForFinishing); }, QStringLiteral("Quit When Saved"), true},
        {"quit without the project",
         [&] { return prompts.quitAnyway(nullptr, Error(QStringLiteral("disk full"))); }, QStringLiteral("Quit Anyway"), true},
        {"stay with the take", [&] { return prompts.quitAnyway(nullptr, Error(QStringLiteral("disk full"))); }, QStringLiteral("Cancel"), false},
    };
    for (const Case& c : cases) {
        QString clicked;
        // Clicks the button once the alert is up, as a hand would.
        QTimer hand;
        hand.setInterval(10);
        QObject::connect(&hand, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == c.click) {
                    hand.stop();
                    clicked = button->text();
                    button->click();
                    return;
                }
            }
        });
        hand.start();
        EXPECT_EQ(c.ask(), c.answer) << c.name;
        EXPECT_EQ(clicked, c.click) << c.name;
    }
}

} // namespace
} // namespace kelvara
