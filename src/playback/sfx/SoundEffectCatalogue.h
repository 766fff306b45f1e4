#pragma once

// The built-in sound effects: click and zoom presets, keyboard kits with one sound per class of
// key press, and where their files lie among the application's resources. Lookups never fail: an
// unknown id gives the list's first entry.

#include "model/KeyPressEvent.h"

#include <QString>
#include <QUrl>

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

namespace kelvara {

enum class SfxCategory {
    click,
    keyboard,
    zoom,
};

struct SoundPreset {
    QString id;
    QString displayName;
    QString filename;

    bool operator==(const SoundPreset&) const = default;

    // The presets of a category in the Sounds panel's order; none for `keyboard`.
    static const std::vector<SoundPreset>& presets(SfxCategory category);
    // The preset with `id` (exact), else the category's first; "softTap" for `keyboard`.
    static SoundPreset lookup(const QString& id, SfxCategory category);
};

// The sound file of each class of key press.
using KeyboardSoundURLs = std::map<KeyPressClass::Value, QUrl>;

struct KeyboardSoundKit {
    QString id;
    QString displayName;
    QString normalFile;
    QString spaceFile;
    QString enterFile;
    QString backspaceFile;

    bool operator==(const KeyboardSoundKit&) const = default;

    static const std::vector<KeyboardSoundKit>& allKits();
    // The kit with `id` (exact), else "cherrybrown".
    static KeyboardSoundKit lookup(const QString& id);
    // One URL per class, `modifier` sharing `normal`'s; nothing when any of the four files is missing.
    static std::optional<KeyboardSoundURLs> soundURLs(const QString& kitId, const QString& resourceRoot);
    static std::optional<KeyboardSoundURLs> soundURLs(const QString& kitId);
};

// Where the sound files are looked up: the Qt resources compiled into the application (":"), or a
// folder of files laid out the same way.
QString defaultSoundResourceRoot();

// "<root>/Sounds/<name>", else "<root>/<name>", as a URL ("qrc:" for resources); nothing when
// neither exists. The file is not opened.
std::optional<QUrl> soundResourceURL(const QString& fileName, const QString& resourceRoot);
std::optional<QUrl> soundResourceURL(const QString& fileName);

// The path Qt's file classes open for a sound URL (":/…" for a resource, a local path for a file).
QString soundFilePath(const QUrl& url);

} // namespace kelvara

template <>
struct std::hash<kelvara::SoundPreset> {
    std::size_t operator()(const kelvara::SoundPreset& preset) const noexcept;
};

template <>
struct std::hash<kelvara::KeyboardSoundKit> {
    std::size_t operator()(const kelvara::KeyboardSoundKit& kit) const noexcept;
};
