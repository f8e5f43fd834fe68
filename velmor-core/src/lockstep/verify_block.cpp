// The verification of one block: replay, tries with a growing budget until the compiled code
// moves, the comparison, the counters and the summary line.
#include "velmor-core/src/lockstep/verify_block.hpp"

#include <algorithm>

#include "velmor-aot/src/runtime/aot_runtime.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-core/src/lockstep/lockstep_compare.hpp"
#include "velmor-core/src/lockstep/lockstep_replay.hpp"
#include "velmor-core/src/native_code/host_fp_mode.hpp"
#include "velmor-core/src/native_code/lockstep_stats.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::lockstep {

namespace {

using castforge::abi::Context;

// The first replay covers at most this many instructions.
constexpr std::int64_t FIRST_REPLAY = 256;

log::Logger& lockstep_log() {
  static auto& log = log::logger("velmor_core::lockstep");
  return log;
}

// The Cpu as the compiled code has left it so far in this call, into `shadow` (whose storage
// is reused).
void shadow_of(const Context& ctx, const cpu::Cpu& cpu, cpu::Cpu& shadow) {
  // The whole Cpu is copied first because compiled code works on its VFP registers and FPSCR in
  // place, through pointers in the Context. The core registers and flags live in the Context
  // during a call, so those in `cpu` may be stale and are replaced below.
  shadow = cpu;
  for (std::size_t i = 0; i < 16; ++i) shadow.r[i] = ctx.r[i];
  shadow.cpsr.n = ctx.n != 0 ? 1 : 0;
  shadow.cpsr.z = ctx.z != 0 ? 1 : 0;
  shadow.cpsr.c = ctx.c != 0 ? 1 : 0;
  shadow.cpsr.v = ctx.v != 0 ? 1 : 0;
  shadow.cpsr.q = ctx.q != 0 ? 1 : 0;
  shadow.cpsr.t = ctx.thumb != 0 ? 1 : 0;
  shadow.cpsr.ge = ctx.ge;
  shadow.exclusive = ctx.exclusive != 0 ? 1 : 0;
  shadow.exclusive_address = ctx.exclusive_address;
  shadow.tpidruro = ctx.tls;
}

std::optional<cpu::CpuExit> exit_of(const native_code::PendingExit& pending) {
  // A negative kind means no exit is pending.
  if (pending.kind < 0) return std::nullopt;
  return cpu::CpuExit{static_cast<cpu::CpuExitKind>(pending.kind), pending.word0, pending.word1};
}

void count_verified(std::uint64_t step_k) {
  native_code::LockstepStats& stats = native_code::lockstep_stats();
  // fetch_add returns the value before the addition, so the block's own share is added again for
  // the log line. A mismatch ends the program before this is reached, hence the fixed 0.
  const std::uint64_t blocks = stats.blocks.fetch_add(1) + 1;
  const std::uint64_t insns = stats.instructions.fetch_add(step_k) + step_k;
  if (blocks % SUMMARY_INTERVAL == 0 && lockstep_log().enabled(log::Level::Info)) {
    lockstep_log().info("lockstep: verified {} blocks ({} guest insns), 0 mismatches", blocks,
                        insns);
  }
}

// Once per block: code that did not move within every budget tried is left to the interpreter.
void report_unmoved_block(std::uint32_t start_pc, bool thumb) {
  static log::OnceSet<std::uint64_t> once;
  // The key is 64 bits wide, so the shift keeps the top address bit, and ARM and Thumb code at one
  // address are reported separately.
  if (once.first(std::uint64_t{start_pc} << 1 | (thumb ? 1u : 0u))) {
    lockstep_log().warn(
        "lockstep: the block at 0x{:08X} (thumb={}) did not run with any budget up to {}, left "
        "to the interpreter unverified",
        start_pc, thumb, MAX_BLOCK_TRIES);
  }
}

// Binds a code entry to its runtime for one call. It owns neither, so both must outlive it.
class AotBlockRunner final : public BlockRunner {
 public:
  AotBlockRunner(aot::runtime::AotRuntime& runtime, const void* code)
      : runtime_(runtime), code_(code) {}
  void run(Context& ctx) override { runtime_.run(ctx, code_); }

 private:
  aot::runtime::AotRuntime& runtime_;
  const void* code_;
};

}  // namespace

void Replay::start(const Context& ctx, const cpu::Cpu& cpu) {
  shadow_of(ctx, cpu, shadow);
  // clear() empties the containers but lets the vectors keep their capacity for the next block.
  writes.list.clear();
  writes.new_bytes.clear();
  writes.old_bytes.clear();
  writes.new_mailbox.clear();
  writes.old_mailbox.clear();
  steps.clear();
  // Room for the first replay from the start, so the list does not grow step by step.
  steps.reserve(static_cast<std::size_t>(
      std::min<std::int64_t>(std::max(ctx.budget, std::int32_t{1}), FIRST_REPLAY)));
  stopped = false;
}

void Replay::extend(std::uint64_t target, memory::GuestMemory& memory, std::uint32_t host_mxcsr) {
  // Steps already replayed are kept and the replay goes on from the last one, so calling this
  // before each try costs nothing while enough steps exist.
  if (stopped || steps.size() >= target) return;
  const native_code::ScopedMxcsr mode(host_mxcsr);
  lockstep_replay(target, shadow, memory, writes, steps, stopped);
}

BlockOutcome verify_block(Context& ctx, native_code::ContextUser& user, BlockRunner& runner) {
  Replay replay;
  return verify_block(ctx, user, runner, replay);
}

BlockOutcome verify_block(Context& ctx, native_code::ContextUser& user, BlockRunner& runner,
                          Replay& replay) {
  cpu::Cpu& cpu = *user.cpu;
  memory::GuestMemory& memory = *user.memory;
  const std::int32_t budget = std::max(ctx.budget, 1);
  const std::uint32_t start_pc = ctx.r[15];
  const std::uint8_t start_thumb = ctx.thumb;

  // The order matters: the shadow reads guest memory that the compiled code is about to change, so
  // the replay comes before the native run. `before` is taken ahead of the first step, for a block
  // that ends up charging nothing.
  replay.start(ctx, cpu);
  const ShadowRegisters before = ShadowRegisters::of(replay.shadow);
  replay.extend(static_cast<std::uint64_t>(std::min<std::int64_t>(budget, FIRST_REPLAY)), memory,
                user.host_mxcsr);

  native_code::MxcsrGuard mxcsr;
  mxcsr.follow(*ctx.fpscr);
  bool ran = false;
  std::int32_t tried = 0;
  const std::int32_t tries = std::min(budget, MAX_BLOCK_TRIES);
  // Finds the smallest budget with which the code moves, so that it stops after as few
  // instructions as possible. A block of 5 instructions comes back untouched with budgets 1 to 4
  // and runs with 5.
  for (std::int32_t i = 1; i <= tries; ++i) {
    // Past FIRST_REPLAY this adds the step that try i may need, while guest memory is still as it
    // was before the block.
    replay.extend(static_cast<std::uint64_t>(i), memory, user.host_mxcsr);
    ctx.budget = i;
    ctx.exit = 0;
    ctx.depth = 0;
    ctx.vfp = cpu.s.data();
    ctx.fpscr = &cpu.fpscr;
    ctx.user = &user;
    // Repeated for each try, since the replay above may have run the interpreter in the host's
    // mode.
    mxcsr.follow(*ctx.fpscr);
    runner.run(ctx);
    tried = i;
    // All three must hold: stopped for budget, nothing charged, no exit raised. Otherwise the code
    // had an effect and must not be run again.
    if (ctx.exit == castforge::abi::EXIT_BUDGET && ctx.budget == i && user.pending_exit.kind < 0) {
      // Nothing ran.
      ctx.r[15] = start_pc;
      ctx.thumb = start_thumb;
      ctx.exit = 0;
      ctx.depth = 0;
      continue;
    }
    ran = true;
    break;
  }
  if (!ran) {
    // Reported only if MAX_BLOCK_TRIES cut the search short. Running out of a small budget says
    // nothing about the block.
    if (budget > tries) report_unmoved_block(start_pc, start_thumb != 0);
    ctx.r[15] = start_pc;
    ctx.thumb = start_thumb;
    ctx.exit = 0;
    ctx.depth = 0;
    // The tries overwrote the budget; the caller gets its own back, as nothing was used.
    ctx.budget = budget;
    return BlockOutcome{true, {}};
  }

  const native_code::PendingExit pending = user.pending_exit;
  // Cleared on each path from here, so the next block cannot take this exit for its own.
  user.pending_exit = native_code::PendingExit{};
  if (ctx.exit == castforge::abi::EXIT_UNWIND && ctx.budget == tried && pending.kind < 0) {
    // Handed straight back: the block is left to the interpreter.
    ctx.budget = budget;
    ctx.exit = 0;
    return BlockOutcome{true, {}};
  }

  // What the block charged: a try with 5 that leaves 0 gives 5. If it is 0, the comparison below
  // uses the state before the block, with no writes and no shadow exit.
  const std::int64_t block_c = std::int64_t{tried} - ctx.budget;
  const ShadowRegisters* shadow = &before;
  std::optional<cpu::CpuExit> shadow_exit;
  std::size_t write_count = 0;
  std::uint64_t step_k = 0;
  if (block_c >= 1) {
    if (replay.steps.empty()) base::fatal("lockstep: no replayed step to compare a block with");
    // The replay may hold more steps than the block charged, so the state after step block_c is
    // picked, and write_count leaves out later writes. It may also hold fewer, as a Thumb BL pair
    // is one step: 6 charged with 5 steps uses the last, index 4.
    const std::size_t index = std::min(static_cast<std::size_t>(block_c), replay.steps.size()) - 1;
    const ShadowStep& step = replay.steps[index];
    shadow = &step.registers;
    shadow_exit = step.exit;
    write_count = step.writes;
    step_k = index + 1;
  }

  std::optional<cpu::CpuExit> aot_exit = exit_of(pending);
  // An svc is signalled through the Context, not as a pending exit; a pending exit takes
  // precedence.
  if (!aot_exit && ctx.exit == castforge::abi::EXIT_SVC) {
    aot_exit = cpu::CpuExit::supervisor(ctx.svc);
  }
  const std::vector<std::string> lines = lockstep_differences(
      ShadowSide{*shadow, shadow_exit, replay.writes, write_count}, ctx, aot_exit, memory);
  if (!lines.empty()) {
    base::fatal(lockstep_report(start_pc, start_thumb != 0, block_c, step_k, lines));
  }

  // Charged against the caller's budget, not the try's: 64 with a block of 5 leaves 59. A block
  // that charges more than the budget leaves 0.
  ctx.budget = static_cast<std::int32_t>(std::max<std::int64_t>(budget - block_c, 0));
  count_verified(step_k);
  return BlockOutcome{false, pending};
}

BlockOutcome verify_aot_block(Context& ctx, native_code::ContextUser& user,
                              aot::runtime::AotRuntime& runtime, const void* code, Replay& replay) {
  // The code entry is fixed here, so it must belong to the r15 and Thumb state that `ctx` holds
  // now.
  AotBlockRunner runner(runtime, code);
  return verify_block(ctx, user, runner, replay);
}

void warn_lockstep_bypassed() {
  static log::Once once;
  if (once.first()) {
    lockstep_log().warn("lockstep verification bypassed: active native AOT overrides detected");
  }
}

}  // namespace velmor::core::lockstep
