#pragma once

// Pointer samples as the recorder takes them, their stored form, and their evaluation at a time.

#include "core/EnumTable.h"
#include "core/JsonCoding.h"
#include "core/Result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelvara {

// The declared order is stored in baked motions as one byte per sample; never reorder.
enum class CursorType : std::uint8_t {
    arrow,
    iBeam,
    pointingHand,
    openHand,
    closedHand,
    crosshair,
    resizeLeftRight,
    resizeUpDown,
    operationNotAllowed,
    zoomIn,
    zoomOut,
    resizeLeft,
    resizeRight,
    resizeUp,
    resizeDown,
    contextualMenu,
    dragCopy,
    dragLink,
    disappearingItem,
    busyButClickable,
    help,
};

inline constexpr int cursorTypeCount = 21;

template <>
struct EnumTable<CursorType> {
    static constexpr std::array<EnumEntry<CursorType>, cursorTypeCount> entries{{
        {CursorType::arrow, "arrow"},
        {CursorType::iBeam, "iBeam"},
        {CursorType::pointingHand, "pointingHand"},
        {CursorType::openHand, "openHand"},
        {CursorType::closedHand, "closedHand"},
        {CursorType::crosshair, "crosshair"},
        {CursorType::resizeLeftRight, "resizeLeftRight"},
        {CursorType::resizeUpDown, "resizeUpDown"},
        {CursorType::operationNotAllowed, "operationNotAllowed"},
        {CursorType::zoomIn, "zoomIn"},
        {CursorType::zoomOut, "zoomOut"},
        {CursorType::resizeLeft, "resizeLeft"},
        {CursorType::resizeRight, "resizeRight"},
        {CursorType::resizeUp, "resizeUp"},
        {CursorType::resizeDown, "resizeDown"},
        {CursorType::contextualMenu, "contextualMenu"},
        {CursorType::dragCopy, "dragCopy"},
        {CursorType::dragLink, "dragLink"},
        {CursorType::disappearingItem, "disappearingItem"},
        {CursorType::busyButClickable, "busyButClickable"},
        {CursorType::help, "help"},
    }};
};

// Position of a shape in the declared order, and back (modulo the number of shapes).
constexpr std::uint8_t cursorTypeIndex(CursorType type) { return static_cast<std::uint8_t>(type); }
constexpr CursorType cursorTypeAtIndex(unsigned index) { return static_cast<CursorType>(index % cursorTypeCount); }

// One pointer sample: source time, position in points of the recorded source (y grows upward).
struct CursorEvent {
    double timestamp = 0;
    double x = 0;
    double y = 0;
    bool isClick = false;
    CursorType cursorType = CursorType::arrow;
    bool isDrag = false;

    Result<Json> toJson() const;
    static Result<CursorEvent> fromJson(const Json& json);
};

// Pointer samples and key presses run on the recording's clock. The trackers stop a little after
// the screen movie ends (its capture drains first), so samples may lie a few seconds past its end;
// a time before its start or farther past its end is no recorded event (a damaged or hostile
// project) and sizes or plays nothing.
inline constexpr double recordedEventTail = 5.0;
bool isRecordedEventTime(double timestamp, double recordingLength);

struct InterpolatedCursor {
    double x = 0;
    double y = 0;
    CursorType cursorType = CursorType::arrow;
};

// Cubic Hermite interpolation between the samples enclosing `t` (not clamped: may overshoot).
// `events` must be sorted by timestamp. Nothing for an empty list.
std::optional<InterpolatedCursor> interpolatedCursorPosition(std::span<const CursorEvent> events, double t);

// Seconds the pointer has rested at `t`: since the last sample at or before `t` that moved it (by
// half a point or more from where it rests) or clicked, counting from the first sample when none
// did. A resting pointer is still sampled many times a second; those samples are no activity.
// Never more than `atMost`, so a long rest costs no more than `atMost` seconds of samples; 0 before
// the first sample, with no samples or at a time that is not a number.
double timeSinceCursorActivity(std::span<const CursorEvent> events, double t, double atMost);

} // namespace kelvara

