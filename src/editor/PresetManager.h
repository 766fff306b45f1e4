#pragma once

// The store of the user's editor presets: "UserPresets.json" in the presets folder, read at most
// once per run and rewritten (atomically) after every add and remove. Main thread only.

#include "editor/EditorPreset.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace kelvara {

class PresetManager {
public:
    static PresetManager& shared();

    // The presets folder comes from the application settings unless a test points it elsewhere.
    explicit PresetManager(std::function<QString()> presetsDirectory = {});

    static constexpr const char* legacyDefaultsKey = "com.kelvara.userPresets";
    // What "UserPresets.json" may be; beyond it the file is unreadable and set aside.
    static constexpr JsonLimits fileLimits{std::size_t(16) << 20, 64};

    // Location of "UserPresets.json"; creates the presets folder. The folder setting is read as the
    // projects folder setting is ("~" is the home folder; empty or relative gives the default).
    QString userPresetsFileURL() const;
    // Reads the file; never fails. An unreadable file is set aside (never replacing an earlier
    // set-aside copy) so the next save cannot overwrite it; a file with some bad entries keeps the
    // good ones and is copied aside before it is rewritten. A link or anything but a regular file
    // in its place is never read through and never replaced.
    std::vector<EditorPreset> loadUserPresets();
    const std::vector<EditorPreset>& userPresets();
    void addUserPreset(const EditorPreset& preset);
    void removeUserPreset(const QUuid& id);

    std::optional<std::vector<EditorPreset>> cachedUserPresets;

    // What went wrong last (a file set aside, entries skipped, a failed write); none when all went well.
    const std::optional<QString>& lastProblem() const { return m_lastProblem; }
    // Whether the last add or remove could not be written (`lastProblem` says why).
    bool lastSaveFailed() const { return m_lastSaveFailed; }

private:
    void save();
    QString setAside(const QString& file, bool keepOriginal);

    std::function<QString()> m_presetsDirectory;
    std::optional<QString> m_lastProblem;
    bool m_keepUnreadableFile = false;
    bool m_lastSaveFailed = false;
};

} // namespace kelvara
