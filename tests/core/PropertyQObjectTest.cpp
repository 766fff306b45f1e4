#include "PropertyQObjectTest.h"

#include <vector>

#include <gtest/gtest.h>

namespace kelvara::test {

PropertyRelay::PropertyRelay(Property<int>& source)
{
    m_connection = source.observe([this, &source] { emit valueChanged(source()); });
}

namespace {

TEST(PropertyQObject, AClassWhoseHeaderStartsWithPropertiesRelaysChanges)
{
    Property<int> value{1};
    PropertyRelay relay(value);
    std::vector<int> heard;
    QObject::connect(&relay, &PropertyRelay::valueChanged, [&](int v) { heard.push_back(v); });
    value = 1;
    value = 7;
    EXPECT_EQ(heard, std::vector<int>{7});
}

} // namespace
} // namespace kelvara::test
