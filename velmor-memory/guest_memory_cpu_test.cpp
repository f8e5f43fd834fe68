// The interpreter over the real bus: the guest C kernels run on GuestMemory's page tables (ARM,
// Thumb and VFP builds) and reach the results of the same C built for the host, as they do over
// the flat test buses.
#include <gtest/gtest.h>

#include <string>

#include "testing/guest/guest_programs.hpp"
#include "velmor-cpu/src/step.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::memory {
namespace {

namespace guest = velmor::testing::guest;

static_assert(cpu::MemoryBus<GuestMemory>);

// The largest kernel takes well under a million steps; the limit turns a hang into a failure.
constexpr std::uint64_t STEP_LIMIT = 20'000'000;

TEST(GuestMemoryCpu, GuestKernelsReachTheHostResults) {
  for (const guest::Isa isa : {guest::Isa::Arm, guest::Isa::Thumb, guest::Isa::Vfp}) {
    GuestMemory mem(0, 0x4000000);
    // Code, data and stack on FCRAM pages that do not start at its first byte, so that a guest
    // address taken for a physical one would read the wrong memory.
    ASSERT_TRUE(mem.map(guest::LOAD_ADDRESS, 0x20100000, guest::MEMORY_SIZE,
                        PERM_READ | PERM_WRITE | PERM_EXECUTE, MemoryKind::Private));
    mem.write_bytes(guest::LOAD_ADDRESS, guest::image(isa));
    for (const guest::Kernel& kernel : guest::kernels()) {
      SCOPED_TRACE(std::string(guest::isa_name(isa)) + " " + std::string(kernel.name));
      cpu::Cpu cpu;
      cpu.r[0] = kernel.number;
      cpu.r[15] = guest::LOAD_ADDRESS;
      cpu::StepOutcome outcome;
      for (std::uint64_t n = 0; n < STEP_LIMIT && outcome.is_continue(); ++n) {
        outcome = cpu::step(cpu, mem);
      }
      ASSERT_EQ(cpu::debug_string(outcome), "Supervisor(0)");
      EXPECT_EQ(cpu.r[15], guest::STOP_ADDRESS + 4);
      EXPECT_EQ(cpu.r[0], kernel.host());
    }
    EXPECT_TRUE(mem.unmapped_counts().empty()) << "a kernel left its memory";
  }
}

}  // namespace
}  // namespace velmor::memory
