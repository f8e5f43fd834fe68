// A test run on a server of its own finds that server, not the shared one CTest starts.
#include "testing/display/own_display.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/display/test_display.hpp"

namespace velmor::app {
namespace {

TEST(OwnDisplay, ItsTestUsesItsServer) {
  const velmor::testing::OwnDisplay display("640x480x24", false);
  ASSERT_FALSE(display.display().empty());
  EXPECT_TRUE(display.run_test("OwnDisplay.DISABLED_TheTestDisplayIsTheOwn"));
}

// Run by the test above: its windows would otherwise meet the other tests' on the shared server.
TEST(OwnDisplay, DISABLED_TheTestDisplayIsTheOwn) {
  const std::string own = velmor::testing::own_display_of_this_test();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(velmor::testing::test_display(), own);
  ASSERT_TRUE(velmor::testing::use_test_display());
  EXPECT_EQ(std::string(std::getenv("DISPLAY")), own);
}

}  // namespace
}  // namespace velmor::app
