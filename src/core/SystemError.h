#pragma once

// Errors from system calls: the kind an errno value stands for, and a message that keeps the
// system's own reason.

#include "core/Result.h"

#include <QString>

namespace kelvara {

ErrorKind errorKindOfErrno(int errnoValue);

// "<what>: <the system's reason>", of the kind `errnoValue` stands for ("<what>." for 0).
Error systemError(int errnoValue, const QString& what);
// The system's reason alone, for a caller that words the message itself.
Error systemError(int errnoValue);

} // namespace kelvara
