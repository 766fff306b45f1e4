#pragma once

// Start at login through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/kelvara.desktop.

#include "core/Result.h"

#include <QString>

namespace kelvara {

QString loginItemPath();

// Whether an autostart entry is in place (whatever wrote it).
bool loginItemExists();

// Writes the autostart entry (made from the installed desktop entry, replacing any there
// atomically) or removes it.
Status setLoginItemEnabled(bool enabled);

} // namespace kelvara
