// The applet guest program on the interpreter, in a System: the start-up a title runs and the
// shared font read and mapped again through the real supervisor calls.
#include <gtest/gtest.h>

#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/services/guest_program_test_support.hpp"

namespace velmor::core::services {
namespace {

namespace guest = velmor::testing::guest;

TEST(AptProgram, GuestStartsUpAndReadsTheSharedFontWhereverItMapsIt) {
  auto system = System::create(SystemConfig{});
  const auto run = guest_program::run(*system, guest::apt_program_image());
  EXPECT_TRUE(run.exited) << "after " << run.steps << " steps";
  EXPECT_EQ(run.output, "apt checks: 41 of 41 passed\n");
  ASSERT_TRUE(system->service_states.apt.font_mapping);
  EXPECT_FALSE(system->service_states.apt.pending_parameter);
}

}  // namespace
}  // namespace velmor::core::services
