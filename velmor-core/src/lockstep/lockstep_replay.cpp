// The replay: the interpreter's ARM and Thumb executors over the shadow bus.
#include "velmor-core/src/lockstep/lockstep_replay.hpp"

#include "velmor-cpu/src/arm/arm.hpp"
#include "velmor-cpu/src/thumb/thumb.hpp"

namespace velmor::core::lockstep {

namespace {

static_assert(cpu::MemoryBus<ShadowBus>);

// One halfword under the step protocol; true when it branched.
bool replay_halfword(cpu::Cpu& shadow, ShadowBus& bus, std::uint32_t half,
                     cpu::StepOutcome& outcome) {
  const std::uint32_t a = shadow.r[15];
  // While a Thumb instruction runs, r15 reads 4 ahead of it. Without a branch it is then set to
  // the next halfword: at 0x1000 it shows 0x1004, then 0x1002.
  shadow.r[15] = a + 4;
  outcome = cpu::execute_thumb(shadow, bus, half);
  if (shadow.pc_written != 0) {
    shadow.pc_written = 0;
    return true;
  }
  shadow.r[15] = a + 2;
  return false;
}

bool is_bl_prefix(std::uint32_t half) {
  return (half >> 11) == 0b11110;
}

bool is_bl_suffix(std::uint32_t half) {
  return (half >> 11) == 0b11111 || (half >> 11) == 0b11101;
}

}  // namespace

// target is a total, not an increment: steps already held count towards it, so a later call with a
// larger target carries on from the shadow's current state. Once stopped is set, further calls do
// nothing.
void lockstep_replay(std::uint64_t target, cpu::Cpu& shadow, memory::GuestMemory& memory,
                     ShadowWrites& writes, std::vector<ShadowStep>& steps, bool& stopped) {
  if (stopped) return;
  ShadowBus bus(memory, writes);
  while (steps.size() < target) {
    cpu::StepOutcome outcome;
    bool branched = false;
    if (shadow.cpsr.t != 0) {
      const std::uint32_t a = shadow.r[15];
      const std::uint32_t half = bus.read_u16(a);
      const std::uint32_t next = bus.read_u16(a + 2);
      ++shadow.ticks;
      branched = replay_halfword(shadow, bus, half, outcome);
      // A prefix and its suffix make one step but two ticks. The suffix runs here only if the
      // prefix neither exited nor branched; a prefix without a suffix after it is a step of its
      // own.
      if (outcome.is_continue() && !branched && is_bl_prefix(half) && is_bl_suffix(next)) {
        ++shadow.ticks;
        const std::uint32_t second = bus.read_u16(shadow.r[15]);
        branched = replay_halfword(shadow, bus, second, outcome);
      }
    } else {
      ++shadow.ticks;
      const std::uint32_t a = shadow.r[15];
      const std::uint32_t word = bus.read_u32(a);
      shadow.r[15] = a + 8;
      outcome = cpu::execute_arm(shadow, bus, word);
      if (shadow.pc_written != 0) {
        shadow.pc_written = 0;
        branched = true;
      } else {
        shadow.r[15] = a + 4;
      }
    }
    std::optional<cpu::CpuExit> exit;
    if (outcome.is_exit()) exit = outcome.exit();
    // The step is recorded before the stop check, so the ending instruction and its exit are kept.
    // The write list's size marks which writes belong to the steps so far.
    steps.push_back({ShadowRegisters::of(shadow), writes.list.size(), exit});
    if (branched || exit) {
      stopped = true;
      return;
    }
  }
}

}  // namespace velmor::core::lockstep
