#pragma once

// The gain of an added audio clip at a moment of it, as the export mixes it: the clip's volume,
// ramped up from 0 over its fade-in and down to 0 over its fade-out. Fades of 0.01 s or less are
// none; the fade-in is cut to the clip's length and the fade-out to what the fade-in leaves.

namespace kelvara {

// `offset` is the time since the clip's start, `length` the clip's length, both in seconds.
double audioClipGain(double volume, double fadeIn, double fadeOut, double length, double offset);

} // namespace kelvara
