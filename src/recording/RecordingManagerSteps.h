#pragma once

// Small steps the parts of the recording controller share (its take, its hand-off, the rest).

#include <QFileInfo>
#include <QString>

#include <functional>
#include <optional>

namespace kelvara::recording_steps {

inline void finish(const std::function<void()>& done)
{
    if (done)
        done();
}

inline std::optional<QString> existingFile(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isSymLink() ? std::optional<QString>(path) : std::nullopt;
}

} // namespace kelvara::recording_steps
