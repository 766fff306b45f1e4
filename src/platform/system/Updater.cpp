#include "platform/system/Updater.h"

#include "platform/system/UserDefaults.h"

#include <QString>

namespace kelvara {

namespace {

QString automaticChecksKey()
{
    return QStringLiteral("updater.automaticallyChecksForUpdates");
}

} // namespace

UpdaterController& UpdaterController::shared()
{
    static UpdaterController instance;
    return instance;
}

bool UpdaterController::automaticallyChecksForUpdates() const
{
    return UserDefaults::standard().boolValue(automaticChecksKey());
}

void UpdaterController::setAutomaticallyChecksForUpdates(bool enabled)
{
    UserDefaults::standard().setBool(automaticChecksKey(), enabled);
}

} // namespace kelvara
