#include "editor/PresetManager.h"

#include "model/AppSettings.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/FolderSetting.h"
#include "platform/system/OwnFiles.h"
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
    const Result<QByteArray> bytes = readOwnFile(file, static_cast<std::int64_t>(fileLimits.maxBytes));
    if (!bytes && bytes.error().is(ErrorKind::notFound))
        return {};
    if (!bytes && !bytes.error().is(ErrorKind::tooLarge)) {
        // There but not readable (no access, a link, a folder): it must outlive the next save.
        m_keepUnreadableFile = true;
        m_lastProblem = QStringLiteral("The presets file could not be opened (%1); it is kept as it is.").arg(bytes.error().message);
        return {};
    }

    const Result<Json> json = bytes ? parseJson(std::string_view(bytes->constData(), static_cast<std::size_t>(bytes->size())), fileLimits)
                                    : Result<Json>(bytes.error());
    if (!json || !json->is_array()) {
        const QString reason = json ? QStringLiteral("not a list of presets") : json.error().message;
        const QString aside = setAside(file, false);
        UserDefaults::standard().remove(QString::fromLatin1(legacyDefaultsKey));
        m_lastProblem = aside.isEmpty()
            ? QStringLiteral("The presets file %1 could not be read (%2) and could not be moved aside.").arg(file, reason)
            : QStringLiteral("The presets file could not be read (%1); it was kept as %2.").arg(reason, aside);
        m_keepUnreadableFile = aside.isEmpty();
        return {};
    }

    std::vector<EditorPreset> presets;
    int skipped = 0;
    for (const auto& entry : *json) {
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
    m_lastSaveFailed = true;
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
    if (!written) {
        m_lastProblem = QStringLiteral("The presets could not be saved: %1").arg(written.error().message);
        return;
    }
    m_lastSaveFailed = false;
}

} // namespace kelvara
