#pragma once

// The built-in sound effects: ids, names and resource files, in the order the Sounds panel shows
// them. Plain data, so the build's sound generator reads the same list as the catalogue.

#include <array>

namespace kelvara::sfx {

struct PresetEntry {
    const char* id;
    const char* displayName;
    const char* filename;
};

struct KitEntry {
    const char* id;
    const char* displayName;
    const char* normalFile;
    const char* spaceFile;
    const char* enterFile;
    const char* backspaceFile;
};

// The resource folder that holds the files.
inline constexpr const char* resourceFolder = "Sounds";

inline constexpr std::array<PresetEntry, 10> clickPresets{{
    {"softTap", "Soft Tap", "click_soft.wav"},
    {"mechanical", "Mechanical", "click_mechanical.wav"},
    {"bubble", "Bubble Pop", "click_bubble.wav"},
    {"keyboard", "Keyboard", "click_keyboard.wav"},
    {"tactile", "Tactile", "click_tactile.wav"},
    {"snappy", "Snappy", "click_snappy.wav"},
    {"thump", "Thump", "click_thump.wav"},
    {"chirp", "Chirp", "click_chirp.wav"},
    {"plop", "Plop", "click_plop.wav"},
    {"snick", "Snick", "click_snick.wav"},
}};

inline constexpr std::array<PresetEntry, 7> zoomPresets{{
    {"zoomWhoosh", "Whoosh", "zoom_whoosh.wav"},
    {"zoomSwoosh", "Swoosh", "zoom_swoosh.wav"},
    {"zoomAir", "Air", "zoom_air.wav"},
    {"zoomGust", "Gust", "zoom_gust.wav"},
    {"zoomGentle", "Gentle", "zoom_gentle.wav"},
    {"zoomSwirl", "Swirl", "zoom_swirl.wav"},
    {"zoomReverse", "Reverse", "zoom_reverse.wav"},
}};

inline constexpr std::array<KitEntry, 3> keyboardKits{{
    {"cherrybrown", "Soft Tactile", "kbd_cherrybrown_normal.wav", "kbd_cherrybrown_space.wav", "kbd_cherrybrown_enter.wav",
     "kbd_cherrybrown_backspace.wav"},
    {"holypanda", "Deep Tactile", "kbd_holypanda_normal.wav", "kbd_holypanda_space.wav", "kbd_holypanda_enter.wav",
     "kbd_holypanda_backspace.wav"},
    {"typewriter", "Typewriter", "kbd_typewriter_normal.wav", "kbd_typewriter_space.wav", "kbd_typewriter_enter.wav",
     "kbd_typewriter_backspace.wav"},
}};

} // namespace kelvara::sfx
