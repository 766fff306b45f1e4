#pragma once

// The stored form of one overlay item and its eight payloads. Kind and payloads are independent:
// an item record may carry any number of payloads.

#include "core/JsonCoding.h"
#include "core/Result.h"
#include "model/CodableColor.h"
#include "model/TimelineItemPayloads.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvara {

struct TextOverlaySnap {
    QString text;
    double fontSize = 0;
    QString fontWeight;
    CodableColor textColor;
    std::optional<CodableColor> backgroundColor;
    double backgroundOpacity = 0;
    double backgroundCornerRadius = 0;
    QString position;
    double customX = 0;
    double customY = 0;
    std::int64_t alignment = 0;
    QString animationIn;
    QString animationOut;
    double animationDuration = 0;
    bool shadowEnabled = false;
    bool outlineEnabled = false;
    CodableColor outlineColor;
    double outlineWidth = 0;

    Result<Json> toJson() const;
    static Result<TextOverlaySnap> fromJson(const Json& json);
};

struct ImageOverlaySnap {
    QString urlPath;
    QString position;
    double customX = 0;
    double customY = 0;
    double size = 0;
    double opacity = 0;
    double cornerRadius = 0;
    bool shadowEnabled = false;
    QString animationIn;
    QString animationOut;
    double animationDuration = 0;

    Result<Json> toJson() const;
    static Result<ImageOverlaySnap> fromJson(const Json& json);
};

struct VideoOverlaySnap {
    QString urlPath;
    QString position;
    double customX = 0;
    double customY = 0;
    double size = 0;
    double opacity = 0;
    double cornerRadius = 0;
    bool shadowEnabled = false;
    double volume = 0;
    bool isMuted = false;

    Result<Json> toJson() const;
    static Result<VideoOverlaySnap> fromJson(const Json& json);
};

struct AudioClipSnap {
    QString urlPath;
    QString name;
    double volume = 0;
    bool isMuted = false;
    double fadeInDuration = 0;
    double fadeOutDuration = 0;
    double fileDuration = 0;
    std::optional<double> trimStart;

    Result<Json> toJson() const;
    static Result<AudioClipSnap> fromJson(const Json& json);
};

struct BlurRegionSnap {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double blurRadius = 0;
    double cornerRadius = 0;
    QString style;
    bool animateIn = false;
    std::optional<bool> isContentSpace;
    std::optional<std::vector<BlurKeyframe>> keyframes;
    std::optional<double> extraPadding;

    Result<Json> toJson() const;
    static Result<BlurRegionSnap> fromJson(const Json& json);
};

struct FocusRegionSnap {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double dimAmount = 0;
    double featherRadius = 0;
    double cornerRadius = 0;
    bool animateIn = false;

    Result<Json> toJson() const;
    static Result<FocusRegionSnap> fromJson(const Json& json);
};

struct AnnotationSnap {
    QString shape;
    CodableColor color;
    double lineWidth = 0;
    double fillOpacity = 0;
    double startX = 0;
    double startY = 0;
    double endX = 0;
    double endY = 0;
    double cornerRadius = 0;
    QString calloutText;
    QString animationIn;
    double animationDuration = 0;

    Result<Json> toJson() const;
    static Result<AnnotationSnap> fromJson(const Json& json);
};

struct TransitionSnap {
    QString type;
    double duration = 0;
    std::int64_t atCutIndex = 0;

    Result<Json> toJson() const;
    static Result<TransitionSnap> fromJson(const Json& json);
};

struct TimelineItemSnap {
    QUuid id;
    QString type;
    double startTime = 0;
    double duration = 0;
    std::int64_t trackIndex = 0;
    bool isLocked = false;
    bool isVisible = true;
    QString label;
    std::optional<TextOverlaySnap> text;
    std::optional<ImageOverlaySnap> image;
    std::optional<VideoOverlaySnap> video;
    std::optional<AudioClipSnap> audio;
    std::optional<BlurRegionSnap> blur;
    std::optional<FocusRegionSnap> focus;
    std::optional<AnnotationSnap> annotation;
    std::optional<TransitionSnap> transition;

    Result<Json> toJson() const;
    static Result<TimelineItemSnap> fromJson(const Json& json);
};

} // namespace kelvara
