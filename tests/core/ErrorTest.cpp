#include "core/SystemError.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace kelvara;

TEST(Errors, systemErrorsCarryTheirKindAndTheSystemsReason)
{
    const struct {
        int code;
        ErrorKind kind;
    } cases[] = {
        {ENOENT, ErrorKind::notFound},      {ENOTDIR, ErrorKind::notFound},   {EEXIST, ErrorKind::alreadyExists},
        {EACCES, ErrorKind::permissionDenied}, {EROFS, ErrorKind::permissionDenied}, {ENOSPC, ErrorKind::ioFailed},
        {EDQUOT, ErrorKind::ioFailed},     {ENOMEM, ErrorKind::outOfMemory}, {EINTR, ErrorKind::failed},
    };
    for (const auto& c : cases) {
        const Error error = systemError(c.code, QStringLiteral("Could not write /x"));
        EXPECT_EQ(error.kind, c.kind) << c.code;
        EXPECT_EQ(error.message, QStringLiteral("Could not write /x: ") + qt_error_string(c.code)) << c.code;
    }
    // No errno recorded: no stale reason is made up.
    EXPECT_EQ(systemError(0, QStringLiteral("Could not write /x")), Error(ErrorKind::failed, QStringLiteral("Could not write /x.")));
}
