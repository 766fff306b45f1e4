#pragma once

// The payload of each kind of timeline item. Plain values, never compared: assigning a payload
// always counts as a change.

#include "core/JsonCoding.h"
#include "model/OverlayEnums.h"
#include "model/SystemColors.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <optional>
#include <span>
#include <vector>

namespace kelvara {

struct TextOverlayData {
    QString text = QStringLiteral("Title");
    double fontSize = 48;
    QString fontWeight = QStringLiteral("bold"); // "regular", "medium", "semibold", "bold", "heavy"
    QColor textColor = QColor::fromRgbF(1.0f, 1.0f, 1.0f, 1.0f);
    std::optional<QColor> backgroundColor; // no value: no box behind the text
    double backgroundOpacity = 0.6;
    double backgroundCornerRadius = 8;
    OverlayPosition position = OverlayPosition::bottomCenter;
    double customX = 0.5;
    double customY = 0.5;
    int alignment = 1;
    OverlayAnimation animationIn = OverlayAnimation::fadeIn;
    OverlayAnimation animationOut = OverlayAnimation::fadeIn;
    double animationDuration = 0.3;
    bool shadowEnabled = true;
    bool outlineEnabled = false;
    QColor outlineColor = QColor::fromRgbF(0.0f, 0.0f, 0.0f, 1.0f);
    double outlineWidth = 2;
};

struct ImageOverlayData {
    QUrl url;
    OverlayPosition position = OverlayPosition::center;
    double customX = 0.5;
    double customY = 0.5;
    double size = 0.25;
    double opacity = 1;
    double cornerRadius = 8;
    bool shadowEnabled = true;
    OverlayAnimation animationIn = OverlayAnimation::fadeIn;
    OverlayAnimation animationOut = OverlayAnimation::fadeIn;
    double animationDuration = 0.3;
    std::optional<QImage> cachedImage; // not saved
    double aspectRatio = 1;            // width / height; not saved
    bool isOffline = false;            // not saved: the file is missing or refused; never read
};

struct VideoOverlayData {
    QUrl url;
    OverlayPosition position = OverlayPosition::bottomRight;
    double customX = 0.75;
    double customY = 0.75;
    double size = 0.25;
    double opacity = 1;
    double cornerRadius = 12;
    bool shadowEnabled = true;
    double volume = 1;
    bool isMuted = false;
    std::optional<QImage> cachedThumbnail; // not saved
    double aspectRatio = 16.0 / 9.0;       // not saved
    bool isOffline = false;                // not saved: the file is missing or refused; never read
};

struct AudioClipData {
    QUrl url;
    QString name;
    double volume = 1;
    bool isMuted = false;
    double fadeInDuration = 0;
    double fadeOutDuration = 0;
    double fileDuration = 0; // 0 until the file's length is known
    double trimStart = 0;    // seconds into the file where the clip's sound begins
    bool isOffline = false;  // not saved: the file is missing or refused; never read
};

// One point of a moving blur rectangle; time counts from the item's start.
struct BlurKeyframe {
    double time = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    Result<Json> toJson() const;
    static Result<BlurKeyframe> fromJson(const Json& json);
};

struct BlurRegionData {
    enum class BlurStyle { gaussian, pixelate, solid };

    double x = 0.3;
    double y = 0.3;
    double width = 0.4;
    double height = 0.2;
    double blurRadius = 20;
    double cornerRadius = 8;
    BlurStyle style = BlurStyle::gaussian;
    bool animateIn = true;
    // True: fractions of the recorded screen picture, so the box follows zoom and tilt.
    bool isContentSpace = false;
    std::vector<BlurKeyframe> keyframes; // ascending time; empty: the rectangle above throughout
    double extraPadding = 0;             // margin around a keyframed rectangle only

    // The rectangle at t seconds from the item's start, as (x, y, width, height).
    QRectF rectAtTime(double t) const;
};

template <>
struct EnumTable<BlurRegionData::BlurStyle> {
    static constexpr std::array<EnumEntry<BlurRegionData::BlurStyle>, 3> entries{{
        {BlurRegionData::BlurStyle::gaussian, "Gaussian"},
        {BlurRegionData::BlurStyle::pixelate, "Pixelate"},
        {BlurRegionData::BlurStyle::solid, "Solid Color"},
    }};
};

// A spotlight: the canvas outside the box is darkened.
struct FocusRegionData {
    double x = 0.25;
    double y = 0.25;
    double width = 0.5;
    double height = 0.5;
    double dimAmount = 0.8;
    double featherRadius = 6;
    double cornerRadius = 16;
    bool animateIn = true;
};

// Annotations have an entrance only.
struct AnnotationData {
    AnnotationShape shape = AnnotationShape::arrow;
    QColor color = systemRedColor();
    double lineWidth = 3;
    double fillOpacity = 0.2;
    double startX = 0.3;
    double startY = 0.3;
    double endX = 0.7;
    double endY = 0.7;
    double cornerRadius = 0;
    QString calloutText;
    OverlayAnimation animationIn = OverlayAnimation::fadeIn;
    double animationDuration = 0.2;
};

struct TransitionData {
    TransitionType type = TransitionType::dissolve;
    double duration = 0;
    int atCutIndex = 0;
};

} // namespace kelvara
