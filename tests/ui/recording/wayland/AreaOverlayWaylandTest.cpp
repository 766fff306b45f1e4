// The area overlay on a Wayland desktop (the headless session of scripts/with-wayland-session.sh,
// with the tests' stand-in portal, tests/support/portal): no program may read the screen there,
// so the overlay shows the portal's screenshot of the display under its veil, or opens without one
// and says so.

#include "ui/recording/AreaOverlay.h"
#include "ui/recording/BlurZoneWindows.h"

#include "model/AppSettings.h"
#include "platform/system/UserDefaults.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"
#include "support/WaylandSession.h"
#include "support/portal/FakePortalControl.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QtTest/QTest>

#include <functional>
#include <map>

namespace kelvara {
namespace {

namespace fake = test::fakecast;
using namespace std::chrono_literals;

class AreaOverlayWaylandTest : public test::TempHomeTest {
protected:
    std::unique_ptr<AppSettings> settings;
    QObject context;

    void SetUp() override
    {
        test::TempHomeTest::SetUp();
        UserDefaults::resetStandard(QDir(qEnvironmentVariable("HOME")).filePath(QStringLiteral("defaults.json")));
        settings = std::make_unique<AppSettings>(UserDefaults::standard());
    }

    static QDBusMessage control(const QString& method, const QVariantList& arguments = {})
    {
        return fake::control(method, arguments);
    }

    static ScreenDisplay output()
    {
        return ScreenDisplay{1, QStringLiteral("HEADLESS-1"), QRect(QPoint(0, 0), fake::kMonitorSize), true};
    }

    // Opens a pick and waits until its overlay covers the output.
    AreaOverlay* openPick(AreaSelectorService& selector, std::vector<std::optional<QRect>>& answers)
    {
        selector.selectArea(output(), &context, [&answers](std::optional<QRect> rect) { answers.push_back(rect); });
        AreaOverlay* overlay = nullptr;
        const bool shown = test::waitUntil([&] {
            overlay = selector.overlay();
            return overlay && overlay->isVisible() && overlay->size() == fake::kMonitorSize;
        }, 30s);
        EXPECT_TRUE(shown) << "the overlay did not cover the output";
        return shown ? overlay : nullptr;
    }

    // The veil's black over a colour of the screen.
    QColor veiled(fake::Colour colour) const
    {
        const double keep = 1.0 - (settings->highlightRecordedArea() ? 0.45 : 0.15);
        return QColor(int(colour.red * keep), int(colour.green * keep), int(colour.blue * keep));
    }
};

bool near(QColor a, QColor b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string text(QColor colour)
{
    return colour.name().toStdString();
}

TEST_F(AreaOverlayWaylandTest, TheOverlayShowsThePortalsScreenshotOfTheDisplayUnderItsVeil)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    AreaSelectorService selector(*settings);
    std::vector<std::optional<QRect>> answers;
    AreaOverlay* overlay = openPick(selector, answers);
    ASSERT_TRUE(overlay);

    // Asked for without the portal's dialog; the file it wrote for us is not left behind.
    const QVariantList last = control(QStringLiteral("LastScreenshot")).arguments();
    ASSERT_EQ(last.size(), 2);
    const QVariantMap options = qdbus_cast<QVariantMap>(last[0]);
    ASSERT_TRUE(options.contains(QStringLiteral("interactive")));
    EXPECT_FALSE(options.value(QStringLiteral("interactive")).toBool());
    const QString file = last[1].toString();
    ASSERT_FALSE(file.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(file)) << "the screenshot's file is left at " << file.toStdString();

    // The painted overlay: the screenshot's bars under the veil, each in its colour.
    ASSERT_FALSE(overlay->still().isNull());
    const QImage shown = overlay->grab().toImage().scaled(fake::kMonitorSize);
    const int y = fake::bandTop(shown.height()) + 8;
    for (int bit = 0; bit < fake::kBars; ++bit) {
        const int x = (2 * bit + 1) * shown.width() / (2 * fake::kBars);
        const QColor expected = veiled((fake::kScreenshotStep >> bit) & 1 ? fake::kOne : fake::kZero);
        EXPECT_TRUE(near(shown.pixelColor(x, y), expected)) << "bar " << bit << ": " << text(shown.pixelColor(x, y)) << " not " << text(expected);
    }
    EXPECT_TRUE(near(shown.pixelColor(40, 40), veiled(fake::kBackground))) << text(shown.pixelColor(40, 40));

    QTest::keyClick(overlay, Qt::Key_Escape);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].has_value());
}

// The surface blur zones are drawn on shows the same screenshot, so the user sees what to cover.
TEST_F(AreaOverlayWaylandTest, TheBlurZoneSurfaceShowsThePortalsScreenshotToo)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    BlurZoneManager zones;
    zones.beginDrawing();
    ASSERT_TRUE(test::waitUntil([&] {
        return zones.drawingSurface() && zones.drawingSurface()->isVisible() && zones.drawingSurface()->size() == fake::kMonitorSize;
    }, 30s)) << "the surface did not cover the output";
    const QImage shown = zones.drawingSurface()->grab().toImage().scaled(fake::kMonitorSize);
    // Under the surface's light veil.
    const auto dimmed = [](fake::Colour c) { return QColor(int(c.red * 0.75), int(c.green * 0.75), int(c.blue * 0.75)); };
    const int y = fake::bandTop(shown.height()) + 8;
    for (int bit = 0; bit < fake::kBars; ++bit) {
        const int x = (2 * bit + 1) * shown.width() / (2 * fake::kBars);
        const QColor expected = dimmed((fake::kScreenshotStep >> bit) & 1 ? fake::kOne : fake::kZero);
        EXPECT_TRUE(near(shown.pixelColor(x, y), expected)) << "bar " << bit << ": " << text(shown.pixelColor(x, y)) << " not " << text(expected);
    }
    QTest::keyClick(zones.drawingSurface(), Qt::Key_Escape);
    EXPECT_TRUE(test::waitUntil([&] { return zones.drawingSurface() == nullptr; }));
}

// A portal that declines or has no Screenshot interface: the overlay opens all the same, black
// under its veil, and says why the screen is not shown; the area can still be drawn.
TEST_F(AreaOverlayWaylandTest, WithoutAScreenshotTheOverlayOpensOverBlackAndSaysSo)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    for (const char* mode : {"declined", "absent"}) {
        SCOPED_TRACE(mode);
        control(QStringLiteral("SetScreenshot"), {QString::fromLatin1(mode)});
        AreaSelectorService selector(*settings);
        std::vector<std::optional<QRect>> answers;
        AreaOverlay* overlay = openPick(selector, answers);
        ASSERT_TRUE(overlay);
        EXPECT_TRUE(overlay->still().isNull());
        const QImage shown = overlay->grab().toImage().scaled(fake::kMonitorSize);
        EXPECT_TRUE(near(shown.pixelColor(40, 40), Qt::black)) << text(shown.pixelColor(40, 40));
        // The note, in light text, below the instructions in the middle.
        int light = 0;
        for (int y = shown.height() / 2; y < shown.height() / 2 + 80; ++y)
            for (int x = shown.width() / 4; x < shown.width() * 3 / 4; ++x)
                light += shown.pixelColor(x, y).lightness() > 120 ? 1 : 0;
        EXPECT_GT(light, 200) << "no note under the instructions";

        QTest::mouseMove(overlay, QPoint(100, 100));
        QTest::mousePress(overlay, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        QTest::mouseMove(overlay, QPoint(400, 300));
        QTest::mouseRelease(overlay, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
        ASSERT_TRUE(overlay->selection().selectedRect().has_value()) << "the area cannot be drawn";
        QTest::keyClick(overlay, Qt::Key_Return);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], QRect(100, 100, 300, 200));
    }
    control(QStringLiteral("SetScreenshot"), {QStringLiteral("given")});
}

int swaymsg(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("swaymsg"), arguments);
}

// Where sway shows this program's "Select Area" windows: each one's output and whether it covers
// that output full screen, by sway's own account of its tree.
std::map<QString, bool> overlaysBySway()
{
    QProcess tree;
    tree.start(QStringLiteral("swaymsg"), {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")});
    if (!tree.waitForFinished(30'000))
        return {};
    std::map<QString, bool> found;
    const std::function<void(const QJsonObject&, const QString&, const QJsonObject&)> walk =
        [&](const QJsonObject& node, const QString& output, const QJsonObject& outputRect) {
            const bool isOutput = node.value(QStringLiteral("type")).toString() == QLatin1String("output");
            const QString here = isOutput ? node.value(QStringLiteral("name")).toString() : output;
            const QJsonObject hereRect = isOutput ? node.value(QStringLiteral("rect")).toObject() : outputRect;
            if (node.value(QStringLiteral("name")).toString() == QLatin1String("Select Area")
                && node.value(QStringLiteral("pid")).toInt() == int(QCoreApplication::applicationPid()))
                found[here] = node.value(QStringLiteral("fullscreen_mode")).toInt() == 1
                              && node.value(QStringLiteral("rect")).toObject() == hereRect;
            for (const char* children : {"nodes", "floating_nodes"})
                for (const QJsonValue& child : node.value(QLatin1String(children)).toArray())
                    walk(child.toObject(), here, hereRect);
        };
    walk(QJsonDocument::fromJson(tree.readAllStandardOutput()).object(), QString(), QJsonObject());
    return found;
}

// Two displays side by side: sway shows an overlay full screen on each, so the second display is
// veiled too, and an area drawn on the second one is that display's, in desktop pixels.
TEST_F(AreaOverlayWaylandTest, AnAreaCanBeDrawnOnTheSecondDisplay)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    const QRect second(QPoint(fake::kMonitorSize.width(), 0), fake::kMonitorSize);
    ASSERT_EQ(swaymsg({QStringLiteral("create_output")}), 0);
    ASSERT_EQ(swaymsg({QStringLiteral("output"), QStringLiteral("HEADLESS-2"), QStringLiteral("resolution"), QStringLiteral("1280x720"),
                       QStringLiteral("position"), QString::number(second.x()), QString::number(second.y())}),
              0);
    QScreen* secondScreen = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        for (QScreen* screen : QGuiApplication::screens())
            if (screen->geometry() == second)
                secondScreen = screen;
        return QGuiApplication::screens().size() == 2 && secondScreen;
    }, 30s)) << "the second output did not come";

    AreaSelectorService selector(*settings);
    std::vector<std::optional<QRect>> answers;
    selector.selectArea(output(), &context, [&answers](std::optional<QRect> rect) { answers.push_back(rect); });
    ASSERT_TRUE(test::waitUntil([&] { return selector.overlays().size() == 2; }, 30s));
    const std::map<QString, bool> expected{{QStringLiteral("HEADLESS-1"), true}, {QStringLiteral("HEADLESS-2"), true}};
    std::map<QString, bool> shown;
    const bool placed = test::waitUntil([&] { return (shown = overlaysBySway()) == expected; }, 30s);
    std::string where;
    for (const auto& [name, full] : shown)
        where += " " + name.toStdString() + (full ? " (full screen)" : "");
    EXPECT_TRUE(placed) << "sway does not show one overlay full screen on each output; it shows " << shown.size() << " on:" << where;

    AreaOverlay* onSecond = nullptr;
    for (AreaOverlay* overlay : selector.overlays())
        if (overlay->screen() == secondScreen)
            onSecond = overlay;
    ASSERT_TRUE(onSecond) << "no overlay on the second display";
    ASSERT_TRUE(test::waitUntil([&] { return onSecond->isVisible() && onSecond->size() == fake::kMonitorSize; }, 30s));
    QTest::mouseMove(onSecond, QPoint(200, 150));
    QTest::mousePress(onSecond, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    QTest::mouseMove(onSecond, QPoint(600, 450));
    QTest::mouseRelease(onSecond, Qt::LeftButton, Qt::NoModifier, QPoint(600, 450));
    ASSERT_TRUE(onSecond->selection().selectedRect().has_value()) << "the area cannot be drawn";
    QTest::keyClick(onSecond, Qt::Key_Return);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].has_value());
    EXPECT_EQ(*answers[0], QRect(second.topLeft() + QPoint(200, 150), QSize(400, 300)));
}

} // namespace
} // namespace kelvara
