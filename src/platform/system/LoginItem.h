#pragma once

// Start at login through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/kelvara.desktop.

#include "core/Result.h"

#include <QString>

namespace kelvara {

QString loginItemPath();

// Writes the autostart entry (replacing it atomically) or removes it.
Status setLoginItemEnabled(bool enabled);

} // namespace kelvara
