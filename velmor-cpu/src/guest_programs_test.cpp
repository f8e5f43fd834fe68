// The guest C kernels run to completion on the interpreter, in ARM, in Thumb and in ARM with the
// VFP, and reach the results of the same C built for the host.
#include "testing/guest/guest_programs.hpp"

#include <gtest/gtest.h>

#include <string>

#include "velmor-cpu/testing/guest_run.hpp"

namespace velmor::cpu::testing {
namespace {

namespace guest = velmor::testing::guest;

// The largest kernel takes well under a million steps; the limit turns a hang into a failure.
constexpr std::uint64_t STEP_LIMIT = 20'000'000;

TEST(GuestPrograms, KernelsReachTheHostResults) {
  for (const guest::Isa isa : {guest::Isa::Arm, guest::Isa::Thumb, guest::Isa::Vfp}) {
    GuestRam ram(guest::LOAD_ADDRESS, guest::MEMORY_SIZE);
    ram.load_image(guest::image(isa));
    for (const guest::Kernel& kernel : guest::kernels()) {
      SCOPED_TRACE(std::string(guest::isa_name(isa)) + " " + std::string(kernel.name));
      const std::uint32_t expected = kernel.host();
      // Twice over the same memory: a kernel keeps no state between runs.
      for (int run = 0; run < 2; ++run) {
        Cpu cpu;
        start_kernel(cpu, kernel.number);
        const GuestRun result = run_until_exit(cpu, ram, STEP_LIMIT);
        ASSERT_EQ(debug_string(result.outcome), "Supervisor(0)") << cpu.fmt_display();
        EXPECT_EQ(cpu.r[15], guest::STOP_ADDRESS + 4);
        EXPECT_EQ(cpu.r[0], expected) << "run " << run;
      }
    }
  }
}

}  // namespace
}  // namespace velmor::cpu::testing
