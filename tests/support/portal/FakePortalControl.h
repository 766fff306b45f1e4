#pragma once

// The tests' side of the stand-in portal's control interface (FakeScreenCast.h).

#include "support/portal/FakeScreenCast.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantList>

namespace kelvara::test::fakecast {

// An order to the stand-in portal; a refused one fails the test.
inline QDBusMessage control(const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                       QStringLiteral("/org/freedesktop/portal/desktop"), QString(kControlInterface), method);
    call.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method.toStdString() << ": " << reply.errorMessage().toStdString();
    return reply;
}

} // namespace kelvara::test::fakecast
