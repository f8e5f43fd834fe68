// The converter guest program on the interpreter, in a System: parameters, planes and output
// in the title's own memory, the start command and the wait on the end event, through the
// real supervisor calls.
#include <gtest/gtest.h>

#include <string>

#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/services/guest_program_test_support.hpp"

namespace velmor::core::services {
namespace {

TEST(Y2rProgram, ATitleConvertsAPictureAndWaitsForTheEnd) {
  auto system = System::create(SystemConfig{});
  const auto run = guest_program::run(*system, velmor::testing::guest::y2r_program_image());
  EXPECT_TRUE(run.exited) << "after " << run.steps << " steps";
  EXPECT_EQ(run.output, "y2r checks: 71 of 71 passed\n");
  // The wait took the one-shot event's signal.
  const auto& event = system->service_states.y2r.end_event;
  ASSERT_TRUE(event.has_value());
  EXPECT_FALSE(system->kernel->objects.as<kernel::Event>(*event)->signalled);
}

}  // namespace
}  // namespace velmor::core::services
