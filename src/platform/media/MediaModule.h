#pragma once

// FFmpeg and libsndfile, with the codec libraries they bring, are most of what the program would
// map and relocate as it starts, so they live in a module of their own, "kelvara-media", loaded
// when a movie or sound file is first read or written, or ahead of that by these. FFmpeg's filter
// graphs are in "kelvara-filters", loaded when the first graph is made.

#include "core/Result.h"

namespace kelvara {

// Loads the module on the calling thread; an error names "Opening movies" as unavailable.
Status loadMediaModule();

// Starts loading the module on a thread of its own and returns at once, so that the first
// movie read finds it ready. Call it once the window system's plugins are loaded: the loader holds
// one lock while it maps and relocates, and a plugin loaded meanwhile would wait for it.
void preloadMediaInBackground();

} // namespace kelvara
