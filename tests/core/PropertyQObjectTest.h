#pragma once

// A QObject class whose header includes the property header before any Qt header: the meta-object
// compiler reads it as it comes, so a header it cannot read fails the build here.

#include "core/Property.h"

#include <QObject>

namespace kelvara::test {

class PropertyRelay : public QObject {
    Q_OBJECT
public:
    explicit PropertyRelay(Property<int>& source);

signals:
    void valueChanged(int value);

private:
    Connection m_connection;
};

} // namespace kelvara::test
