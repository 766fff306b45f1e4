#pragma once

// Inside scripts/with-wayland-session.sh; without its packages the tests skip, except in CI.

#include <QtGlobal>

#include <gtest/gtest.h>

#include <string>

#define KELVARA_REQUIRE_WAYLAND_SESSION()                                                                    \
    do {                                                                                                     \
        if (qEnvironmentVariableIsEmpty("KELVARA_TEST_WAYLAND")) {                                          \
            const QString missing = qEnvironmentVariable("KELVARA_TEST_WAYLAND_MISSING");                   \
            if (!qEnvironmentVariableIsEmpty("CI"))                                                          \
                FAIL() << "CI must run the Wayland session; missing: " << missing.toStdString();           \
            GTEST_SKIP() << (missing.isEmpty() ? std::string("not in the test Wayland session (run through "  \
                                                             "scripts/with-wayland-session.sh)")             \
                                               : "the test Wayland session needs " + missing.toStdString()); \
        }                                                                                                    \
    } while (false)
