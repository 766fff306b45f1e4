#pragma once

// A key the whole X display sends to us while it is held, whichever window has the keyboard: ours
// (the area overlay as it closes, a window with no keys of its own), another program's, or none.
// The recording bar's stop key reaches the take this way. Elsewhere (Wayland) nothing is held and
// the windows' own shortcuts stay the one road. Main thread.

#include <QAbstractNativeEventFilter>
#include <QKeySequence>
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kelvara {

// A key as X names it: the keysym and the modifier mask (Shift 1, Control 4, Mod1 = Alt 8,
// Mod4 = Meta 64). None for a key with no keysym known here or a sequence of more than one key.
struct X11Key {
    std::uint32_t keysym = 0;
    std::uint16_t modifiers = 0;
    friend bool operator==(const X11Key&, const X11Key&) = default;
};
std::optional<X11Key> x11Key(const QKeySequence& sequence);

// The modifier states a held key is grabbed under: Caps Lock and Num Lock on or off change nothing.
std::vector<std::uint16_t> grabbedModifierStates(std::uint16_t modifiers);

class GlobalKey : public QObject, public QAbstractNativeEventFilter {
public:
    GlobalKey(const QKeySequence& sequence, std::function<void()> pressed, QObject* parent = nullptr);
    ~GlobalKey() override;

    // Held or let go; holding fails quietly where there is no X display or another program holds
    // the key already (the windows' shortcuts still work then).
    void setHeld(bool held);
    bool isHeld() const { return !m_keycodes.empty(); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    std::optional<X11Key> m_key;
    std::function<void()> m_pressed;
    std::vector<std::uint8_t> m_keycodes;  // grabbed on the root window
};

} // namespace kelvara
