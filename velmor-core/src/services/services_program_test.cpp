// The services guest program on the interpreter, in a System: configuration, fatal-error,
// background-task and random-number requests through the real supervisor calls.
#include <gtest/gtest.h>

#include <string>

#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/kernel/svc/system_dispatch.hpp"
#include "velmor-core/src/system/service_host.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-cpu/src/step.hpp"

namespace velmor::core::services {
namespace {

namespace guest = velmor::testing::guest;

// The program takes well under a million steps; the limit turns a hang into a failure.
constexpr std::uint64_t STEP_LIMIT = 2'000'000;

TEST(ServicesProgram, GuestUsesTheSmallSystemServices) {
  auto system = System::create(SystemConfig{});
  ServiceHost host(*system);
  kernel::Kernel& k = *system->kernel;
  memory::GuestMemory& mem = *system->memory;
  cpu::Cpu& cpu = system->cpu;

  const auto code = mem.physical().alloc(memory::MemoryRegion::Base, guest::MEMORY_SIZE);
  mem.map(guest::LOAD_ADDRESS, code->phys, guest::MEMORY_SIZE, 7, memory::MemoryKind::Code);
  mem.write_bytes(guest::LOAD_ADDRESS, guest::services_program_image());
  const std::uint32_t main = k.create_thread("main", guest::LOAD_ADDRESS,
                                             guest::LOAD_ADDRESS + guest::MEMORY_SIZE, 0, 0x30, 0);
  system->prepare_tls(main);

  std::uint64_t steps = 0;
  for (; steps < STEP_LIMIT && !system->process_exited && !system->break_called; ++steps) {
    if (k.reschedule || !k.current) {
      k.reschedule = false;
      k.tick(cpu, cpu.ticks);
    }
    ASSERT_NE(k.current_thread(), nullptr) << "the program's thread stopped running";
    const cpu::StepOutcome outcome = cpu::step(cpu, mem);
    ++cpu.ticks;
    if (!outcome.is_exit()) continue;
    const cpu::CpuExit exit = outcome.exit();
    ASSERT_EQ(exit.kind, cpu::CpuExitKind::Supervisor) << cpu::debug_string(exit) << "\n"
                                                       << cpu.fmt_display();
    kernel::svc::dispatch(*system, host, exit.svc_number());
  }
  EXPECT_TRUE(system->process_exited) << "after " << steps << " steps";
  const std::string output(system->debug_output.begin(), system->debug_output.end());
  EXPECT_EQ(output, "services checks: 48 of 48 passed\n");
  EXPECT_EQ(system->fatal_errors,
            (std::vector<std::string>{"result failure error 0xD900458B at pc 0x00100000"}));
  EXPECT_EQ(system->service_states.boss.tasks, (std::vector<std::uint64_t>{0x4B53547473657567}));
}

}  // namespace
}  // namespace velmor::core::services
