#pragma once

// FFmpeg and libsndfile are bound on their first call, so the program starts without loading them
// and the ninety libraries under them (cmake/LazyLibraries.cmake).

namespace kelvara {

// Loads them now, on the calling thread, so that the first real use does not wait for them.
void loadMediaLibraries();

} // namespace kelvara
