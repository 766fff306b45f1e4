// The pickers' rules as tables: eligible windows, card order and grid, the area selection's
// states and geometry, and the blur applied to the zones of a picture.

#include "platform/capture/BlurZones.h"
#include "ui/recording/PickerRules.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvara {
namespace {

ScreenWindow window(std::uint32_t id, const char* app, const char* title, QSize size, std::int64_t pid = 100, bool onScreen = true)
{
    ScreenWindow w;
    w.id = id;
    w.applicationName = QString::fromUtf8(app);
    w.title = QString::fromUtf8(title);
    w.frame = QRect(QPoint(10, 10), size);
    w.processID = pid;
    w.onScreen = onScreen;
    return w;
}

TEST(PickerRules, WhichWindowsMayBePicked)
{
    const std::int64_t ownPid = 42;
    const std::vector<std::uint32_t> own = {9};
    struct Case {
        const char* name;
        ScreenWindow w;
        bool pickable;
    };
    const Case cases[] = {
        {"ordinary", window(1, "Editor", "notes.txt", {800, 600}), true},
        {"exactly 150", window(1, "Editor", "x", {150, 150}), true},
        {"149 wide", window(1, "Editor", "x", {149, 600}), false},
        {"149 high", window(1, "Editor", "x", {600, 149}), false},
        {"untitled", window(1, "Editor", "", {800, 600}), false},
        {"no application", window(1, "", "x", {800, 600}), false},
        {"minimised", window(1, "Editor", "x", {800, 600}, 100, false), false},
        {"our process", window(1, "Kelvara", "x", {800, 600}, ownPid), false},
        {"our window", window(9, "Kelvara", "x", {800, 600}, 0), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isPickableWindow(c.w, ownPid, own), c.pickable) << c.name;
}

TEST(PickerRules, ThumbnailedCardsFirstThenByNameKeepingTies)
{
    QImage picture(4, 4, QImage::Format_RGB32);
    std::vector<WindowEntry> entries;
    const std::pair<const char*, bool> apps[] = {{"Delta", false}, {"gamma", true}, {"Beta", false}, {"alpha", true}, {"ALPHA", true}};
    for (const auto& [name, thumbnailed] : apps) {
        WindowEntry entry = makeWindowEntry(window(1, name, name, {800, 600}));
        if (thumbnailed)
            entry.thumbnail = picture;
        entries.push_back(entry);
    }
    sortWindowEntries(entries);
    QStringList order;
    for (const WindowEntry& e : entries)
        order << e.appName;
    EXPECT_EQ(order, (QStringList{QStringLiteral("alpha"), QStringLiteral("ALPHA"), QStringLiteral("gamma"), QStringLiteral("Beta"),
                                  QStringLiteral("Delta")}));
    EXPECT_EQ(makeWindowEntry(window(1, "", "t", {800, 600})).appName, QStringLiteral("Unknown"));
}

TEST(PickerRules, GridAndThumbnailSizes)
{
    const int visible = 379;
    const std::pair<int, int> heights[] = {{2, 379}, {4, 392}, {7, 576}, {0, 379}};
    for (const auto& [entries, height] : heights)
        EXPECT_EQ(pickerGrid::height(entries, visible), height) << entries;
    EXPECT_EQ(pickerGrid::cardRect(0, 718), QRectF(15, 14, 220, 170));
    EXPECT_EQ(pickerGrid::cardRect(2, 718), QRectF(15 + 2 * 234, 14, 220, 170));
    EXPECT_EQ(pickerGrid::cardRect(3, 718), QRectF(15, 14 + 184, 220, 170));
    const std::pair<QSize, QSize> sizes[] = {
        {{1600, 900}, {400, 225}}, {{300, 200}, {300, 200}}, {{0, 50}, {1, 50}}, {{4000, 1}, {400, 1}}};
    for (const auto& [window, thumbnail] : sizes)
        EXPECT_EQ(thumbnailSize(window), thumbnail) << window.width();
}

TEST(PickerRules, AreaSelectionStates)
{
    struct Step {
        char event;  // m move, p press, d drag, r release, w redraw
        QPointF at;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        AreaSelection::Phase phase;
        std::optional<QRectF> selected;
    };
    const Case cases[] = {
        {"21 by 21 is taken", {{'p', {100, 100}}, {'d', {121, 121}}, {'r', {121, 121}}}, AreaSelection::Phase::confirmed, QRectF(100, 100, 21, 21)},
        {"20 wide is dropped", {{'p', {100, 100}}, {'r', {120, 200}}}, AreaSelection::Phase::idle, std::nullopt},
        {"dragged backwards", {{'p', {300, 300}}, {'r', {100, 150}}}, AreaSelection::Phase::confirmed, QRectF(100, 150, 200, 150)},
        {"a press restarts", {{'p', {0, 0}}, {'r', {50, 50}}, {'p', {10, 10}}}, AreaSelection::Phase::dragging, std::nullopt},
        {"redraw", {{'p', {0, 0}}, {'r', {50, 50}}, {'w', {}}}, AreaSelection::Phase::idle, std::nullopt},
    };
    for (const Case& c : cases) {
        AreaSelection s;
        for (const Step& step : c.steps) {
            switch (step.event) {
            case 'm': s.move(step.at); break;
            case 'p': s.press(step.at); break;
            case 'd': s.drag(step.at); break;
            case 'r': s.release(step.at); break;
            case 'w': s.redraw(); break;
            }
        }
        EXPECT_EQ(s.phase(), c.phase) << c.name;
        EXPECT_EQ(s.selectedRect(), c.selected) << c.name;
    }
}

TEST(PickerRules, AreaSelectionAnswersOnce)
{
    AreaSelection s;
    s.move({5, 5});
    EXPECT_FALSE(s.confirm());  // nothing selected: Return does nothing
    s.press({10, 10});
    s.move({400, 400});  // the crosshair stays where the pointer was before the drag
    s.release({110, 60});
    EXPECT_EQ(s.crosshair(), QPointF(5, 5));
    EXPECT_EQ(s.confirm(), QRectF(10, 10, 100, 50));
    EXPECT_FALSE(s.confirm());
    EXPECT_FALSE(s.cancel());
    AreaSelection cancelled;
    EXPECT_TRUE(cancelled.cancel());
    EXPECT_FALSE(cancelled.cancel());
}

TEST(PickerRules, AreaGeometry)
{
    const QSizeF view(1920, 1080);
    const QSizeF toolbar(300, 46);
    // Centred 16 below the selection; kept 10 from the sides and the bottom.
    EXPECT_EQ(areaToolbarRect(QRectF(800, 200, 400, 300), toolbar, view), QRectF(850, 516, 300, 46));
    EXPECT_EQ(areaToolbarRect(QRectF(0, 200, 40, 300), toolbar, view).x(), 10);
    EXPECT_EQ(areaToolbarRect(QRectF(1900, 200, 20, 300), toolbar, view).x(), 1920 - 300 - 10);
    EXPECT_EQ(areaToolbarRect(QRectF(800, 900, 400, 150), toolbar, view).y(), 1080 - 46 - 10);
    // Into root pixels: the display's origin, and the screen's pixel ratio.
    EXPECT_EQ(areaInRootPixels(QRectF(100, 100, 300.9, 200), QPoint(1920, 0), 1.0), QRect(2020, 100, 301, 200));
    EXPECT_EQ(areaInRootPixels(QRectF(100, 100, 300, 200), QPoint(0, 1080), 2.0), QRect(200, 1280, 600, 400));
}

// A picture of vertical stripes, so a blur shows as stripes running together.
std::vector<std::uint8_t> stripes(int width, int height, std::int64_t stride)
{
    std::vector<std::uint8_t> pixels(std::size_t(stride) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                pixels[std::size_t(y * stride + x * 4 + c)] = (x / 2) % 2 ? 255 : 0;
    return pixels;
}

TEST(BlurZonesApplied, OnlyTheZonesChangeAndByTheirStrength)
{
    const int width = 96, height = 64;
    const std::int64_t stride = width * 4 + 16;
    const QRect zone(20, 10, 40, 30);
    struct Case {
        double intensity;
        bool blurred;
    };
    for (const Case& c : {Case{1.0, true}, Case{0.5, true}, Case{0.0, false}}) {
        const std::vector<std::uint8_t> before = stripes(width, height, stride);
        std::vector<std::uint8_t> after = before;
        applyBlurZones(after.data(), stride, width, height, {zone, QRect(90, 60, 50, 50)}, c.intensity);
        int changedOutside = 0;
        double lowest = 255, highest = 0, sum = 0;
        int counted = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t i = std::size_t(y * stride + x * 4);
                const bool inside = zone.contains(x, y) || QRect(90, 60, 50, 50).contains(x, y);
                if (!inside)
                    changedOutside += after[i] != before[i];
                else if (zone.adjusted(4, 4, -4, -4).contains(x, y)) {
                    lowest = std::min(lowest, double(after[i]));
                    highest = std::max(highest, double(after[i]));
                    sum += after[i];
                    ++counted;
                }
            }
        EXPECT_EQ(changedOutside, 0) << c.intensity;
        if (c.blurred) {
            // The stripes ran together, mixed in by the strength, and the zone is darkened by 15 % of it.
            EXPECT_LT(highest - lowest, 20 + (1 - c.intensity) * 255) << c.intensity;
            EXPECT_NEAR(sum / counted, 127.5 * (1 - 0.15 * c.intensity), 6) << c.intensity;
        } else
            EXPECT_EQ(after, before);
        // The padding after each line is never written.
        for (int y = 0; y < height; ++y)
            for (std::int64_t x = width * 4; x < stride; ++x)
                EXPECT_EQ(after[std::size_t(y * stride + x)], 0);
    }
}

} // namespace
} // namespace kelvara
