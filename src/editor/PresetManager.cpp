#include "editor/PresetManager.h"

#include "model/AppSettings.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/FolderSetting.h"
#include "platform/system/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kelvara {

namespace {

const QString fileName = QStringLiteral("UserPresets.json");

} // namespace

PresetManager& PresetManager::shared()
{
    static PresetManager manager;
    return manager;
}

PresetManager::PresetManager(std::function<QString()> presetsDirectory)
    : m_presetsDirectory(std::move(presetsDirectory))
{
    if (!m_presetsDirectory)
        m_presetsDirectory = [] { return AppSettings::shared().presetsDirectory(); };
}

QString PresetManager::userPresetsFileURL() const
{
    const QString folder = resolvedFolderSetting(m_presetsDirectory(), AppSettings::defaultPresetsDirectory());
    QDir().mkpath(folder);
    return QDir(folder).filePath(fileName);
}

QString PresetManager::setAside(const QString& file, bool keepOriginal)
{
    // "UserPresets.legacy.json", then "UserPresets.legacy-2.json" and so on: an earlier copy is
    // never replaced, so no version of the user's presets is lost.
    const QFileInfo info(file);
    const QString base = info.completeBaseName();
    QString target = info.dir().filePath(base + QStringLiteral(".legacy.json"));
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = info.dir().filePath(base + QStringLiteral(".legacy-%1.json").arg(n));
    const bool done = keepOriginal ? QFile::copy(file, target) : QFile::rename(file, target);
    return done ? target : QString();
}

std::vector<EditorPreset> PresetManager::loadUserPresets()
{
    m_lastProblem.reset();
    const QString file = userPresetsFileURL();
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) {
        // A file that is there but cannot be opened (no access) must outlive the next save.
        if (QFileInfo::exists(file)) {
            m_keepUnreadableFile = true;
            m_lastProblem = QStringLiteral("The presets file %1 could not be opened; it is kept as it is.").arg(file);
        }
        return {};
    }
    const QByteArray bytes = input.readAll();
    input.close();

    const Json json = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (json.is_discarded() || !json.is_array()) {
        const QString aside = setAside(file, false);
        UserDefaults::standard().remove(QString::fromLatin1(legacyDefaultsKey));
        m_lastProblem = aside.isEmpty()
            ? QStringLiteral("The presets file %1 could not be read and could not be moved aside.").arg(file)
            : QStringLiteral("The presets file could not be read; it was kept as %1.").arg(aside);
        m_keepUnreadableFile = aside.isEmpty();
        return {};
    }

    std::vector<EditorPreset> presets;
    int skipped = 0;
    for (const auto& entry : json) {
        auto preset = EditorPreset::fromJson(entry);
        if (preset)
            presets.push_back(std::move(preset).value());
        else
            ++skipped;
    }
    if (skipped > 0) {
        // The next save drops the bad entries; keep the file as it was beside it first.
        const QString aside = setAside(file, true);
        m_lastProblem = QStringLiteral("%1 preset(s) could not be read and were skipped; the file was kept as %2.")
                            .arg(skipped)
                            .arg(aside.isEmpty() ? file : aside);
    }
    return presets;
}

const std::vector<EditorPreset>& PresetManager::userPresets()
{
    if (!cachedUserPresets)
        cachedUserPresets = loadUserPresets();
    return *cachedUserPresets;
}

void PresetManager::addUserPreset(const EditorPreset& preset)
{
    auto list = userPresets();
    list.push_back(preset);
    cachedUserPresets = std::move(list);
    save();
}

void PresetManager::removeUserPreset(const QUuid& id)
{
    auto list = userPresets();
    std::erase_if(list, [&](const EditorPreset& p) { return p.id == id; });
    cachedUserPresets = std::move(list);
    save();
}

void PresetManager::save()
{
    Json array = Json::array();
    for (const auto& preset : *cachedUserPresets) {
        auto encoded = preset.toJson();
        if (!encoded) {
            m_lastProblem = QStringLiteral("The presets were not saved: %1").arg(encoded.error().message);
            return;
        }
        array.push_back(std::move(encoded).value());
    }
    const QString file = userPresetsFileURL();
    // An unreadable file that could not be moved aside must not be overwritten.
    if (m_keepUnreadableFile && QFileInfo::exists(file)) {
        m_lastProblem = QStringLiteral("The presets were not saved: %1 could not be read and is kept as it is.").arg(file);
        return;
    }
    const auto written = writeFileAtomically(file, QByteArray::fromStdString(array.dump()));
    if (!written)
        m_lastProblem = QStringLiteral("The presets could not be saved: %1").arg(written.error().message);
}

} // namespace kelvara
