#include "playback/sfx/SoundEffectCatalogue.h"

#include "playback/sfx/SoundEffectFiles.h"

#include <QFileInfo>
#include <QHash>

#include <mutex>

// The sound resources live in this static library; naming their initialiser links them in.
static void registerSoundResources()
{
    Q_INIT_RESOURCE(sounds);
}

namespace kelvara {

namespace {

template <std::size_t N>
std::vector<SoundPreset> presetList(const std::array<sfx::PresetEntry, N>& entries)
{
    std::vector<SoundPreset> list;
    for (const auto& e : entries)
        list.push_back({QString::fromUtf8(e.id), QString::fromUtf8(e.displayName), QString::fromUtf8(e.filename)});
    return list;
}

std::size_t combine(std::size_t seed, const QString& value)
{
    return seed ^ (qHash(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

} // namespace

const std::vector<SoundPreset>& SoundPreset::presets(SfxCategory category)
{
    static const std::vector<SoundPreset> clicks = presetList(sfx::clickPresets);
    static const std::vector<SoundPreset> zooms = presetList(sfx::zoomPresets);
    static const std::vector<SoundPreset> none;
    switch (category) {
    case SfxCategory::click:
        return clicks;
    case SfxCategory::zoom:
        return zooms;
    case SfxCategory::keyboard:
        break;
    }
    return none;
}

SoundPreset SoundPreset::lookup(const QString& id, SfxCategory category)
{
    const auto& list = presets(category);
    for (const auto& preset : list)
        if (preset.id == id)
            return preset;
    if (!list.empty())
        return list.front();
    return presets(SfxCategory::click).front();
}

const std::vector<KeyboardSoundKit>& KeyboardSoundKit::allKits()
{
    static const std::vector<KeyboardSoundKit> kits = [] {
        std::vector<KeyboardSoundKit> list;
        for (const auto& e : sfx::keyboardKits)
            list.push_back({QString::fromUtf8(e.id), QString::fromUtf8(e.displayName), QString::fromUtf8(e.normalFile),
                            QString::fromUtf8(e.spaceFile), QString::fromUtf8(e.enterFile), QString::fromUtf8(e.backspaceFile)});
        return list;
    }();
    return kits;
}

KeyboardSoundKit KeyboardSoundKit::lookup(const QString& id)
{
    for (const auto& kit : allKits())
        if (kit.id == id)
            return kit;
    return allKits().front();
}

std::optional<KeyboardSoundURLs> KeyboardSoundKit::soundURLs(const QString& kitId, const QString& resourceRoot)
{
    const KeyboardSoundKit kit = lookup(kitId);
    const std::pair<KeyPressClass::Value, const QString*> files[] = {
        {KeyPressClass::normal, &kit.normalFile},
        {KeyPressClass::space, &kit.spaceFile},
        {KeyPressClass::enter, &kit.enterFile},
        {KeyPressClass::backspace, &kit.backspaceFile},
    };
    KeyboardSoundURLs urls;
    for (const auto& [keyClass, file] : files) {
        auto url = soundResourceURL(*file, resourceRoot);
        if (!url)
            return std::nullopt;
        urls[keyClass] = *url;
    }
    urls[KeyPressClass::modifier] = urls[KeyPressClass::normal];
    return urls;
}

std::optional<KeyboardSoundURLs> KeyboardSoundKit::soundURLs(const QString& kitId)
{
    return soundURLs(kitId, defaultSoundResourceRoot());
}

QString defaultSoundResourceRoot()
{
    static std::once_flag registered;
    std::call_once(registered, registerSoundResources);
    return QStringLiteral(":");
}

std::optional<QUrl> soundResourceURL(const QString& fileName, const QString& resourceRoot)
{
    if (fileName.isEmpty() || fileName.contains(u'/'))
        return std::nullopt;
    const bool resources = resourceRoot.startsWith(u':');
    for (const QString& candidate : {resourceRoot + u'/' + QLatin1String(sfx::resourceFolder) + u'/' + fileName,
                                     resourceRoot + u'/' + fileName}) {
        const QFileInfo info(candidate);
        if (!info.isFile())
            continue;
        if (resources)
            return QUrl(QStringLiteral("qrc") + candidate);
        return QUrl::fromLocalFile(info.absoluteFilePath());
    }
    return std::nullopt;
}

std::optional<QUrl> soundResourceURL(const QString& fileName)
{
    return soundResourceURL(fileName, defaultSoundResourceRoot());
}

QString soundFilePath(const QUrl& url)
{
    if (url.scheme() == QLatin1String("qrc"))
        return u':' + url.path();
    return url.toLocalFile();
}

} // namespace kelvara

std::size_t std::hash<kelvara::SoundPreset>::operator()(const kelvara::SoundPreset& preset) const noexcept
{
    std::size_t h = 0;
    for (const QString* field : {&preset.id, &preset.displayName, &preset.filename})
        h = kelvara::combine(h, *field);
    return h;
}

std::size_t std::hash<kelvara::KeyboardSoundKit>::operator()(const kelvara::KeyboardSoundKit& kit) const noexcept
{
    std::size_t h = 0;
    for (const QString* field : {&kit.id, &kit.displayName, &kit.normalFile, &kit.spaceFile, &kit.enterFile, &kit.backspaceFile})
        h = kelvara::combine(h, *field);
    return h;
}
