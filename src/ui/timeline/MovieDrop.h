#pragma once

// Whether a dropped file may become a clip, decided by what the guarded probe found inside it
// and never by its name.

#include "core/Result.h"
#include "platform/media/MovieAsset.h"

#include <QString>

#include <optional>

namespace kelvara::timeline {

// Why the probed file cannot become a clip; nothing when it can: it must open as a movie
// container, hold a video track that is not a still or animated image, and have a usable length.
std::optional<QString> movieRefusal(const Result<MovieInfo>& probe);

} // namespace kelvara::timeline
