#pragma once

// The kinds of timeline item; the raw string is the kind's stored form everywhere.

#include "core/EnumTable.h"

#include <QColor>

#include <array>

namespace kelvara {

enum class TimelineItemType { textOverlay, imageOverlay, videoOverlay, audioClip, blurRegion, focusRegion, annotation, transition };

template <>
struct EnumTable<TimelineItemType> {
    static constexpr std::array<EnumEntry<TimelineItemType>, 8> entries{{
        {TimelineItemType::textOverlay, "Text"},
        {TimelineItemType::imageOverlay, "Image"},
        {TimelineItemType::videoOverlay, "Video"},
        {TimelineItemType::audioClip, "Audio"},
        {TimelineItemType::blurRegion, "Blur"},
        {TimelineItemType::focusRegion, "Focus"},
        {TimelineItemType::annotation, "Annotation"},
        {TimelineItemType::transition, "Transition"},
    }};
};

// The opaque sRGB colour the overlay lanes paint items of this kind in.
QColor trackColor(TimelineItemType type);

} // namespace kelvara
