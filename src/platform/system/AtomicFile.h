#pragma once

// Whole-file writes that never leave a half-written file in place of the old one: the bytes go
// to a partial file beside the target (PartialFile.h), which replaces the target only when every
// byte is written. A link at the target is replaced, never written through.

#include "core/Result.h"
#include "platform/system/PartialFile.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace kelvara {

constexpr QFileDevice::Permissions kOwnerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kUserFilePermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// Creates the parent folder when missing. On failure the target is left as it was.
Status writeFileAtomically(const QString& path, const QByteArray& bytes,
                           QFileDevice::Permissions permissions = kUserFilePermissions,
                           Durability durability = Durability::onDisk);

} // namespace kelvara
