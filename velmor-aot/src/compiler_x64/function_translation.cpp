// The walk over a function's owned instructions and the closing of its shared exits.
#include "velmor-aot/src/compiler_x64/function_translation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "castforge/abi/src/kestle.hpp"
#include "velmor-aot/src/compiler_x64/computed_jump.hpp"
#include "velmor-aot/src/compiler_x64/condition_runs.hpp"
#include "velmor-aot/src/compiler_x64/control_flow.hpp"
#include "velmor-aot/src/compiler_x64/flag_liveness.hpp"
#include "velmor-aot/src/compiler_x64/guest_access.hpp"
#include "velmor-aot/src/compiler_x64/held_registers.hpp"
#include "velmor-aot/src/compiler_x64/translate_arm.hpp"
#include "velmor-aot/src/compiler_x64/translator_state.hpp"
#include "velmor-aot/src/compiler_x64/vfp_thumb/translate_thumb.hpp"
#include "velmor-aot/src/discover/classify.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"
#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"

namespace velmor::aot::compiler_x64 {

using namespace x64;

namespace {

// Walks the owned instructions of one guest function, ARM or Thumb, once in ascending address
// order and emits x86-64 code for each. Emitters append to the state's code buffer and record in
// the same state the positions of jumps whose targets are not placed yet. After the walk,
// close_function writes the shared exits behind the body and patches those jumps, so it has to run
// last. compile_aot_function repeats the whole walk with more labels when the first pass left
// instructions to the interpreter.
std::optional<std::uint32_t> read_text(const discover::CodeSegment& text, std::uint32_t address,
                                       std::uint32_t length) {
  if (!text.contains(address, length)) return std::nullopt;
  const std::uint8_t* at = text.bytes.data() + (address - text.base);
  return length == 4 ? base::load_le<std::uint32_t>(at) : base::load_le<std::uint16_t>(at);
}

void emit_stale_check(TranslatorState& state) {
  emit_load64(state.code, RAX, RBX, STALE);
  emit_test_rr64(state.code, RAX, RAX);
  state.stale_jump = emit_jcc_rel32(state.code, CC_NE);
  // The position just behind the jump: close_stale_path comes back here when the stale table
  // exists but this function's own flag is zero.
  state.stale_return = state.code.size();
  state.stale_check_written = true;
}

// Charges the block at `index` with its instruction count: it and the owned instructions that
// follow before the next label.
void emit_budget_charge(TranslatorState& state, const std::vector<std::uint32_t>& owned,
                        std::size_t index) {
  // With six owned instructions and labels at the first and the sixth, the two charges are 5 and
  // 1.
  std::size_t next = index + 1;
  while (next < owned.size() && !state.labels.contains(owned[next])) ++next;
  const auto count = static_cast<std::uint32_t>(next - index);
  emit_alu_ri32(state.code, ALU_SUB, R14, count);
  // The jump is signed and reads the flags of the subtraction, so nothing may be emitted between
  // them. A budget of 5 charged with 5 leaves 0 and the block runs; a budget of 4 gives -1 and
  // takes the exit.
  state.budget_sites.push_back(BudgetSite{emit_jcc_rel32(state.code, CC_L), owned[index], count});
}

// The size of the guest instruction in bytes, and whether control can reach the address right
// behind it.
struct Translated {
  std::uint32_t length;
  bool goes_on;
};

Translated translate_thumb(TranslatorState& state, std::uint32_t address) {
  const auto first = read_text(state.text, address, 2);
  // Read apart from the first halfword, since a 2-byte instruction may be the last of the segment.
  // The classifier is told that there is no second halfword, while the translator gets 0 for it.
  const auto second = read_text(state.text, address + 2, 2);
  const auto half = static_cast<std::uint16_t>(first.value_or(0));
  std::optional<std::uint16_t> next;
  if (second) next = static_cast<std::uint16_t>(*second);
  const std::uint32_t length = discover::classify_thumb_insn(half, next, address).length;
  const bool goes_on =
      translate_aot_thumb(state, address, half, static_cast<std::uint16_t>(second.value_or(0)));
  return {length, goes_on};
}

// The left shift drops the condition and opcode bits; the arithmetic right shift by 6 then
// sign-extends the 24-bit offset and leaves it times 4. The 8 is the distance by which r15 reads
// ahead in ARM state. 0xEB000010 gives address + 8 + 0x40, and an offset field of 0xFFFFFE gives
// the address itself.
std::uint32_t branch_target(std::uint32_t address, std::uint32_t word) {
  return address + 8 + static_cast<std::uint32_t>(static_cast<std::int32_t>(word << 8) >> 6);
}

// The run is the caller's and lives across calls, so neighbouring instructions with the same
// condition can stay in one run.
Translated translate_arm(TranslatorState& state, std::uint32_t address, ConditionRun& run) {
  const std::uint32_t word = read_text(state.text, address, 4).value_or(0);
  const std::uint32_t condition = word >> 28;
  if (run.open && run.condition != condition) close_condition_run(state, run);
  if (condition == COND_ALWAYS) return {4, translate_aot_arm(state, address, word)};
  if (condition < COND_ALWAYS) {
    // A conditional B to a label of this function is one conditional jump.
    if (((word >> 24) & 0xF) == 0b1010 && state.labels.contains(branch_target(address, word))) {
      // The branch makes its own test of the condition, so it must stand outside the run.
      close_condition_run(state, run);
      emit_label_branch(state, condition, branch_target(address, word));
      return {4, true};
    }
    enter_condition_run(state, run, condition);
    const bool goes_on = translate_aot_arm(state, address, word);
    // An instruction that may change the flags ends the run: the next one with the same condition
    // has to test the new flags.
    if (!goes_on || !leaves_flags_alone(word)) close_condition_run(state, run);
    // True even when the instruction itself leaves, because a failed condition falls through. A
    // conditional SVC at the end of a function therefore still gets its branch to the next
    // address.
    return {4, true};
  }
  forget_held_registers(state);
  // Bit 24 is left out of the mask because both of its values are BLX; shifted right by 23 it
  // lands on bit 1 and is worth 2 bytes.
  if ((word & 0xFE000000) == 0xFA000000) {
    // BLX immediate: H (bit 24) adds a halfword.
    emit_guest_call(state, address + 4, branch_target(address, word) + ((word >> 23) & 2), 1);
  } else if ((word & 0xFFF000F0) == 0xF5700010) {
    emit_mov_mi8(state.code, RBX, EXCLUSIVE, 0);  // CLREX
  } else if (((word >> 26) & 3) != 0b01) {
    // Preload hints and barriers (0xF4000000 to 0xF7FFFFFF) need no code.
    emit_interpreter_fallback(state, address, word);
  }
  return {4, true};
}

void close_stale_path(TranslatorState& state) {
  CodeBuffer& code = state.code;
  // RAX still holds the nonzero STALE value that emit_stale_check loaded, and the load below uses
  // it as the base of a table with one byte per function.
  patch_rel32(code, state.stale_jump, code.size());
  // movzx eax, byte [rax + index]: the function's own flag.
  emit_mem_op(code, false, 0, false, 0x0F, true, 0xB6, RAX, RAX,
              static_cast<std::int32_t>(state.function_index));
  emit_test_rr32(code, RAX, RAX);
  patch_rel32(code, emit_jcc_rel32(code, CC_E), state.stale_return);
  // The flag is set: the host gets the start address and its instruction set state, as if the
  // function had not begun. Neither the budget nor a guest register has been touched by this entry
  // yet.
  emit_mov_mi32(code, RBX, GUEST_PC, state.start);
  emit_mov_mi8(code, RBX, THUMB, state.thumb);
  emit_mov_mi32(code, RBX, EXIT, castforge::abi::EXIT_UNWIND);
  emit_return_jump(state);
}

// One r15 store per distinct target; the sites whose r15 is already right go straight to the
// tail, which undoes the depth increment.
void close_depth_exits(TranslatorState& state) {
  CodeBuffer& code = state.code;
  std::vector<std::uint64_t> to_tail;
  std::map<std::uint32_t, std::vector<std::uint64_t>> by_target;
  for (const DepthSite& site : state.depth_sites) {
    // Kind 0 marks a site that has already stored its r15.
    if (site.kind == 0) {
      to_tail.push_back(site.position);
    } else {
      by_target[site.target].push_back(site.position);
    }
  }
  std::vector<std::uint64_t> tail_jumps;
  std::size_t group = 0;
  for (const auto& [target, sites] : by_target) {
    for (const std::uint64_t site : sites) patch_rel32(code, site, code.size());
    emit_mov_mi32(code, RBX, GUEST_PC, target);
    // The last group falls into the tail, so three targets need only two jumps. The count must
    // match the map's size for this to hold.
    if (++group < by_target.size()) tail_jumps.push_back(emit_jmp_rel32(code));
  }
  for (const std::uint64_t site : to_tail) patch_rel32(code, site, code.size());
  for (const std::uint64_t jump : tail_jumps) patch_rel32(code, jump, code.size());
  emit_load32(code, RAX, RBX, DEPTH);
  emit_alu_ri32(code, ALU_SUB, RAX, 1);
  emit_store32(code, RBX, DEPTH, RAX);
  emit_mov_mi32(code, RBX, EXIT, castforge::abi::EXIT_UNWIND);
  emit_return_jump(state);
}

// Each exit gives the charge back and names its block and its size; the tail runs into the
// return path.
void close_budget_exits(TranslatorState& state) {
  CodeBuffer& code = state.code;
  std::vector<std::uint64_t> tail_jumps;
  for (const BudgetSite& site : state.budget_sites) {
    patch_rel32(code, site.position, code.size());
    emit_alu_ri32(code, ALU_ADD, R14, site.count);
    emit_mov_mi32(code, RBX, GUEST_PC, site.block);
    // The slot that otherwise carries a supervisor call's number carries the block's size here;
    // the exit code tells the two apart.
    emit_mov_mi32(code, RBX, SVC_NUMBER, site.count);
    tail_jumps.push_back(emit_jmp_rel32(code));
  }
  for (const std::uint64_t jump : tail_jumps) patch_rel32(code, jump, code.size());
  // No jump follows, so the caller must emit the return path directly behind this store.
  emit_mov_mi32(code, RBX, EXIT, castforge::abi::EXIT_BUDGET);
}

// Labels in ascending address order, as the owned instructions come.
using LabelPositions = std::vector<std::pair<std::uint32_t, std::uint64_t>>;

// The order matters: the stale and depth exits end in a jump of their own, but the budget exits
// fall through and so come last before the return path. The slow paths follow the ret, where
// nothing runs into them.
void close_function(TranslatorState& state, const LabelPositions& labels) {
  if (state.stale_check_written) close_stale_path(state);
  if (!state.depth_sites.empty()) close_depth_exits(state);
  if (!state.budget_sites.empty()) close_budget_exits(state);
  for (const std::uint64_t jump : state.return_jumps) {
    patch_rel32(state.code, jump, state.code.size());
  }
  emit_pop(state.code, RBP);
  emit_ret(state.code);
  emit_slow_paths(state);
  close_label_table(state, labels);
  // By now each placed label has its position, so forward and backward jumps are patched alike.
  for (const LabelJump& jump : state.label_jumps) {
    const auto label = std::lower_bound(labels.begin(), labels.end(), jump.target,
                                        [](const std::pair<std::uint32_t, std::uint64_t>& l,
                                           std::uint32_t a) { return l.first < a; });
    // The search gives the first label at or above the target, which may be a different one. A
    // label that is not among the owned instructions never gets a position, so a jump to it ends
    // here too.
    if (label == labels.end() || label->first != jump.target) {
      base::fatal(fmt::format("x86_64 jump to 0x{:08X}, which is no label of function 0x{:08X}",
                              jump.target, state.start));
    }
    patch_rel32(state.code, jump.position, label->second);
  }
}

}  // namespace

TranslatedFunction translate_aot_function(const discover::CodeSegment& text,
                                          std::span<const std::uint32_t> shared,
                                          std::uint32_t function_index, std::uint32_t start,
                                          const CompileJob& job, CompileOptions options,
                                          const std::set<std::uint32_t>& labels) {
  TranslatorState state(text, shared, labels);
  state.start = start;
  state.function_index = function_index;
  state.fold_literals = options.fold_literals ? 1 : 0;
  state.vfp_short_vectors = options.vfp_short_vectors ? 1 : 0;
  state.thumb = job.thumb;
  state.code.reserve(16 * job.owned.size() + 32);

  std::vector<discover::CodeRange> ranges;
  LabelPositions label_positions;
  label_positions.reserve(labels.size());
  // The frame is set up ahead of the start's label and is not part of it: with the start first,
  // its entry position is 4, behind the 1-byte push and the 3-byte mov.
  if (state.labels.contains(start)) {
    emit_push(state.code, RBP);
    emit_mov_rr64(state.code, RBP, RSP);
    // Code for lower addresses comes first, so the entry has to jump over it. That 5-byte jump
    // puts the first owned instruction at position 9.
    if (job.owned.empty() || job.owned.front() != start) {
      emit_label_branch(state, COND_ALWAYS, start);
    }
  }
  const std::vector<std::uint8_t> dead =
      dead_flags_after(text, job.owned, state.labels, state.thumb != 0);
  ConditionRun run;
  for (std::size_t i = 0; i < job.owned.size(); ++i) {
    const std::uint32_t o = job.owned[i];
    state.dead_flags = dead[i];
    if (state.labels.contains(o)) {
      // Closing comes before the position is taken, so that a jump to the label lands outside the
      // run and whatever closing emits stays ahead of it.
      close_condition_run(state, run);
      // Code can come here from anywhere: no host register holds a guest register yet.
      forget_held_registers(state);
      label_positions.emplace_back(o, state.code.size());
      // Checked before the charge, so leaving as stale costs no budget. A branch back to the start
      // passes the check again.
      if (o == start) emit_stale_check(state);
      emit_budget_charge(state, job.owned, i);
    }
    const Translated done =
        state.thumb != 0 ? translate_thumb(state, o) : translate_arm(state, o, run);
    const std::uint32_t end = o + done.length;
    // Adjacent instructions grow one range and a gap opens another: words owned at offsets 0 to
    // 0x20 and at 0x28 give 0 to 0x24 and 0x28 to 0x2C.
    if (!ranges.empty() && ranges.back().end == o) {
      ranges.back().end = end;
    } else {
      ranges.push_back({o, end});
    }
    // The next emitted code is not the next guest instruction, so falling through would run the
    // wrong code or an exit. The run is closed first, so that the branch is also reached when its
    // condition failed.
    if (done.goes_on && (i + 1 == job.owned.size() || job.owned[i + 1] != end)) {
      close_condition_run(state, run);
      emit_guest_branch(state, end, state.thumb);
    }
  }
  close_condition_run(state, run);
  close_function(state, label_positions);

  TranslatedFunction result;
  result.function.origin_ranges = std::move(ranges);
  result.function.entries.reserve(label_positions.size());
  // Literal ranges are appended unmerged behind the instruction ranges, so the list as a whole
  // need not ascend.
  result.function.origin_ranges.insert(result.function.origin_ranges.end(),
                                       state.literal_ranges.begin(), state.literal_ranges.end());
  for (const auto& [address, position] : label_positions) {
    result.function.entries.push_back({address, static_cast<std::uint32_t>(position)});
  }
  result.function.fixups = std::move(state.fixups);
  result.function.code = std::move(state.code).take();
  result.function.start = start;
  result.function.thumb = job.thumb;
  result.interpreted = std::move(state.interpreted);
  return result;
}

CompiledFunction compile_aot_function(const discover::CodeSegment& text,
                                      std::span<const std::uint32_t> shared,
                                      std::uint32_t function_index, std::uint32_t start,
                                      const CompileJob& job, CompileOptions options) {
  TranslatedFunction first =
      translate_aot_function(text, shared, function_index, start, job, options, job.labels);
  if (first.interpreted.empty()) return std::move(first.function);
  // Execution comes back from the interpreter at the next instruction: make it enterable.
  std::set<std::uint32_t> labels = job.labels;
  for (const std::uint32_t address : first.interpreted) {
    // Needs the owned addresses in ascending order.
    const auto it = std::lower_bound(job.owned.begin(), job.owned.end(), address);
    // The last owned instruction has no successor to label. For owned A and A + 4 with A
    // interpreted, A + 4 becomes a label, and one charge of 2 turns into two charges of 1.
    if (it != job.owned.end() && *it == address && it + 1 != job.owned.end()) {
      labels.insert(*(it + 1));
    }
  }
  // The first pass's code is dropped whole, since new labels change the charges and every position
  // behind them.
  return std::move(
      translate_aot_function(text, shared, function_index, start, job, options, labels).function);
}

}  // namespace velmor::aot::compiler_x64
