#include "core/Property.h"
#include <gtest/gtest.h>
TEST(Property, placeholder) { kelvara::Property<int> p(1); EXPECT_EQ(p.get(), 1); }
