#include "model/OverlayEnums.h"

namespace kelvara {

QString iconName(TransitionType type)
{
    switch (type) {
    case TransitionType::dissolve:
        return QStringLiteral("sparkles.rectangle.stack");
    case TransitionType::fadeBlack:
        return QStringLiteral("rectangle.fill");
    case TransitionType::fadeWhite:
        return QStringLiteral("rectangle");
    case TransitionType::slideLeft:
        return QStringLiteral("arrow.left.square");
    case TransitionType::slideRight:
        return QStringLiteral("arrow.right.square");
    case TransitionType::slideUp:
        return QStringLiteral("arrow.up.square");
    case TransitionType::slideDown:
        return QStringLiteral("arrow.down.square");
    case TransitionType::zoomIn:
        return QStringLiteral("plus.magnifyingglass");
    case TransitionType::zoomOut:
        return QStringLiteral("minus.magnifyingglass");
    case TransitionType::wipe:
        return QStringLiteral("rectangle.lefthalf.inset.filled.arrow.left");
    }
    return {};
}

} // namespace kelvara
