#pragma once

// Errors the media library and its module both give.

#include "core/Result.h"

#include <QString>

#include <optional>

namespace kelvara::media {

// The error for a file that ends before its own index says: a partial copy or download.
// `dataEnd` is how far its data reaches in seconds, when known.
Error cutOffError(const QString& path, std::optional<double> dataEnd);

} // namespace kelvara::media
