#pragma once

// Screen-like movies drawn at test time: a window with a dark sidebar and a light content area,
// lines of text that appear, disappear and scroll, among them planted e-mail addresses, phone
// numbers and keywords, and distractors (versions, dates, times, order numbers) that must not be
// taken for phone numbers. The script knows where every text is at every moment, so a scan's blur
// boxes can be checked against it. Shared by the tests and the benchmark.

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <vector>

namespace kelvara::test {

enum class PlantKind {
    email,
    phone,
    keyword,
    distractor, // looks like a number or address but is not one
    filler,     // ordinary words
};

struct PlantedText {
    QString text;
    PlantKind kind = PlantKind::filler;
    QString sensitive;    // the part of `text` a scan must find; empty for distractors and filler
    double appear = 0;    // seconds; shown in [appear, disappear)
    double disappear = 0;
    QPointF origin;       // top-left corner of the text at `appear`, fractions of the frame
    QPointF velocity;     // fractions of the frame per second while scrolling
    double scrollStart = 0; // seconds; the text moves from scrollStart to scrollEnd
    double scrollEnd = 0;
    bool onSidebar = false; // light text on the dark sidebar, else dark text on the light content
};

struct ScreenScript {
    int width = 640;
    int height = 360;
    int fps = 10;
    double duration = 4;
    int textPixelSize = 13;
    int rotationDegrees = 0; // stored turned back by this, with this clockwise display rotation
    std::vector<PlantedText> texts;
};

// Where text `text` has its top-left corner at time t, fractions of the frame.
QPointF textOrigin(const PlantedText& text, double t);

// A text of the script as drawn in one frame: fully inside its panel, so it could be read.
struct VisibleText {
    int index = 0;  // into `ScreenScript::texts`
    QRectF rect;    // fractions of the frame: the drawn ink of the text
    QRectF sensitiveRect; // the ink of its sensitive part; empty when it has none
};

// The left fraction of the frame taken by the sidebar and the top fraction by the title bar.
inline constexpr double sidebarWidth = 0.26;
inline constexpr double titleBarHeight = 0.07;

// Draws the frame at time t (BGRA, Format_ARGB32_Premultiplied); `visible` receives the texts that
// are wholly shown. Needs a QGuiApplication.
QImage drawScreen(const ScreenScript& script, double t, std::vector<VisibleText>* visible = nullptr);
// The texts wholly shown at time t, without drawing.
std::vector<VisibleText> visibleTexts(const ScreenScript& script, double t);

// Writes the script as an H.264 MP4 movie at `path` through the movie writer; false on failure.
// The frames as shown are `width` x `height` whatever the rotation.
bool writeScreenMovie(const ScreenScript& script, const QString& path);

// The small movie of the tests: an address that stays, a phone number on the sidebar that comes
// and goes, a keyword written with capitals and an accent that scrolls, and distractors.
ScreenScript smallScreenScript();

// A long screen for the benchmark: pages of text that change every few seconds, some of them
// scrolling, with findings and distractors drawn from `seed`.
ScreenScript longScreenScript(double duration, int width, int height, std::uint32_t seed);

// The keyword the scripts plant, as a user types it.
QString plantedKeyword();

} // namespace kelvara::test
