#pragma once

// What the tests' stand-in screen-cast portal (kelvara_test_fake_portal) shows, shared by it and
// the tests that read its pictures back. It owns the desktop portal's bus name in the headless
// Wayland session when KELVARA_TEST_FAKE_PORTAL=1, offers monitors and windows with the pointer as
// data, and takes orders on a control interface of its own.

#include <QLatin1StringView>
#include <QPoint>
#include <QSize>

namespace kelvara::test::fakecast {

inline constexpr QLatin1StringView kControlInterface{"org.kelvara.test.ScreenCastControl"};

// The monitor stream covers the session's one output; the window stream is a window of its own
// size at a fixed place on it (the portal itself tells no window's place).
inline constexpr QSize kMonitorSize{1280, 720};
inline constexpr QSize kWindowSize{640, 400};
inline constexpr QPoint kWindowPosition{200, 150};

// Each picture shows its step number as `kBars` bars across the whole width, in a band over the
// middle fifth of the height: green for a 1 bit, blue for a 0; grey around it. Every picture is a
// new step (or every n-th, on the test's word), so a picture lost is seen. The stream runs at
// half the takes' rate, so a take that misses no tick misses no step.
inline constexpr int kBars = 16;
inline constexpr int kDefaultRate = 30;
inline constexpr int kTakeRate = 60;
struct Colour {
    int red, green, blue;
};
inline constexpr Colour kBackground{40, 40, 40};
inline constexpr Colour kOne{0, 255, 0};
inline constexpr Colour kZero{0, 0, 255};
// Drawn into the picture where the pointer is, only if a client asked for the pointer embedded.
inline constexpr Colour kBakedPointer{255, 0, 255};

// The desktop's screenshot shows the band of this step on the same grey.
inline constexpr int kScreenshotStep = 0x5a5a;

inline int bandTop(int height) { return height * 2 / 5; }
inline int bandBottom(int height) { return height * 3 / 5; }

// The pointer as GNOME sends it: the cursor id is always 1 while the pointer is on the source (0
// off it), a bitmap in RGBA comes once, only in the buffer where the shape changed (its offset 0
// otherwise), in metadata room for a 384x384 bitmap; a bitmap of no pixels hides the pointer, a
// move of the pointer alone goes in a buffer without a picture, and every buffer carries the
// monotonic clock's time it was made in its header.
// The shapes it can show: a white square with its hot spot at the top left and a red cross with
// its hot spot in the middle (no theme's), the desktop theme's text and hand cursors (Adwaita's
// "xterm" and "hand2" at `kThemeShapeSide`, as the compositor draws them), and none.
enum class Shape : unsigned { arrow = 1, cross = 2, text = 3, hand = 4, hidden = 5 };
inline constexpr int kShapeSide = 32;
inline constexpr int kThemeShapeSide = 24;

} // namespace kelvara::test::fakecast
