// The preview as a real window under the test display's window manager, driven through XTest:
// a click selects, a drag moves an item as one undo step, Escape clears the selection; the
// pointer over an item outlines it on the screen, and leaving the window takes the outline away.

#include "ui/preview/PreviewView.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "export/ExportRender.h"
#include "model/AppSettings.h"
#include "support/CaptureServices.h"
#include "support/ChildProcess.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"
#include "ui/common/WindowHelpers.h"
#include "ui/editor/EditorExport.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>

namespace kelvara {
namespace {

using test::waitUntil;

constexpr std::uint32_t keyEscape = 0xff1b;

// Runs this very test again as a program on the test display (this process draws offscreen).
void runOnTestDisplay()
{
    test::ScopedTempHome home;
    // libdbus keeps a buffer of the session bus connection Qt opens on X; it is not ours to free.
    const QString suppressions = QDir(home.home()).filePath(QStringLiteral("lsan-suppressions.txt"));
    QFile file(suppressions);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("leak:libdbus-1.so\n");
    file.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + suppressions);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("KELVARA_TEST_DISPLAY"));
    test::runCurrentTestAsProgram(env);
}

// Off the test display (this process draws offscreen) the test runs again as a program on it.
#define RUN_ON_TEST_DISPLAY()                                                                              \
    do {                                                                                                   \
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {                                    \
            KELVARA_REQUIRE_TEST_WINDOW_MANAGER();                                                         \
            runOnTestDisplay();                                                                            \
            return;                                                                                        \
        }                                                                                                  \
    } while (false)

// An edit of a 1600x900 recording with a text overlay (and a blur region) at one second, nothing
// selected.
std::shared_ptr<EditorState> editWithItems(bool blur)
{
    auto state = EditorState::create();
    DocumentRestore::set(state->recordingURL, std::optional<QUrl>(QUrl::fromLocalFile(QStringLiteral("/media/recording.mov"))));
    DocumentRestore::set(state->screenWidth, 1600);
    DocumentRestore::set(state->screenHeight, 900);
    PlaybackRuntime::set(state->duration, 10);
    state->addTextOverlay();
    if (blur)
        state->addBlurRegion();
    PlaybackRuntime::set(state->currentSourceTime, 1.0);
    PlaybackRuntime::set(state->currentTime, 1.0);
    state->clearSelection();
    return state;
}

// The preview of `state` in a window the window manager has made active, once its picture is up to
// date; none when that does not happen.
std::unique_ptr<PreviewView> shownPreview(const std::shared_ptr<EditorState>& state)
{
    auto view = std::make_unique<PreviewView>(state, [](const EditorState& s) -> std::optional<ExportInputs> {
        AppSettings settings;
        return makeEditorExportJob(s, settings, std::nullopt);
    });
    view->resize(840, 500);
    showAndActivate(view.get());
    if (!waitUntil([&] { return view->isActiveWindow() && view->requestedSerial() > 0 && view->isUpToDate(); },
                   std::chrono::seconds(60)))
        return nullptr;
    return view;
}

TEST(PreviewRealWindow, clickDragAndEscapeThroughTheWindowSystem)
{
    RUN_ON_TEST_DISPLAY();

    test::ScopedTempHome home;
    const auto state = editWithItems(true);
    const auto text = state->timelineItems()[0];
    const auto blur = state->timelineItems()[1];
    const auto view = shownPreview(state);
    ASSERT_TRUE(view);

    const auto boxOf = [&](QUuid id) {
        for (const auto& b : view->itemBoxes())
            if (b.id == id)
                return b.box;
        return QRectF();
    };
    test::XTestDriver input;
    ASSERT_TRUE(input.isReady());
    const auto moveTo = [&](QPointF local) {
        const QPoint global = view->mapToGlobal(local.toPoint());
        input.movePointer(global.x(), global.y());
    };

    moveTo(boxOf(text->id()).center());
    input.button(1, true);
    input.button(1, false);
    ASSERT_TRUE(waitUntil([&] { return state->selectedItemID() == std::optional<QUuid>(text->id()); }));

    const std::size_t steps = state->undoStack().size();
    const double startX = blur->blurRegion()->x;
    const QPointF from = boxOf(blur->id()).center();
    moveTo(from);
    input.button(1, true);
    for (int i = 1; i <= 5; ++i)
        moveTo(from + QPointF(-1000 * i / 5.0, 0));
    input.button(1, false);
    ASSERT_TRUE(waitUntil([&] { return state->selectedItemID() == std::optional<QUuid>(blur->id()) && blur->blurRegion()->x == 0; }))
        << "the drag ends at the canvas's left edge; x " << blur->blurRegion()->x << " from " << startX;
    EXPECT_EQ(state->undoStack().size(), steps + 1);

    input.key(keyEscape, true);
    input.key(keyEscape, false);
    EXPECT_TRUE(waitUntil([&] { return !state->selectedItemID().has_value(); }));
}

// Columns along the top and bottom edges of `box` where the screen differs from `before` by more
// than a few levels on the edge's row or a row beside it.
int changedEdgeColumns(const QImage& before, const QImage& now, const QRectF& box)
{
    int changed = 0;
    for (int x = int(box.left()) + 4; x <= int(box.right()) - 4; ++x)
        for (const double edge : {box.top(), box.bottom()}) {
            int most = 0;
            for (int y = int(edge) - 1; y <= int(edge) + 1; ++y) {
                if (!before.valid(x, y) || !now.valid(x, y))
                    continue;
                const QRgb a = before.pixel(x, y);
                const QRgb b = now.pixel(x, y);
                most = std::max({most, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                 std::abs(qBlue(a) - qBlue(b))});
            }
            changed += most > 10 ? 1 : 0;
        }
    return changed;
}

TEST(PreviewRealWindow, thePointerOverAnItemOutlinesItOnTheScreenUntilItLeaves)
{
    RUN_ON_TEST_DISPLAY();

    test::ScopedTempHome home;
    const auto state = editWithItems(false);
    const auto text = state->timelineItems()[0];
    const auto view = shownPreview(state);
    ASSERT_TRUE(view);
    const auto longWait = std::chrono::seconds(60);
    QRectF box;
    for (const auto& b : view->itemBoxes())
        if (b.id == text->id())
            box = b.box;
    ASSERT_FALSE(box.isEmpty());

    test::XTestDriver input;
    ASSERT_TRUE(input.isReady());
    const auto moveTo = [&](QPointF local) {
        const QPoint global = view->mapToGlobal(local.toPoint());
        input.movePointer(global.x(), global.y());
    };
    // What the X server holds for the window, not what the widget would paint.
    const auto onScreen = [&] {
        return view->screen()->grabWindow(view->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    const int edge = 2 * (int(box.right()) - int(box.left()) - 7);

    // Away from every item first: the picture as it stands, without an outline.
    moveTo(view->canvasRect().topLeft() + QPointF(6, 6));
    ASSERT_TRUE(waitUntil([&] { return view->underMouse() && !view->hoveredItemID(); }, longWait));
    QImage before;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Two equal grabs: nothing is still on its way to the screen.
            const QImage first = onScreen();
            before = onScreen();
            return !before.isNull() && first == before;
        },
        longWait));

    moveTo(box.center());
    ASSERT_TRUE(waitUntil([&] { return view->hoveredItemID() == std::optional<QUuid>(text->id()); }, longWait));
    EXPECT_TRUE(waitUntil([&] { return changedEdgeColumns(before, onScreen(), box) > edge * 8 / 10; }, longWait))
        << "the outline shows on " << changedEdgeColumns(before, onScreen(), box) << " of " << edge << " edge columns";
    EXPECT_FALSE(state->selectedItemID().has_value()) << "hovering selects nothing";

    // Out of the window: the window system's leave takes the outline away.
    const QRect window = view->frameGeometry();
    const QRect root(0, 0, input.screenWidth(), input.screenHeight());
    QPoint outside;
    for (const QPoint p : {window.topLeft() - QPoint(20, 20), window.bottomRight() + QPoint(20, 20),
                           QPoint(window.left() - 20, window.bottom() + 20), QPoint(window.right() + 20, window.top() - 20)})
        if (root.contains(p))
            outside = p;
    ASSERT_FALSE(window.contains(outside));
    input.movePointer(outside.x(), outside.y());
    EXPECT_TRUE(waitUntil([&] { return !view->hoveredItemID().has_value(); }, longWait));
    EXPECT_TRUE(waitUntil([&] { return changedEdgeColumns(before, onScreen(), box) == 0; }, longWait))
        << changedEdgeColumns(before, onScreen(), box) << " edge columns still differ";
}

} // namespace
} // namespace kelvara
