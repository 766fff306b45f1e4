#pragma once

// The look of the last edited recording, kept in the user defaults under
// "settings.lastProjectSettings" so that the next editor model can start with it.

#include <QColor>
#include <QString>
#include <QVariant>

#include <optional>

namespace kelvara {

class EditorState;

inline const QString kLastProjectSettingsKey = QStringLiteral("settings.lastProjectSettings");

// Replaces the stored record with the model's look (38 keys, "systemWallpaperPath" as the 39th
// when a system wallpaper is chosen). A number that is not finite is left out rather than making
// the whole record unwritable.
void saveLastProjectSettings(const EditorState& state);

// Assigns every stored key of the right kind through the model's setters; the rest keep their
// values. No record, or one that is not a dictionary, leaves the model untouched.
void applyLastProjectSettings(EditorState& state);

// An sRGB colour from an array of exactly four numbers; none for anything else.
std::optional<QColor> colorFromStoredComponents(const std::optional<QVariant>& value);

} // namespace kelvara
