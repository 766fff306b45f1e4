#include "capture/CursorShapes.h"

#include <array>
#include <utility>

namespace kelvara {

namespace {

constexpr auto cursorNames = std::to_array<std::pair<const char*, CursorType>>({
    {"left_ptr", CursorType::arrow},
    {"default", CursorType::arrow},
    {"arrow", CursorType::arrow},
    {"top_left_arrow", CursorType::arrow},
    {"left_arrow", CursorType::arrow},
    {"xterm", CursorType::iBeam},
    {"text", CursorType::iBeam},
    {"ibeam", CursorType::iBeam},
    {"vertical-text", CursorType::iBeam},
    {"hand2", CursorType::pointingHand},
    {"hand1", CursorType::pointingHand},
    {"hand", CursorType::pointingHand},
    {"pointer", CursorType::pointingHand},
    {"pointing_hand", CursorType::pointingHand},
    {"grab", CursorType::openHand},
    {"openhand", CursorType::openHand},
    {"grabbing", CursorType::closedHand},
    {"closedhand", CursorType::closedHand},
    {"dnd-move", CursorType::closedHand},
    {"move", CursorType::closedHand},
    {"fleur", CursorType::closedHand},
    {"all-scroll", CursorType::closedHand},
    {"crosshair", CursorType::crosshair},
    {"cross", CursorType::crosshair},
    {"tcross", CursorType::crosshair},
    {"cross_reverse", CursorType::crosshair},
    {"diamond_cross", CursorType::crosshair},
    {"cell", CursorType::crosshair},
    {"plus", CursorType::crosshair},
    {"sb_h_double_arrow", CursorType::resizeLeftRight},
    {"h_double_arrow", CursorType::resizeLeftRight},
    {"ew-resize", CursorType::resizeLeftRight},
    {"col-resize", CursorType::resizeLeftRight},
    {"size_hor", CursorType::resizeLeftRight},
    {"split_h", CursorType::resizeLeftRight},
    {"sb_v_double_arrow", CursorType::resizeUpDown},
    {"v_double_arrow", CursorType::resizeUpDown},
    {"double_arrow", CursorType::resizeUpDown},
    {"ns-resize", CursorType::resizeUpDown},
    {"row-resize", CursorType::resizeUpDown},
    {"size_ver", CursorType::resizeUpDown},
    {"split_v", CursorType::resizeUpDown},
    {"not-allowed", CursorType::operationNotAllowed},
    {"crossed_circle", CursorType::operationNotAllowed},
    {"forbidden", CursorType::operationNotAllowed},
    {"no-drop", CursorType::operationNotAllowed},
    {"dnd-no-drop", CursorType::operationNotAllowed},
    {"left_side", CursorType::resizeLeft},
    {"w-resize", CursorType::resizeLeft},
    {"right_side", CursorType::resizeRight},
    {"e-resize", CursorType::resizeRight},
    {"top_side", CursorType::resizeUp},
    {"n-resize", CursorType::resizeUp},
    {"bottom_side", CursorType::resizeDown},
    {"s-resize", CursorType::resizeDown},
    {"context-menu", CursorType::contextualMenu},
    {"copy", CursorType::dragCopy},
    {"dnd-copy", CursorType::dragCopy},
    {"alias", CursorType::dragLink},
    {"link", CursorType::dragLink},
    {"dnd-link", CursorType::dragLink},
    {"pirate", CursorType::disappearingItem},
});

} // namespace

CursorType cursorTypeForName(QByteArrayView name)
{
    if (name.isEmpty())
        return CursorType::arrow;
    for (const auto& [known, type] : cursorNames)
        if (name == QByteArrayView(known))
            return type;
    return CursorType::arrow;
}

} // namespace kelvara
