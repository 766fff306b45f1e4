#pragma once

// Start at login through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/kelvara.desktop.

#include "core/Result.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kelvara {

QString loginItemPath();

// `argument` as one argument of a desktop entry's Exec key: quoted where it holds a reserved
// character, with its escapes, `%` doubled, and escaped as the key's string value. Nothing for
// one that holds a line break or another control character.
std::optional<QByteArray> desktopExecArgument(const QString& argument);

// Whether an autostart entry is in place (whatever wrote it).
bool loginItemExists();

// Writes the autostart entry (made from the installed desktop entry, replacing any there
// atomically) or removes it. The entry starts the installed program by its name when that name
// finds the program running now, else the running program's own file.
Status setLoginItemEnabled(bool enabled);

} // namespace kelvara
