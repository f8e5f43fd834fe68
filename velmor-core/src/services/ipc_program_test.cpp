// The IPC guest program on the interpreter, in a System: its requests go through the real
// supervisor calls to the service dispatcher.
#include <gtest/gtest.h>

#include <string>

#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/services/guest_program_test_support.hpp"

namespace velmor::core::services {
namespace {

namespace guest = velmor::testing::guest;

TEST(IpcProgram, GuestReachesTheServiceManagerAndItsServices) {
  auto system = System::create(SystemConfig{});
  const auto run = guest_program::run(*system, guest::ipc_program_image());
  EXPECT_TRUE(run.exited) << "after " << run.steps << " steps";
  EXPECT_EQ(run.output, "ipc checks: 41 of 41 passed\n");

  // What the dispatcher answered itself, once each.
  const UnimplementedCommands expected{{{"ssl:C", 0x0FFF}, 1},
                                       {{"tst:u", 0x0001}, 1},
                                       {{"nwm::UDS", 0x0FFF}, 1},
                                       {{std::string("fs:USER\0", 8), 0x0801}, 1}};
  EXPECT_EQ(system->service_states.unimplemented_commands, expected);
}

}  // namespace
}  // namespace velmor::core::services
