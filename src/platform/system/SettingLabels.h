#pragma once

// The names the user knows the stored settings by, for telling which of them were reset.

#include <QString>
#include <QStringList>

namespace kelvara {

// The label of the setting stored under `key`; empty for a key that is not ours to name.
QString settingLabel(const QString& key);

// "Use autosave, Teleprompter text size and 2 entries Kelvara does not use": each key by its
// label, in the order given, a label once; keys without one, and empty keys (an entry whose name
// could not be read), are counted.
QString settingLabelList(const QStringList& keys);

} // namespace kelvara
