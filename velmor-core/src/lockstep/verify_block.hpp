// One block of compiled code checked against the interpreter: the block replayed on a shadow
// CPU first, then run for real, and everything both produced compared; a difference stops the
// program with one report.
#pragma once

#include <cstdint>
#include <vector>

#include "castforge/abi/src/kestle.hpp"
#include "velmor-core/src/lockstep/lockstep_replay.hpp"
#include "velmor-core/src/lockstep/shadow_bus.hpp"
#include "velmor-core/src/native_code/host_callbacks.hpp"
#include "velmor-cpu/src/cpu.hpp"

namespace velmor::aot::runtime {
class AotRuntime;
}

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core::lockstep {

// Runs native code from the Context's r15 once.
class BlockRunner {
 public:
  virtual void run(castforge::abi::Context& ctx) = 0;

 protected:
  ~BlockRunner() = default;
};

struct BlockOutcome {
  // The block could not move within the budget (or MAX_BLOCK_TRIES) or handed straight back:
  // the native call ends with Budget, unverified.
  bool ends_call = false;
  native_code::PendingExit pending;  // taken out of the ContextUser
};

// One block's replay on the shadow CPU: its state, its writes and its steps. A call that
// verifies block after block passes one along, so their storage is not made anew each time.
struct Replay {
  cpu::Cpu shadow;
  ShadowWrites writes;
  std::vector<ShadowStep> steps;
  bool stopped = false;

  // The shadow as the compiled code has left the Cpu so far; no writes, no steps.
  void start(const castforge::abi::Context& ctx, const cpu::Cpu& cpu);
  // Replays up to `target` steps, the interpreter in the host's floating-point mode.
  void extend(std::uint64_t target, memory::GuestMemory& memory, std::uint32_t host_mxcsr);
};

// Verifies one block run by `runner`; afterwards the Context is as the code left it, with the
// budget set to what is left, and the ContextUser holds no pending exit.
[[nodiscard]] BlockOutcome verify_block(castforge::abi::Context& ctx,
                                        native_code::ContextUser& user, BlockRunner& runner,
                                        Replay& replay);
// The same with a replay of its own.
[[nodiscard]] BlockOutcome verify_block(castforge::abi::Context& ctx,
                                        native_code::ContextUser& user, BlockRunner& runner);

// The same for compiled code found for the key r15 OR thumb.
[[nodiscard]] BlockOutcome verify_aot_block(castforge::abi::Context& ctx,
                                            native_code::ContextUser& user,
                                            aot::runtime::AotRuntime& runtime, const void* code,
                                            Replay& replay);

// "lockstep verification bypassed: active native AOT overrides detected", once per process.
void warn_lockstep_bypassed();

// The tries with a budget of 1, 2, ... stop here, short of a large budget: a block that charges
// more, or code that does not move with any budget, ends the call unverified, the block reported
// once ("lockstep: the block at 0x{:08X} (thumb={}) did not run with any budget up to {}, left to
// the interpreter unverified"). Far above any block's length: 256 KiB of code without a label.
inline constexpr std::int32_t MAX_BLOCK_TRIES = 65'536;

// The summary line logged every SUMMARY_INTERVAL verified blocks.
inline constexpr std::uint64_t SUMMARY_INTERVAL = 250'000;

}  // namespace velmor::core::lockstep
