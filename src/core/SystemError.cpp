#include "core/SystemError.h"

#include <cerrno>

namespace kelvara {

ErrorKind errorKindOfErrno(int errnoValue)
{
    switch (errnoValue) {
    case ENOENT:
    case ENOTDIR:
        return ErrorKind::notFound;
    case EEXIST:
        return ErrorKind::alreadyExists;
    case EACCES:
    case EPERM:
    case EROFS:
        return ErrorKind::permissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case EFBIG:
        return ErrorKind::ioFailed;
    case ENOMEM:
        return ErrorKind::outOfMemory;
    case ENAMETOOLONG:
    case EINVAL:
    case EISDIR:
    case ELOOP:
        return ErrorKind::invalidArgument;
    case EOPNOTSUPP:
        return ErrorKind::unsupported;
    case ECANCELED:
        return ErrorKind::cancelled;
    default:
        return ErrorKind::failed;
    }
}

Error systemError(int errnoValue, const QString& what)
{
    if (errnoValue == 0)
        return Error(ErrorKind::failed, what + u'.');
    return Error(errorKindOfErrno(errnoValue), what + QStringLiteral(": ") + qt_error_string(errnoValue));
}

Error systemError(int errnoValue)
{
    return Error(errorKindOfErrno(errnoValue), qt_error_string(errnoValue));
}

} // namespace kelvara
