#include "model/KeyPressEvent.h"

#include <algorithm>

namespace kelvara {

namespace {

// X keysyms (X11/keysymdef.h); the model does not depend on the X headers.
constexpr std::int64_t XK_BackSpace = 0xff08;
constexpr std::int64_t XK_Tab = 0xff09;
constexpr std::int64_t XK_Return = 0xff0d;
constexpr std::int64_t XK_Escape = 0xff1b;
constexpr std::int64_t XK_Left = 0xff51;
constexpr std::int64_t XK_Up = 0xff52;
constexpr std::int64_t XK_Right = 0xff53;
constexpr std::int64_t XK_Down = 0xff54;
constexpr std::int64_t XK_KP_Enter = 0xff8d;
constexpr std::int64_t XK_KP_Delete = 0xff9f;
constexpr std::int64_t XK_Delete = 0xffff;
constexpr std::int64_t XK_ISO_Left_Tab = 0xfe20;
constexpr std::int64_t XK_space = 0x0020;

} // namespace

KeyPressClass KeyPressClass::fromKeyCode(std::int64_t keyCode)
{
    switch (keyCode) {
    case XK_Return:
    case XK_KP_Enter:
        return enter;
    case XK_space:
        return space;
    case XK_BackSpace:
    case XK_Delete:
    case XK_KP_Delete:
        return backspace;
    case XK_Tab:
    case XK_ISO_Left_Tab:
    case XK_Escape:
    case XK_Left:
    case XK_Right:
    case XK_Up:
    case XK_Down:
        return modifier;
    default:
        return normal;
    }
}

Result<Json> KeyPressEvent::toJson() const
{
    JsonWriter w(QStringLiteral("KeyPressEvent"));
    w.number("timestamp", timestamp).enumeration("keyClass", keyClass);
    return w.finish();
}

Result<KeyPressEvent> KeyPressEvent::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("KeyPressEvent"));
    KeyPressEvent e;
    e.timestamp = r.number("timestamp");
    e.keyClass = r.enumeration<KeyPressClass>("keyClass");
    return r.finish(e);
}

void sortKeyPressEventsByTime(std::vector<KeyPressEvent>& events)
{
    std::stable_sort(events.begin(), events.end(),
                     [](const KeyPressEvent& a, const KeyPressEvent& b) { return a.timestamp < b.timestamp; });
}

} // namespace kelvara
