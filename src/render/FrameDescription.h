#pragma once

// What one frame shows and where. Every length is in pixels of the reference canvas `size`; the
// renderer scales the whole description to the image it draws into, so one description drawn at
// 1920 and at 960 pixels wide gives the same picture. Images are implicitly shared and only read,
// so a description can be drawn on any thread, several at once.

#include "model/CursorEvent.h"
#include "model/EditorLookEnums.h"
#include "platform/segmentation/PersonSegmentation.h"
#include "render/PersonCutout.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace kelvara {

struct BackgroundDescription {
    enum class Kind { clear, solid, gradient, image };
    Kind kind = Kind::clear;
    QColor colour;                  // solid
    QColor gradientStart;           // at `gradientFrom`
    QColor gradientEnd;             // at `gradientTo`
    QPointF gradientFrom{0, 1};     // fractions of the canvas, y from the top
    QPointF gradientTo{1, 0};
    QImage image;                   // scaled to cover the canvas, centred
    double blurRadius = 0;          // Gaussian sigma in reference pixels
};

enum class RegionStyle { gaussian, pixelate, solid };

// One blur, pixelate or black patch. Every patch of a pass takes its pixels from the picture as it
// was before the pass, and covers what is there with `opacity` inside its rounded rectangle.
struct RegionEffect {
    QRectF rect;              // whole pixels of the pass's picture
    RegionStyle style = RegionStyle::gaussian;
    double strength = 0;      // Gaussian sigma, or the pixel cell size, in the pass's pixels
    double cornerRadius = 0;  // at most half the shorter side; 0.5 or less: square corners
    double opacity = 1;
};

struct DropShadow {
    QColor colour{0, 0, 0};   // its alpha is the shadow's opacity
    double blurRadius = 0;    // Gaussian sigma
    QPointF offset;           // y downwards
};

// The recorded screen: `sourceRect` of `image` fills the display box (0, 0, displaySize), whose
// corners are rounded, and `displayToCanvas` (possibly projective) puts the box on the canvas.
struct ScreenLayer {
    QImage image;
    QRectF sourceRect;        // pixels of `image`; the same shape as the display box
    QSizeF displaySize;
    QTransform displayToCanvas;
    double cornerRadius = 0;
    // Without a device frame the picture sits this far inside the box, its shape kept and
    // centred; the gap shows what lies under the box.
    double inset = 0;
    std::vector<RegionEffect> contentEffects; // in pixels of `image`
    std::optional<DropShadow> shadow;         // of the shown shape: picture or bezel
    DeviceFrame deviceFrame = DeviceFrame::none;
    bool deviceReflection = false;            // a gloss on the bezel
};

struct BorderBeam {
    double lineWidth = 0;
    QColor colour;            // opaque beam colour
    double alpha = 1;
    double angle = 0;         // radians, counter-clockwise as seen
};

// A webcam picture filling a rounded box: scaled to cover it and centred.
struct BubbleLayer {
    QImage image;             // null: nothing but the shadow's absence is drawn
    bool mirror = false;
    double opacity = 1;       // of the picture only
    QRectF rect;              // on the canvas
    double cornerRadius = 0;  // 0.5 or less: square corners, no border, no beam
    bool softCircle = false;  // a circle with a 1.5-pixel soft edge instead of the rounded box
    double borderWidth = 0;
    QColor borderColour;      // with its alpha
    std::optional<BorderBeam> beam;
    // A blurred copy of the finished bubble, its colours kept and its alpha scaled.
    std::optional<DropShadow> shadow;
    // With the background removed: where the person is in `image`. The bubble's shape, border
    // and shadow stay as they are; only the picture inside turns see-through around the person.
    std::shared_ptr<const PersonMask> personMask;
    // How the mask follows `image`'s edges (personMatte), when made already; made on drawing otherwise.
    std::shared_ptr<const PersonMatte> personMatte;
};

using CanvasLayer = std::variant<ScreenLayer, BubbleLayer>;

struct PointerDescription {
    CursorType type = CursorType::arrow; // the requested shape
    QPointF position;         // the hot spot
    double height = 0;        // drawn sprite height
    double shadowSize = 0;    // the shadow's blur and offset scale with it
    double tilt = 0;          // radians, clockwise as seen
    double pressScale = 1;
    double opacity = 1;
};

struct RippleDescription {
    QPointF centre;
    double progress = 0;      // 0 at the click, below 1
    QColor colour;            // with the highlight's own alpha
    double baseSize = 0;
};

enum class TextAlignment { left, centre, right };

struct TextOverlay {
    QString text;
    double fontPixelSize = 10;
    int fontWeight = 700;     // QFont::Weight
    QColor colour;
    std::optional<QColor> background; // alpha is the badge's opacity
    double backgroundCornerRadius = 0;
    QSizeF backgroundPadding{12, 6};
    QPointF centre;
    bool shadow = false;
    std::optional<QColor> outlineColour;
    double outlineWidth = 0;  // pixels
    TextAlignment alignment = TextAlignment::centre; // of each line within the block
    // While typed in or out: how many user-perceived characters of `text` show, each where the
    // whole text puts it (the badge keeps the whole text's size). None: all of them.
    std::optional<qsizetype> typedCharacters{};
};

enum class AnnotationKind { arrow, rectangle, circle, highlight, line, callout };

struct AnnotationOverlay {
    AnnotationKind kind = AnnotationKind::arrow;
    QColor colour;            // opaque
    double lineWidth = 3;
    double fillOpacity = 0.2;
    QPointF start;
    QPointF end;
    double cornerRadius = 0;
    double arrowHeadLength = 20;
    QString calloutText;
    double calloutFontPixelSize = 12;
};

struct FocusOverlay {
    QRectF hole;
    double cornerRadius = 0;
    double dimAmount = 0;
    double featherRadius = 0;
};

// A still picture or the current frame of a movie, stretched to `rect`.
struct PictureOverlay {
    QImage image;
    QRectF rect;
    double cornerRadius = 0;
    double pictureOpacity = 1;
    std::optional<DropShadow> shadow;
    bool still = true;        // the same picture frame after frame: its scaled copy is kept
};

struct OverlayLayer {
    std::variant<TextOverlay, AnnotationOverlay, FocusOverlay, PictureOverlay> content;
    double opacity = 1;       // the item's fade
    // The item's entrance or exit: scaled by `scale` about its own centre, then moved by `offset`.
    double scale = 1;
    QPointF offset{0, 0};
};

struct FrameDescription {
    QSizeF size;              // the reference canvas
    BackgroundDescription background;
    std::vector<CanvasLayer> layers;           // bottom to top
    std::vector<RegionEffect> canvasEffects;   // over the layers, under the pointer
    std::optional<PointerDescription> pointer;
    std::optional<RippleDescription> ripple;   // over the pointer
    std::vector<OverlayLayer> overlays;        // over everything, in order
};

} // namespace kelvara
