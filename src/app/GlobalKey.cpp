#include "app/GlobalKey.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace kelvara {

namespace {

constexpr std::uint16_t kShift = XCB_MOD_MASK_SHIFT;
constexpr std::uint16_t kLock = XCB_MOD_MASK_LOCK;
constexpr std::uint16_t kControl = XCB_MOD_MASK_CONTROL;
constexpr std::uint16_t kAlt = XCB_MOD_MASK_1;
constexpr std::uint16_t kNumLock = XCB_MOD_MASK_2;
constexpr std::uint16_t kMeta = XCB_MOD_MASK_4;

std::optional<std::uint32_t> keysymFor(Qt::Key key)
{
    switch (key) {
    case Qt::Key_Return:
        return 0xff0d;
    case Qt::Key_Enter:
        return 0xff8d;
    case Qt::Key_Escape:
        return 0xff1b;
    case Qt::Key_Tab:
        return 0xff09;
    case Qt::Key_Backspace:
        return 0xff08;
    case Qt::Key_Space:
        return 0x20;
    default:
        break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return 0xffbe + std::uint32_t(key - Qt::Key_F1);
    // X names a letter's key by its small letter.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return std::uint32_t(key - Qt::Key_A) + 'a';
    if (key > Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return std::uint32_t(key);
    return std::nullopt;
}

xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootOf(xcb_connection_t* c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// Every key code whose first two symbols include `keysym`.
std::vector<std::uint8_t> keycodesFor(xcb_connection_t* c, std::uint32_t keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    const std::uint8_t first = setup->min_keycode;
    const std::uint8_t count = std::uint8_t(setup->max_keycode - setup->min_keycode + 1);
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr), &std::free);
    std::vector<std::uint8_t> found;
    if (!mapping || mapping->keysyms_per_keycode == 0)
        return found;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int length = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
    const int perKey = mapping->keysyms_per_keycode;
    for (int index = 0; index < count && (index + 1) * perKey <= length; ++index) {
        const int columns = std::min(perKey, 2);
        for (int column = 0; column < columns; ++column) {
            if (symbols[index * perKey + column] == keysym) {
                found.push_back(std::uint8_t(first + index));
                break;
            }
        }
    }
    return found;
}

} // namespace

std::optional<X11Key> x11Key(const QKeySequence& sequence)
{
    if (sequence.count() != 1)
        return std::nullopt;
    const QKeyCombination combination = sequence[0];
    const auto keysym = keysymFor(combination.key());
    if (!keysym)
        return std::nullopt;
    X11Key key{*keysym, 0};
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    if (modifiers.testFlag(Qt::ShiftModifier))
        key.modifiers |= kShift;
    if (modifiers.testFlag(Qt::ControlModifier))
        key.modifiers |= kControl;
    if (modifiers.testFlag(Qt::AltModifier))
        key.modifiers |= kAlt;
    if (modifiers.testFlag(Qt::MetaModifier))
        key.modifiers |= kMeta;
    return key;
}

std::vector<std::uint16_t> grabbedModifierStates(std::uint16_t modifiers)
{
    return {modifiers, std::uint16_t(modifiers | kLock), std::uint16_t(modifiers | kNumLock),
            std::uint16_t(modifiers | kLock | kNumLock)};
}

GlobalKey::GlobalKey(const QKeySequence& sequence, std::function<void()> pressed, QObject* parent)
    : QObject(parent), m_key(x11Key(sequence)), m_pressed(std::move(pressed))
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installNativeEventFilter(this);
}

GlobalKey::~GlobalKey()
{
    setHeld(false);
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void GlobalKey::setHeld(bool held)
{
    if (held == isHeld())
        return;
    xcb_connection_t* c = connection();
    if (!c || !m_key)
        return;
    const xcb_window_t root = rootOf(c);
    if (!held) {
        for (const std::uint8_t keycode : std::exchange(m_keycodes, {}))
            for (const std::uint16_t state : grabbedModifierStates(m_key->modifiers))
                xcb_ungrab_key(c, keycode, root, state);
        xcb_flush(c);
        return;
    }
    // Not owner_events: the press comes to the root window even while one of our windows has the
    // keyboard, so the take hears it once, here.
    std::vector<xcb_void_cookie_t> cookies;
    const std::vector<std::uint8_t> keycodes = keycodesFor(c, m_key->keysym);
    for (const std::uint8_t keycode : keycodes)
        for (const std::uint16_t state : grabbedModifierStates(m_key->modifiers))
            cookies.push_back(xcb_grab_key_checked(c, 0, root, state, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool refused = keycodes.empty();
    for (const xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            refused = true;
            std::free(error);
        }
    }
    m_keycodes = keycodes;
    // Another program holds the key: ours is let go whole, and the windows' shortcuts answer.
    if (refused)
        setHeld(false);
}

bool GlobalKey::nativeEventFilter(const QByteArray& type, void* message, qintptr*)
{
    if (!isHeld() || type != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t kind = event->response_type & 0x7f;
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE)
        return false;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (key->event != key->root)
        return false;
    if (std::find(m_keycodes.begin(), m_keycodes.end(), key->detail) == m_keycodes.end())
        return false;
    if ((key->state & (kShift | kControl | kAlt | kMeta)) != m_key->modifiers)
        return false;
    if (kind == XCB_KEY_PRESS && m_pressed) {
        // Out of the event's handling: what the press starts may show windows and run loops.
        QMetaObject::invokeMethod(this, [this] {
            if (m_pressed)
                m_pressed();
        }, Qt::QueuedConnection);
    }
    return true;
}

} // namespace kelvara
