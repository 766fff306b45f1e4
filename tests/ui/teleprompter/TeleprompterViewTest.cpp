#include "ui/teleprompter/TeleprompterView.h"

#include "platform/capture/ScreenGrabber.h"
#include "support/EventLoop.h"
#include "support/Files.h"
#include "support/TempHome.h"
#include "teleprompter/TeleprompterState.h"
#include "ui/teleprompter/TeleprompterWindowController.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

class TeleprompterViewTest : public test::TempHomeTest {
protected:
    UserDefaults& defaults() { return UserDefaults::standard(); }

    template <typename T = QAbstractButton>
    T* child(QWidget& parent, const char* name)
    {
        auto* found = parent.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = tempHome.path(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }

    static QString words(int count)
    {
        return QStringList(count, QStringLiteral("word")).join(QLatin1Char(' '));
    }
};

TEST_F(TeleprompterViewTest, TypingShowsTheCountsAndClearEmptiesTheScript)
{
    TeleprompterState state;
    TeleprompterView view(state);
    view.resize(320, 500);
    view.show();
    auto* placeholder = view.findChildren<QLabel*>().first();
    for (QLabel* label : view.findChildren<QLabel*>())
        if (label->text().startsWith(QStringLiteral("Paste or type")))
            placeholder = label;
    auto* clear = child(view, "clearButton");
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_FALSE(clear->isVisible());

    view.editor()->setFocus();
    QTest::keyClicks(view.editor(), QStringLiteral("Hello there"));
    EXPECT_EQ(state.scriptText(), QStringLiteral("Hello there"));
    EXPECT_FALSE(placeholder->isVisible());
    EXPECT_TRUE(clear->isVisible());
    const auto labels = view.findChildren<QLabel*>();
    const bool counted = std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->isVisible() && l->text() == QStringLiteral("2 words");
    });
    EXPECT_TRUE(counted);
    // Space, arrows and letters stay with the editor while no recording runs.
    QTest::keyClick(view.editor(), Qt::Key_Space);
    EXPECT_EQ(state.scriptText(), QStringLiteral("Hello there "));

    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(state.scriptText(), QString());
    EXPECT_EQ(view.editor()->toPlainText(), QString());
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_FALSE(clear->isVisible());
}

TEST_F(TeleprompterViewTest, ImportAndDropsReadTextFilesCheckedForSizeAndEncoding)
{
    TeleprompterState state;
    TeleprompterView view(state);
    const QString text = QStringLiteral("Caf\u00e9 [PAUSE] na\u00efve \u65e5\u672c");
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringEncoder::Flag::WriteBom);
    const QString utf8File = writeFile(QStringLiteral("utf8.txt"), text.toUtf8());
    const QString utf16File = writeFile(QStringLiteral("utf16.TXT"), QByteArray(utf16.encode(text)));
    const QString bigFile = writeFile(QStringLiteral("big.txt"), QByteArray(kMaxScriptFileBytes + 1, 'a'));
    const QString latin1File = writeFile(QStringLiteral("latin1.txt"), QByteArray("caf\xe9"));
    const QString markdown = writeFile(QStringLiteral("notes.md"), QByteArray("not taken"));

    const auto import = [&](const QString& path) {
        QSignalSpy finished(&view, &TeleprompterView::importFinished);
        view.importFile(path);
        return finished.wait(10000);
    };
    state.scriptText = QStringLiteral("kept");
    ASSERT_TRUE(import(bigFile));
    EXPECT_EQ(state.scriptText(), QStringLiteral("kept"));
    EXPECT_TRUE(view.message().contains(QStringLiteral("1 MB"))) << view.message().toStdString();
    ASSERT_TRUE(import(latin1File));
    EXPECT_EQ(state.scriptText(), QStringLiteral("kept"));
    EXPECT_FALSE(view.message().isEmpty());

    ASSERT_TRUE(import(utf8File));
    EXPECT_EQ(state.scriptText(), text);
    EXPECT_EQ(view.editor()->toPlainText(), text);
    EXPECT_TRUE(view.message().isEmpty());
    state.scriptText = QStringLiteral("kept");
    ASSERT_TRUE(import(utf16File));
    EXPECT_EQ(state.scriptText(), text);

    // Drops: the first file counts, only ".txt" in any case; text replaces the whole script.
    struct Drop {
        const char* name;
        QList<QUrl> urls;
        QString text;
        QString expected;
    };
    const QString big(kMaxScriptFileBytes + 1, QLatin1Char('b'));
    const std::vector<Drop> drops = {
        {"markdown file", {QUrl::fromLocalFile(markdown)}, {}, QStringLiteral("kept")},
        {"text", {}, QStringLiteral("dropped words"), QStringLiteral("dropped words")},
        {"text over the limit", {}, big, QStringLiteral("kept")},
        {"two files, the first", {QUrl::fromLocalFile(utf16File), QUrl::fromLocalFile(utf8File)}, {}, text},
    };
    for (const auto& drop : drops) {
        state.scriptText = QStringLiteral("kept");
        QMimeData data;
        if (!drop.urls.isEmpty())
            data.setUrls(drop.urls);
        else
            data.setText(drop.text);
        QSignalSpy finished(&view, &TeleprompterView::importFinished);
        view.dropScript(data);
        if (drop.urls.size() && drop.expected != QStringLiteral("kept")) {
            ASSERT_TRUE(finished.wait(10000)) << drop.name;
        }
        EXPECT_EQ(state.scriptText(), drop.expected) << drop.name;
    }
}

// The limit of an imported script holds for text pasted (Ctrl+V from the clipboard) and typed into
// the editor, and the editor never shows a script that is not kept.
TEST_F(TeleprompterViewTest, PastingOrTypingBeyondTheLimitIsRefusedWithTheReason)
{
    TeleprompterState state;
    state.scriptText = QStringLiteral("Opening line. ");
    TeleprompterView view(state);
    view.resize(320, 500);
    view.show();
    QPlainTextEdit* editor = view.editor();
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    const auto paste = [&](const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    };

    paste(QStringLiteral("pasted words"));
    EXPECT_EQ(state.scriptText(), QStringLiteral("Opening line. pasted words"));
    EXPECT_TRUE(view.message().isEmpty());

    // Nine megabytes: nothing of it lands, and the user is told why.
    paste(QStringList(9 * 1024 * 1024 / 5, QStringLiteral("word")).join(QLatin1Char(' ')));
    EXPECT_EQ(state.scriptText(), QStringLiteral("Opening line. pasted words"));
    EXPECT_EQ(editor->toPlainText(), state.scriptText());
    EXPECT_EQ(state.wordCount(), 4);
    EXPECT_EQ(view.message(), scriptTooLargeMessage());

    // A paste over a selection counts what is left after it: exactly the limit is taken.
    QString atLimit;
    while (atLimit.size() + 100 <= kMaxScriptFileBytes)
        atLimit += QString(99, QLatin1Char('a')) + QLatin1Char('\n');
    atLimit += QString(kMaxScriptFileBytes - atLimit.size(), QLatin1Char('a'));
    editor->selectAll();
    paste(atLimit);
    EXPECT_EQ(state.scriptText(), atLimit);
    EXPECT_TRUE(view.message().isEmpty());

    // One more typed character, or a two-byte one in place of a one-byte one, is refused.
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, QStringLiteral("b"));
    EXPECT_EQ(state.scriptText(), atLimit);
    EXPECT_EQ(editor->toPlainText(), atLimit);
    EXPECT_EQ(view.message(), scriptTooLargeMessage());
    QTextCursor last = editor->textCursor();
    last.movePosition(QTextCursor::End);
    last.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor);
    editor->setTextCursor(last);
    paste(QStringLiteral("\u00e9"));
    EXPECT_EQ(state.scriptText(), atLimit);
}

TEST_F(TeleprompterViewTest, AScriptTheSettingsCouldNotKeepIsSaid)
{
    TeleprompterState state;
    TeleprompterView view(state);
    // A file-size limit makes the settings file's write fail, as a full disk would.
    {
        test::ScopedFileSizeLimit full(16);
        ASSERT_TRUE(full.isInForce());
        state.scriptText = QStringLiteral("A script the disk has no room for.");
        state.flushPendingSave();
    }
    EXPECT_TRUE(view.message().startsWith(QStringLiteral("The script could not be kept"))) << view.message().toStdString();
    state.scriptText = QStringLiteral("Room again.");
    state.flushPendingSave();
    EXPECT_TRUE(view.message().isEmpty());
    EXPECT_EQ(UserDefaults::standard().string(QStringLiteral("teleprompter.scriptText")), QStringLiteral("Room again."));
}

TEST_F(TeleprompterViewTest, CueMarkersAreAppendedFromTheMenu)
{
    TeleprompterState state;
    TeleprompterView view(state);
    auto* menu = child<QMenu>(view, "cuesMenu");
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[2]->text(), QStringLiteral("[B-ROLL]"));

    actions[0]->trigger();
    EXPECT_EQ(state.scriptText(), QStringLiteral(" [PAUSE] "));
    state.scriptText = QStringLiteral("Last word");
    actions[1]->trigger();
    actions[1]->trigger();
    EXPECT_EQ(state.scriptText(), QStringLiteral("Last word [CUT]  [CUT] "));
    EXPECT_EQ(view.editor()->toPlainText(), state.scriptText());
    EXPECT_TRUE(state.hasPendingSave());
}

TEST_F(TeleprompterViewTest, ModesSwitchTheDisplayAndControlsWhileARecordingRuns)
{
    TeleprompterState state;
    state.scriptText = QStringList(3, words(30)).join(QStringLiteral("\n\n")) + QStringLiteral(" [PAUSE] end");
    TeleprompterView view(state);
    view.resize(320, 500);
    view.show();
    EXPECT_EQ(view.mainArea(), TeleprompterMainArea::editor);
    auto* pause = child(view, "pauseButton");
    auto* speed = view.findChild<QWidget*>(QStringLiteral("speedSlider"));
    EXPECT_FALSE(pause->isVisible());

    view.setRecording(true);
    state.start();
    EXPECT_EQ(view.mainArea(), TeleprompterMainArea::scrolling);
    EXPECT_TRUE(view.scrollingDisplay()->isVisible());
    EXPECT_TRUE(pause->isVisible());
    EXPECT_TRUE(speed->isVisible());
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_TRUE(state.isPaused());
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_FALSE(state.isPaused());

    QTest::mouseClick(child(view, "manualButton"), Qt::LeftButton);
    EXPECT_EQ(state.scrollMode(), TeleprompterScrollMode::manual);
    EXPECT_EQ(view.mainArea(), TeleprompterMainArea::pages);
    EXPECT_TRUE(view.pageDisplay()->isVisible());
    EXPECT_FALSE(pause->isVisible());
    EXPECT_FALSE(speed->isVisible());
    auto* left = view.findChild<QLabel*>(QStringLiteral("statusLeft"));
    EXPECT_EQ(left->text(), QStringLiteral("Page 1/2"));

    // The page bar turns pages; the page shows its own cue as a badge.
    PageDisplay* pages = view.pageDisplay();
    const auto clickNext = [pages] {
        const QPoint at = pages->nextButtonRect().center();
        QWidget* bar = pages->childAt(at);
        ASSERT_NE(bar, nullptr);
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->mapFrom(pages, at));
    };
    EXPECT_FALSE(pages->pageBar().previousEnabled);
    clickNext();
    EXPECT_EQ(state.currentPage(), 1);
    EXPECT_EQ(left->text(), QStringLiteral("Page 2/2"));
    const auto& shown = pages->shownSegments();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_TRUE(shown[1].isCue());
    clickNext();
    EXPECT_EQ(state.currentPage(), 1);

    // A font size option changes the pages at once.
    QTest::mouseClick(child(view, "fontSize14"), Qt::LeftButton);
    EXPECT_EQ(state.fontSize(), 14.0);
    EXPECT_EQ(pages->pageBar().label, QStringLiteral("Page 2 of 2"));
    QTest::mouseClick(child(view, "fontSize24"), Qt::LeftButton);
    EXPECT_EQ(pages->pageBar().label, QStringLiteral("Page 2 of 3"));

    QTest::mouseClick(child(view, "autoButton"), Qt::LeftButton);
    EXPECT_EQ(view.mainArea(), TeleprompterMainArea::scrolling);
    state.stop();
    view.setRecording(false);
    EXPECT_EQ(view.mainArea(), TeleprompterMainArea::editor);
}

TEST_F(TeleprompterViewTest, TheScrollingDisplayShowsTheScriptItHasNow)
{
    const auto frame = [](ScrollingDisplay& display) {
        QImage image(display.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        display.paintFrame(painter);
        return image;
    };
    TeleprompterState state;
    state.scriptText = QStringLiteral("First script [PAUSE] with a cue");
    ScrollingDisplay display(state);
    display.resize(320, 300);
    const QImage first = frame(display);
    struct Case {
        const char* name;
        QString script;
    };
    const Case cases[] = {
        {"another script", QStringLiteral("Another script, quite different")},
        {"an empty script", QString()},
        {"the first again", QStringLiteral("First script [PAUSE] with a cue")},
    };
    for (const auto& c : cases) {
        state.scriptText = c.script;
        TeleprompterState freshState;
        freshState.scriptText = c.script;
        ScrollingDisplay fresh(freshState);
        fresh.resize(display.size());
        EXPECT_EQ(frame(display), frame(fresh)) << c.name;
    }
    EXPECT_EQ(frame(display), first);
}

TEST_F(TeleprompterViewTest, TheWindowTakesKeysOnlyWhileItHasTheFocusAndSavesOnHide)
{
    TeleprompterState state;
    state.scriptText = QStringList(4, words(70)).join(QStringLiteral("\n\n"));
    state.scrollMode = TeleprompterScrollMode::manual;
    OwnWindowList own;
    TeleprompterWindowController controller(state, &own);
    controller.showCentred();
    QWidget* window = controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_TRUE(state.isVisible());
    ASSERT_EQ(own.windows().size(), 1u);
    EXPECT_EQ(own.windows()[0], static_cast<std::uint32_t>(window->winId()));

    // Before the recording starts keys are the editor's.
    QTest::keyClick(controller.view()->editor(), Qt::Key_Right);
    EXPECT_EQ(state.currentPage(), 0);

    state.start();
    controller.refresh(true);
    struct Step {
        Qt::Key key;
        int page;
    };
    const Step steps[] = {{Qt::Key_Space, 1}, {Qt::Key_Right, 2}, {Qt::Key_Down, 3}, {Qt::Key_Down, 3},
                          {Qt::Key_Left, 2},  {Qt::Key_Up, 1},    {Qt::Key_A, 1}};
    for (const auto& step : steps) {
        QTest::keyClick(window, step.key);
        EXPECT_EQ(state.currentPage(), step.page) << step.key;
    }
    // The bar hands its keys over while it has the focus.
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    EXPECT_TRUE(controller.handleBarKey(&right));
    EXPECT_EQ(state.currentPage(), 2);
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier);
    EXPECT_FALSE(controller.handleBarKey(&letter));

    // Another window with the focus gets its keys unchanged.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QTest::keyClick(&other, Qt::Key_Right);
    EXPECT_EQ(state.currentPage(), 2);

    // Hiding writes what was typed at once and suspends the scroll.
    state.stop();
    state.scrollMode = TeleprompterScrollMode::automatic;
    state.start();
    ASSERT_TRUE(state.hasScrollTimer());
    state.scriptText = state.scriptText() + QStringLiteral(" last");
    ASSERT_TRUE(state.hasPendingSave());
    controller.hide();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(state.isVisible());
    EXPECT_FALSE(state.hasPendingSave());
    EXPECT_EQ(defaults().string(QStringLiteral("teleprompter.scriptText")), state.scriptText());
    EXPECT_FALSE(state.hasScrollTimer());
    EXPECT_TRUE(state.isAutoScrolling());
    // Showing again reuses the window where it was and resumes the scroll.
    const QRect where = window->geometry();
    controller.showBeside(QRect(0, 0, 100, 40));
    EXPECT_EQ(controller.window(), window);
    EXPECT_EQ(window->geometry(), where);
    EXPECT_TRUE(state.hasScrollTimer());
    state.stop();
}

TEST_F(TeleprompterViewTest, TheFirstShowGoesBesideTheBarAndTheCloseButtonHides)
{
    TeleprompterState state;
    TeleprompterWindowController controller(state, nullptr);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect bar(screen.x() + 40, screen.y() + 30, 500, 52);
    controller.showBeside(bar);
    EXPECT_EQ(controller.window()->geometry(), teleprompterFrameBeside(bar, screen));
    EXPECT_TRUE(controller.isShown());
    QTest::mouseClick(child(*controller.view(), "closeButton"), Qt::LeftButton);
    EXPECT_FALSE(controller.isShown());
    controller.toggle(bar);
    EXPECT_TRUE(controller.isShown());
    controller.toggle(bar);
    EXPECT_FALSE(controller.isShown());

    // A recording that starts while the window is hidden (with a blank script, so the prompter
    // stays idle) shows the prompter when the window opens; its end shows the editor again.
    controller.refresh(true);
    controller.show(bar);
    EXPECT_EQ(controller.view()->mainArea(), TeleprompterMainArea::scrolling);
    controller.hide();
    controller.refresh(false);
    controller.show(bar);
    EXPECT_EQ(controller.view()->mainArea(), TeleprompterMainArea::editor);
}

} // namespace
} // namespace kelvara
