#pragma once

// Screen-like movies drawn at test time: a window with a dark sidebar and a light content area,
// lines of text that appear, disappear and scroll, among them planted e-mail addresses, phone
// numbers and keywords, and distractors (versions, dates, times, order numbers) that must not be
// taken for phone numbers. The script knows where every text is at every moment, so a scan's blur
// boxes can be checked against it. Shared by the tests and the benchmark.

#include "privacy/SensitiveTextRecords.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <utility>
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
    int pixelSize = 0;      // of its font; 0: the script's
    // A chat bubble behind the text, a rounded box filled with `bubble` that moves with it (lines
    // whose bubbles touch make one band), and the text's colour; invalid: the panel's own.
    QColor bubble;
    QColor ink;
    // The bubble's room above and below the text, in lines of text; the sides get one and a half
    // times as much. Chat bubbles are roomy, badges, buttons and pills tight.
    double bubblePad = 0.5;
    // A stripe across the whole panel behind the line, 1.9 lines high, as a dark or highlighted row
    // of a table; invalid: none.
    QColor band;
    // Eased moves besides the steady scroll, as a flick of a touchpad scrolls: by `offset`
    // (fractions of the frame) from `start` to `end` seconds, fast at first and slowing to rest.
    struct Glide {
        double start = 0;
        double end = 0;
        QPointF offset;
    };
    std::vector<Glide> glides;
    // In the page's sticky header (`ScreenScript::headerHeight`): it stays put while the page
    // scrolls under it.
    bool sticky = false;
    // A table cell's border around the text, this wide (fractions of the frame) and moving with
    // it; a longer text runs over its right edge, as an overflowing cell's does. 0: none.
    double cellWidth = 0;
};

// Something drawn over the text: the pointer (an arrow), or a tooltip (a box with a caption).
struct Cover {
    enum class Kind { pointer, tooltip };
    Kind kind = Kind::pointer;
    double appear = 0; // seconds; shown in [appear, disappear)
    double disappear = 0;
    QPointF origin;   // top-left corner at `appear`, fractions of the frame
    QPointF velocity; // fractions of the frame per second
    QString caption;  // of a tooltip
};

// How the window looks: a mail-like window with a dark sidebar beside a light content area, or a
// terminal whose text fills the window under its title bar, dark on light or light on dark.
enum class ScreenLook { window, lightTerminal, darkTerminal };

struct ScreenScript {
    int width = 640;
    int height = 360;
    int fps = 10;
    double duration = 4;
    int textPixelSize = 13;
    QString fontFamily = QStringLiteral("DejaVu Sans");
    ScreenLook look = ScreenLook::window;
    int rotationDegrees = 0; // stored turned back by this, with this clockwise display rotation
    // A web page's sticky header this high (fractions of the frame) at the top of the content
    // area, under the title bar: the page scrolls under it. 0: none.
    double headerHeight = 0;
    QColor headerFill = QColor(255, 255, 255); // of the sticky header
    std::vector<PlantedText> texts;
    std::vector<Cover> covers; // drawn over everything, in order
};

// Where text `text` has its top-left corner at time t, fractions of the frame.
QPointF textOrigin(const PlantedText& text, double t);

// A text of the script as drawn in one frame that can be read: across the whole width of its
// panel, and at least half of its height inside it (a line scrolling under the title bar stays
// readable until half of it has gone). Covers drawn over it do not count: what they leave can be
// read.
struct VisibleText {
    int index = 0;  // into `ScreenScript::texts`
    QRectF rect;    // fractions of the frame: the drawn ink of the text inside its panel
    QRectF sensitiveRect; // the ink of its sensitive part inside the panel; empty when it has none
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

// A long page scrolled steadily under the title bar for the whole movie but its first and last
// half second, three rows a frame at 1080 rows, with findings and distractors drawn from `seed`.
ScreenScript scrollingScreenScript(double duration, int width, int height, std::uint32_t seed);

// A contact table of `rowCount` rows as a browser shows it, 1280 x 720 at 30 frames a second for
// `duration` seconds: a sticky header with the office's address and hotline, rows of a name, an
// address on a coloured badge, a phone number beside a "Call" button and a note whose text runs
// over its cell, some notes with an address and the others with an order and a sum. The browser
// repaints it in `jumps`: from frame `first` on, the page is moved down by `second` rows
// (negative: up) at once.
ScreenScript contactTableScript(const std::vector<std::pair<int, double>>& jumps, int rowCount, double duration);

// A list of people, 1280 x 720 at `fps` frames a second for 4 s, scrolled steadily up by 90 rows
// a second from 0.4 s to 3.6 s (three rows a frame at 30 frames a second), as a chat's contact
// list: an address in each row, a phone number in every other, and a column of times and counts.
ScreenScript steadyListScript(int fps);

// The keyword the scripts plant, as a user types it.
QString plantedKeyword();

// What a scan must report for a planted text: the keyword, or the sensitive part lower-cased.
QString expectedText(const PlantedText& text);

// How well findings cover the planted sensitive texts, frame by frame: a (frame, text) pair is
// covered when a finding of the text's reading is active in the frame and its rectangle holds the
// readable ink of the text's sensitive part.
struct Coverage {
    long pairs = 0;
    long covered = 0;
    std::vector<int> found;              // planted texts covered in some frame, by index
    std::vector<int> seen;               // planted sensitive texts readable in some frame
    std::vector<QString> misses;         // "text at t s" of the pairs not covered
    // Pairs whose ink lies under the blur of any finding, whatever it read: what a viewer sees.
    long blurred = 0;
    struct Readable {
        QString text; // as a finding must read it
        double time;
        QRectF ink;   // fractions of the frame
    };
    std::vector<Readable> unblurred;     // the pairs left readable
    double share() const { return pairs ? double(covered) / double(pairs) : 1.0; }
    double blurredShare() const { return pairs ? double(blurred) / double(pairs) : 1.0; }
};
Coverage coverage(const ScreenScript& script, const std::vector<SensitiveDetection>& detections);

// The planted sensitive texts a viewer could still read: every `step`-th frame from `from` seconds
// on is drawn, the blur
// of every finding active in it painted over it as the export paints a Gaussian blur region, and
// the result read by text recognition. Each is "text at t s".
std::vector<QString> readableAfterBlur(const ScreenScript& script, const std::vector<SensitiveDetection>& detections,
                                       int step = 1, double from = 0);

// How the findings split the planted sensitive texts into items: a text that can be read over a
// stretch of frames should be one finding over all of it, however the page moved.
struct ItemSplit {
    int stretches = 0; // of frames in a row in which a planted sensitive text can be read
    // The findings of its reading (or of a reading of it with characters recognition confuses)
    // whose blur, over the middle of its ink, is centred nearest to it in some frame of a stretch,
    // summed over the stretches.
    int items = 0;
    int largest = 0;   // the most findings over one stretch
    std::vector<int> perStretch; // the findings over each stretch, in the order the stretches end
    // Each planted sensitive text shown: the findings over it in all its stretches together, as
    // counted for one stretch. One secret is one finding for as long as it shows, also when the
    // page takes it out of sight and brings it back.
    struct Secret {
        int text = 0; // into `ScreenScript::texts`
        int stretches = 0;
        int items = 0;
    };
    std::vector<Secret> secrets; // by index
    std::vector<QString> split; // "text from a to b s: n items" for stretches with more than one
    // Findings whose blur lies over the middle of no planted sensitive text in any frame.
    std::vector<int> falseBlurs;
};
ItemSplit itemSplit(const ScreenScript& script, const std::vector<SensitiveDetection>& detections);

// Whether `detection` covers `ink` (fractions of the frame) at source time t.
bool covers(const SensitiveDetection& detection, double t, const QRectF& ink);

} // namespace kelvara::test
