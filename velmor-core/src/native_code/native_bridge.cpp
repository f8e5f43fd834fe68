// The native code bridge: the library loop, the plain and the verifying loops of compiled code,
// and the write-back shared by every way out.
#include "velmor-core/src/native_code/native_bridge.hpp"

#include <algorithm>
#include <optional>

#include "velmor-core/src/lockstep/verify_block.hpp"
#include "velmor-core/src/native_code/aot_code_source.hpp"
#include "velmor-core/src/native_code/host_callbacks.hpp"
#include "velmor-core/src/native_code/host_fp_mode.hpp"
#include "velmor-core/src/native_code/library_code_source.hpp"
#include "velmor-memory/core_switches.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::native_code {

namespace {

using castforge::abi::Context;

// Why a loop ended.
struct LoopEnd {
  // Budget is the default, so a loop that returns an empty LoopEnd, including one that found no
  // code at r15, reports the same kind as one that ran out of ticks.
  NativeStopKind kind = NativeStopKind::Budget;
  std::uint32_t svc = 0;
  cpu::CpuExit exit;
};

// One native call's records: the Context on the stack for the whole call, its ContextUser and
// the MXCSR guard.
struct Call {
  // The Context points to the user record beside it, so a Call must stay where it was built; the
  // MXCSR guard, which cannot be copied, keeps it from being copied or moved. Its destructor also
  // restores the host's floating-point mode when the run functions return.
  Context ctx{};
  ContextUser user;
  MxcsrGuard mxcsr;
  std::uint64_t entry_ticks = 0;
  std::uint64_t ticks = 0;

  Call(cpu::Cpu& cpu, memory::GuestMemory& memory, CodeSource& source, std::uint64_t budget)
      : entry_ticks(cpu.ticks), ticks(budget) {
    cpu_to_context(cpu, ctx);
    ctx.budget = static_cast<std::int32_t>(std::min(budget, MAX_NATIVE_BUDGET));
    ctx.exit = 0;
    ctx.svc = 0;
    ctx.depth = 0;
    ctx.read_pages = memory.fast_read_table();
    ctx.write_pages = memory.fast_write_table();
    // This and fpscr point straight into the Cpu, so native code changes them in place and
    // write_back has nothing to copy for them.
    ctx.vfp = cpu.s.data();
    ctx.fpscr = &cpu.fpscr;
    ctx.host = &HOST_CALLBACKS;
    ctx.user = &user;
    user.cpu = &cpu;
    user.memory = &memory;
    user.code_source = &source;
    // The value from before the guard follows the guest's FPSCR, so interpreted steps run in the
    // caller's mode and not in the guest's.
    user.host_mxcsr = mxcsr.entry();
    mxcsr.follow(cpu.fpscr);
  }

  // Bit 0 carries the Thumb state, so one address can have separate ARM and Thumb code: r15
  // 0x100200 gives 0x100200 in ARM state and 0x100201 in Thumb state.
  [[nodiscard]] std::uint32_t key() const { return ctx.r[15] | (ctx.thumb != 0 ? 1u : 0u); }

  // Ready for the next native function: a change of FPSCR by the last one takes effect.
  void prepare() {
    // An exit left from the previous function would otherwise be read as the next one's by
    // stop_after_function.
    ctx.exit = 0;
    ctx.depth = 0;
    mxcsr.follow(*ctx.fpscr);
  }

  // The pending exit, none again afterwards.
  std::optional<cpu::CpuExit> take_pending() {
    const PendingExit pending = user.pending_exit;
    // Cleared as it is taken, so one interpreter exit cannot stop a later function as well.
    user.pending_exit = PendingExit{};
    if (pending.kind < 0) return std::nullopt;
    return cpu::CpuExit{static_cast<cpu::CpuExitKind>(pending.kind), pending.word0, pending.word1};
  }

  // The stop a returned function asks for, or none to go on.
  std::optional<LoopEnd> stop_after_function() {
    // Asked first, because host_interpret reports an interpreter exit as EXIT_UNWIND plus this
    // record. An EXIT_UNWIND without the record, such as after an interpreted branch, falls
    // through to the end, and the loop looks up the new r15.
    if (const auto exit = take_pending()) return LoopEnd{NativeStopKind::Exit, 0, *exit};
    if (ctx.exit == castforge::abi::EXIT_BUDGET) return LoopEnd{};
    if (ctx.exit == castforge::abi::EXIT_SVC) return LoopEnd{NativeStopKind::Svc, ctx.svc, {}};
    return std::nullopt;
  }

  // The Context into the Cpu, and the ticks charged.
  NativeRun write_back(const LoopEnd& end) {
    cpu::Cpu& cpu = *user.cpu;
    for (std::size_t i = 0; i < 16; ++i) cpu.r[i] = ctx.r[i];
    cpu.cpsr.n = ctx.n != 0 ? 1 : 0;
    cpu.cpsr.z = ctx.z != 0 ? 1 : 0;
    cpu.cpsr.c = ctx.c != 0 ? 1 : 0;
    cpu.cpsr.v = ctx.v != 0 ? 1 : 0;
    cpu.cpsr.q = ctx.q != 0 ? 1 : 0;
    cpu.cpsr.t = ctx.thumb != 0 ? 1 : 0;
    cpu.cpsr.ge = ctx.ge;
    cpu.exclusive = ctx.exclusive != 0 ? 1 : 0;
    cpu.exclusive_address = ctx.exclusive_address;
    // A function may overrun its budget, and a negative rest counts as nothing left. With 1000
    // ticks, a rest of 200 charges 800 and a rest of -5 charges 1000.
    const std::uint64_t left = ctx.budget < 0 ? 0 : static_cast<std::uint64_t>(ctx.budget);
    const std::uint64_t charged = left > ticks ? 0 : ticks - left;
    // Assigned from the entry value and not added to the current one: interpreted steps have
    // advanced cpu.ticks during the call, and that count is replaced by the budget's.
    cpu.ticks = entry_ticks + charged;
    // Compiled code names the size of a block it could not pay for in svc.
    const std::uint32_t block = end.kind == NativeStopKind::Budget ? ctx.svc : 0;
    return NativeRun{charged, end.kind, end.svc, end.exit, block};
  }
};

// Each round enters the function at the current r15 and Thumb state, until the budget is spent, a
// function asks to stop, or there is no code. In the last case r15 stays at the address that has
// none.
LoopEnd library_loop(Call& call, LibraryCodeSource& source) {
  while (call.ctx.budget > 0) {
    const castforge::abi::Code code = source.library_lookup(call.key());
    if (code == nullptr) break;
    call.prepare();
    code(&call.ctx);
    if (const auto end = call.stop_after_function()) return *end;
  }
  return {};
}

LoopEnd plain_aot_loop(Call& call, aot::runtime::AotRuntime& runtime) {
  while (call.ctx.budget > 0) {
    const void* code = runtime.lookup(call.key());
    if (code == nullptr) break;
    call.prepare();
    runtime.run(call.ctx, code);
    if (const auto end = call.stop_after_function()) return *end;
  }
  return {};
}

// A single nonzero slot is enough for verifying_loop to give up verification.
bool any_override(const aot::runtime::AotRuntime& runtime) {
  const auto& slots = runtime.overrides();
  return std::any_of(slots.begin(), slots.end(), [](std::uint64_t hook) { return hook != 0; });
}

// Where a verified block leaves the call, if it does.
std::optional<LoopEnd> after_verified_block(const Call& call, const lockstep::BlockOutcome& block) {
  // Takes the interpreter's exit from the block's outcome, not from the user record that
  // stop_after_function reads. The block's own wish to end the call comes before everything else.
  if (block.ends_call) return LoopEnd{};
  if (block.pending.kind >= 0) {
    return LoopEnd{NativeStopKind::Exit, 0,
                   cpu::CpuExit{static_cast<cpu::CpuExitKind>(block.pending.kind),
                                block.pending.word0, block.pending.word1}};
  }
  if (call.ctx.exit == castforge::abi::EXIT_SVC) {
    return LoopEnd{NativeStopKind::Svc, call.ctx.svc, {}};
  }
  if (call.ctx.budget <= 0) return LoopEnd{};
  return std::nullopt;
}

// Every block verified (every_block), or the first one and the rest of the call plain.
LoopEnd verifying_loop(Call& call, aot::runtime::AotRuntime& runtime, bool every_block) {
  lockstep::Replay replay;
  while (call.ctx.budget > 0) {
    const void* code = runtime.lookup(call.key());
    if (code == nullptr) return {};
    // Asked before every block, so a hook that appears part way through also ends verification;
    // the rest of the call then runs plain.
    if (any_override(runtime)) {
      lockstep::warn_lockstep_bypassed();
      return plain_aot_loop(call, runtime);
    }
    const lockstep::BlockOutcome block =
        lockstep::verify_aot_block(call.ctx, call.user, runtime, code, replay);
    if (const auto end = after_verified_block(call, block)) return *end;
    // In a sampled call one verified block is enough, and the remaining budget is spent in the
    // plain loop.
    if (!every_block) return plain_aot_loop(call, runtime);
  }
  return {};
}

// Lets verify_block run a library function through the same interface as other block runners. It
// holds just the code pointer and is built anew for each block.
class LibraryBlockRunner final : public lockstep::BlockRunner {
 public:
  explicit LibraryBlockRunner(castforge::abi::Code code) : code_(code) {}
  void run(Context& ctx) override { code_(&ctx); }

 private:
  castforge::abi::Code code_;
};

// Verifies every block up to the end of the call; unlike verifying_loop it has no plain loop to
// fall back to.
LoopEnd verifying_library_loop(Call& call, LibraryCodeSource& source) {
  lockstep::Replay replay;
  while (call.ctx.budget > 0) {
    const castforge::abi::Code code = source.library_lookup(call.key());
    if (code == nullptr) return {};
    LibraryBlockRunner runner(code);
    const lockstep::BlockOutcome block =
        lockstep::verify_block(call.ctx, call.user, runner, replay);
    if (const auto end = after_verified_block(call, block)) return *end;
  }
  return {};
}

}  // namespace

// Counts the calls that sampling chooses from. run_aot advances it only when the lockstep value is
// above 1.
std::atomic<std::uint64_t>& lockstep_runs() {
  static std::atomic<std::uint64_t> runs{0};
  return runs;
}

NativeRun run_library(LibraryCodeSource& source, cpu::Cpu& cpu, memory::GuestMemory& memory,
                      std::uint64_t ticks) {
  Call call(cpu, memory, source, ticks);
  const LoopEnd end = library_loop(call, source);
  return call.write_back(end);
}

NativeRun run_library_verified(LibraryCodeSource& source, cpu::Cpu& cpu,
                               memory::GuestMemory& memory, std::uint64_t ticks) {
  Call call(cpu, memory, source, ticks);
  const LoopEnd end = verifying_library_loop(call, source);
  return call.write_back(end);
}

NativeRun run_aot(AotCodeSource& source, cpu::Cpu& cpu, memory::GuestMemory& memory,
                  std::uint64_t ticks, std::uint64_t lockstep) {
  Call call(cpu, memory, source, ticks);
  aot::runtime::AotRuntime& runtime = source.runtime();
  LoopEnd end;
  if (lockstep == 0) {
    end = plain_aot_loop(call, runtime);
  } else if (lockstep == 1) {
    // A value of 1 verifies every block of every call.
    end = verifying_loop(call, runtime, true);
  } else if (lockstep_runs().fetch_add(1) % lockstep == 0) {
    // fetch_add returns the count before this call, so the first call is verified: with a value of
    // 4, calls 0, 4, 8 and so on verify their first block.
    end = verifying_loop(call, runtime, false);
  } else {
    end = plain_aot_loop(call, runtime);
  }
  return call.write_back(end);
}

// Takes the unverified loop whatever the lockstep switch says; run_library_verified has to be
// called by name.
NativeRun LibraryCodeSource::run(cpu::Cpu& cpu, memory::GuestMemory& memory, std::uint64_t budget) {
  return run_library(*this, cpu, memory, budget);
}

NativeRun AotCodeSource::run(cpu::Cpu& cpu, memory::GuestMemory& memory, std::uint64_t budget) {
  // The switch is read anew for each run, so a change takes effect at the next call.
  return run_aot(*this, cpu, memory, budget, memory::verify_lockstep());
}

}  // namespace velmor::core::native_code
