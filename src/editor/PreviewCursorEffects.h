#pragma once

// Time curves of the pointer effects the preview and the export share: the click ripple, the
// press effect and the automatic hiding of a resting pointer.

#include "model/CursorEvent.h"

#include <span>

namespace kelvara {

inline constexpr double clickRippleDuration = 0.4;
inline constexpr double pressDownDuration = 0.12;
inline constexpr double pressUpDuration = 0.22;
inline constexpr double pressSmallestScale = 0.85;
inline constexpr double cursorIdleBeforeHiding = 1.5;
inline constexpr double cursorHideFadeDuration = 0.25;

// Ripple progress for a click `age` seconds old: 0 to 1 over 0.4 s, then held at 1.
double clickRippleProgress(double age);

// Pointer scale `age` seconds after a press: down to 0.85 in 0.12 s, back to 1 in 0.22 s.
double pressEffectScale(double age);

// Pointer opacity after `idle` seconds at rest: 1 up to 1.5 s, then a 0.25 s fade.
double autoHideOpacityForIdleTime(double idle);

// The opacity of an automatically hidden pointer at recording time `t`: the fade above after the
// pointer's last movement or click (`timeSinceCursorActivity`). The preview and the export both ask here.
double autoHideCursorOpacityAt(std::span<const CursorEvent> events, double t);

// The latest click at or before t and no older than `window` (both ends included), scanning back
// from t; nothing when there is none or when t or the window is not a number. `events` in time order.
const CursorEvent* lastClickWithin(std::span<const CursorEvent> events, double t, double window);

} // namespace kelvara
