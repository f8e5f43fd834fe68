// The services guest program on the interpreter, in a System: configuration, fatal-error,
// background-task and random-number requests through the real supervisor calls.
#include <gtest/gtest.h>

#include <string>

#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/services/guest_program_test_support.hpp"

namespace velmor::core::services {
namespace {

namespace guest = velmor::testing::guest;

TEST(ServicesProgram, GuestUsesTheSmallSystemServices) {
  auto system = System::create(SystemConfig{});
  const auto run = guest_program::run(*system, guest::services_program_image());
  EXPECT_TRUE(run.exited) << "after " << run.steps << " steps";
  EXPECT_EQ(run.output, "services checks: 56 of 56 passed\n");
  EXPECT_EQ(system->fatal_errors,
            (std::vector<std::string>{"result failure error 0xD900458B at pc 0x00100000"}));
  EXPECT_EQ(system->service_states.boss.tasks, (std::vector<std::uint64_t>{0x4B53547473657567}));
}

}  // namespace
}  // namespace velmor::core::services
