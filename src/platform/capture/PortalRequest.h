#pragma once

// One request to the desktop portal (org.freedesktop.portal.Desktop on the session bus): the call
// gives back the path of a Request object at once, and the answer follows as that object's
// Response signal, which is subscribed to before the call so that it cannot be missed.
//
// Blocking: waits for the answer (a dialog of the portal may wait for the user), so never on the
// main thread.

#include "core/Result.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace kelvara {

struct PortalAnswer {
    std::uint32_t code = 2;  // 0 done, 1 cancelled by the user, 2 ended otherwise
    QVariantMap results;
};

// A token for a request's or a session's handle.
QString newPortalToken();

// Calls `method` of `interface` with `arguments`, whose last is the options map (given the
// handle token here), and waits up to `timeout` for the answer; a request left unanswered is
// closed, so no dialog of it waits on, unless `closedWithSession`: the caller then closes the
// session it belongs to, which ends it (GNOME's back-end crashes when a request whose dialog is
// open is closed and then its session too). `describe` turns why the portal could not be asked
// into the caller's message. Once `abandoned` (when given) is set, the wait ends within a tenth
// of a second with a cancelled result.
Result<PortalAnswer> callPortalRequest(const QString& interface, const QString& method, QVariantList arguments,
                                       std::chrono::milliseconds timeout, const std::function<QString(const QString&)>& describe,
                                       const std::atomic<bool>* abandoned = nullptr, bool closedWithSession = false);

} // namespace kelvara
