// The preview as a real window under the test display's window manager, driven through XTest:
// a click selects, a drag moves an item as one undo step, Escape clears the selection.

#include "ui/preview/PreviewView.h"

#include "editor/EditorState.h"
#include "export/ExportRender.h"
#include "model/AppSettings.h"
#include "support/CaptureServices.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"
#include "ui/common/WindowHelpers.h"
#include "ui/editor/EditorExport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>

#include <gtest/gtest.h>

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
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + suppressions);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("KELVARA_TEST_DISPLAY"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()))});
    ASSERT_TRUE(child.waitForFinished(120'000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
}

TEST(PreviewRealWindow, clickDragAndEscapeThroughTheWindowSystem)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        KELVARA_REQUIRE_TEST_DISPLAY();
        if (qEnvironmentVariable("KELVARA_TEST_WINDOW_MANAGER").isEmpty())
            GTEST_SKIP() << "no window manager on the test display";
        runOnTestDisplay();
        return;
    }

    test::ScopedTempHome home;
    auto state = EditorState::create();
    state->recordingURL = std::optional<QUrl>(QUrl::fromLocalFile(QStringLiteral("/media/recording.mov")));
    state->screenWidth = 1600;
    state->screenHeight = 900;
    state->duration = 10;
    state->addTextOverlay();
    state->addBlurRegion();
    state->currentSourceTime = 1.0;
    state->currentTime = 1.0;
    const auto text = state->timelineItems()[0];
    const auto blur = state->timelineItems()[1];
    state->selectedItemID = std::nullopt;

    PreviewView view(state, [](const EditorState& s) -> std::optional<ExportInputs> {
        AppSettings settings;
        return makeEditorExportJob(s, settings, std::nullopt);
    });
    view.resize(840, 500);
    showAndActivate(&view);
    ASSERT_TRUE(waitUntil([&] { return view.isActiveWindow() && view.requestedSerial() > 0 && view.isUpToDate(); }));

    const auto boxOf = [&](QUuid id) {
        for (const auto& b : view.itemBoxes())
            if (b.id == id)
                return b.box;
        return QRectF();
    };
    test::XTestDriver input;
    ASSERT_TRUE(input.isReady());
    const auto moveTo = [&](QPointF local) {
        const QPoint global = view.mapToGlobal(local.toPoint());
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

} // namespace
} // namespace kelvara
