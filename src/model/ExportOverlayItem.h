#pragma once

// One timeline overlay as the export renderer draws it: kind, span and visibility, and for its kind
// only the payload values, with colours as components and enumerations as raw strings.

#include "model/TimelineItemPayloads.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace kelvara {

struct ExportOverlayItem {
    QString type; // a TimelineItemType raw value
    double startTime = 0;
    double duration = 0;
    bool isVisible = true;

    // Text
    std::optional<QString> text;
    std::optional<double> fontSize;
    std::optional<QString> fontWeight;
    std::optional<double> textColorR;
    std::optional<double> textColorG;
    std::optional<double> textColorB;
    std::optional<double> textColorA;
    std::optional<double> textBgColorR;
    std::optional<double> textBgColorG;
    std::optional<double> textBgColorB;
    std::optional<double> textBgOpacity;
    std::optional<double> textBgCornerRadius;
    std::optional<double> textPositionX; // fraction of the canvas width
    std::optional<double> textPositionY; // fraction of the canvas height
    std::optional<bool> textShadow;
    std::optional<bool> textOutline;
    std::optional<double> textOutlineWidth;
    std::optional<double> textOutlineColorR;
    std::optional<double> textOutlineColorG;
    std::optional<double> textOutlineColorB;
    std::optional<int> textAlignment; // of the lines: 0 left, 1 centre, 2 right

    // Text, image and annotation (no exit for annotations)
    std::optional<QString> animationInType;
    std::optional<QString> animationOutType;
    std::optional<double> animationDuration;

    // Image
    std::optional<QUrl> imageURL;
    std::optional<double> imagePositionX;
    std::optional<double> imagePositionY;
    std::optional<double> imageSize;
    std::optional<double> imageOpacity;
    std::optional<double> imageCornerRadius;
    std::optional<bool> imageShadow;

    // Video: the movie plays from its start at the item's start; drawn like an image
    std::optional<QUrl> videoURL;
    std::optional<double> videoPositionX;
    std::optional<double> videoPositionY;
    std::optional<double> videoSize;
    std::optional<double> videoOpacity;
    std::optional<double> videoCornerRadius;
    std::optional<bool> videoShadow;

    // Annotation
    std::optional<QString> annotationShape;
    std::optional<double> annotationColorR;
    std::optional<double> annotationColorG;
    std::optional<double> annotationColorB;
    std::optional<double> annotationLineWidth;
    std::optional<double> annotationFillOpacity;
    std::optional<double> annotationStartX;
    std::optional<double> annotationStartY;
    std::optional<double> annotationEndX;
    std::optional<double> annotationEndY;
    std::optional<double> annotationCornerRadius;
    std::optional<QString> annotationCalloutText;

    // Blur
    std::optional<double> blurX;
    std::optional<double> blurY;
    std::optional<double> blurWidth;
    std::optional<double> blurHeight;
    std::optional<double> blurRadius;
    std::optional<double> blurCornerRadius;
    std::optional<QString> blurStyle;
    std::optional<bool> blurIsContentSpace;
    std::optional<std::vector<BlurKeyframe>> blurKeyframes;
    std::optional<double> blurExtraPadding;

    // Focus
    std::optional<double> focusX;
    std::optional<double> focusY;
    std::optional<double> focusWidth;
    std::optional<double> focusHeight;
    std::optional<double> focusCornerRadius;
    std::optional<double> focusDimAmount;
    std::optional<double> focusFeatherRadius;

    // Transition
    std::optional<QString> transitionType;
    std::optional<int> transitionAtCutIndex;
};

} // namespace kelvara
