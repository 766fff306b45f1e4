#include "platform/system/TemporaryFolder.h"
#include "support/TempHome.h"
#include <gtest/gtest.h>
using namespace kelvara;
class TemporaryFolderTest : public test::TempHomeTest {};
TEST_F(TemporaryFolderTest, placeholderCreates) { ASSERT_TRUE(privateTemporaryDirectory().hasValue()); }
