#pragma once

// The vocabularies of the timeline item payloads; the raw strings are stored and shown.

#include "core/EnumTable.h"

#include <QString>

#include <array>

namespace kelvara {

enum class OverlayPosition {
    topLeft,
    topCenter,
    topRight,
    centerLeft,
    center,
    centerRight,
    bottomLeft,
    bottomCenter,
    bottomRight,
    custom,
};

template <>
struct EnumTable<OverlayPosition> {
    static constexpr std::array<EnumEntry<OverlayPosition>, 10> entries{{
        {OverlayPosition::topLeft, "Top Left"},
        {OverlayPosition::topCenter, "Top Center"},
        {OverlayPosition::topRight, "Top Right"},
        {OverlayPosition::centerLeft, "Center Left"},
        {OverlayPosition::center, "Center"},
        {OverlayPosition::centerRight, "Center Right"},
        {OverlayPosition::bottomLeft, "Bottom Left"},
        {OverlayPosition::bottomCenter, "Bottom Center"},
        {OverlayPosition::bottomRight, "Bottom Right"},
        {OverlayPosition::custom, "Custom"},
    }};
};

// Entrances and exits share the cases.
enum class OverlayAnimation { none, fadeIn, slideUp, slideDown, slideLeft, slideRight, scaleUp, typewriter };

template <>
struct EnumTable<OverlayAnimation> {
    static constexpr std::array<EnumEntry<OverlayAnimation>, 8> entries{{
        {OverlayAnimation::none, "None"},
        {OverlayAnimation::fadeIn, "Fade In"},
        {OverlayAnimation::slideUp, "Slide Up"},
        {OverlayAnimation::slideDown, "Slide Down"},
        {OverlayAnimation::slideLeft, "Slide Left"},
        {OverlayAnimation::slideRight, "Slide Right"},
        {OverlayAnimation::scaleUp, "Scale Up"},
        {OverlayAnimation::typewriter, "Typewriter"},
    }};
};

enum class AnnotationShape { arrow, rectangle, circle, highlight, line, callout };

template <>
struct EnumTable<AnnotationShape> {
    static constexpr std::array<EnumEntry<AnnotationShape>, 6> entries{{
        {AnnotationShape::arrow, "Arrow"},
        {AnnotationShape::rectangle, "Rectangle"},
        {AnnotationShape::circle, "Circle"},
        {AnnotationShape::highlight, "Highlight"},
        {AnnotationShape::line, "Line"},
        {AnnotationShape::callout, "Callout"},
    }};
};

enum class TransitionType { dissolve, fadeBlack, fadeWhite, slideLeft, slideRight, slideUp, slideDown, zoomIn, zoomOut, wipe };

template <>
struct EnumTable<TransitionType> {
    static constexpr std::array<EnumEntry<TransitionType>, 10> entries{{
        {TransitionType::dissolve, "Dissolve"},
        {TransitionType::fadeBlack, "Fade to Black"},
        {TransitionType::fadeWhite, "Fade to White"},
        {TransitionType::slideLeft, "Slide Left"},
        {TransitionType::slideRight, "Slide Right"},
        {TransitionType::slideUp, "Slide Up"},
        {TransitionType::slideDown, "Slide Down"},
        {TransitionType::zoomIn, "Zoom In"},
        {TransitionType::zoomOut, "Zoom Out"},
        {TransitionType::wipe, "Wipe"},
    }};
};

// The symbol the inspector shows for a transition.
QString iconName(TransitionType type);

} // namespace kelvara
