// The label table of computed jumps: one 32-bit entry per possible label address between the
// function's lowest and highest label, the distance from the table to that label's code, or to
// a jump to the dispatch stub where no label is.
#include "velmor-aot/src/compiler_x64/computed_jump.hpp"

#include <optional>
#include <vector>

#include "velmor-aot/src/compiler_x64/control_flow.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"
#include "velmor-aot/src/x64/stubs.hpp"

namespace velmor::aot::compiler_x64 {

using namespace x64;

namespace {

// 16 KiB of table at most: larger functions keep the dispatch.
constexpr std::uint32_t MAX_TABLE_ENTRIES = 4096;
constexpr std::uint8_t MOVSXD = 0x63;

struct TableSpan {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::uint8_t shift = 0;  // instruction size as a power of two
};

std::optional<TableSpan> label_span(const TranslatorState& state) {
  if (state.labels.empty()) return std::nullopt;
  const std::uint8_t shift = state.thumb != 0 ? 1 : 2;
  const std::uint32_t first = *state.labels.begin();
  const std::uint32_t count = ((*state.labels.rbegin() - first) >> shift) + 1;
  if (count > MAX_TABLE_ENTRIES) return std::nullopt;
  return TableSpan{first, count, shift};
}

}  // namespace

void emit_computed_jump(TranslatorState& state, Reg target) {
  CodeBuffer& code = state.code;
  std::vector<std::size_t> to_probe;
  if (const std::optional<TableSpan> span = label_span(state)) {
    if (target != RDX) emit_mov_rr32(code, RDX, target);
    // A stale function is left to the dispatch, which no longer enters it.
    emit_load64(code, RAX, RBX, STALE);
    emit_test_rr64(code, RAX, RAX);
    to_probe.push_back(emit_jcc_rel32(code, CC_NE));
    // The index; a target in the other instruction set, or between instructions, has low bits
    // left that the rotation moves to the top, out of the table.
    emit_alu_ri32(code, ALU_SUB, RDX, span->first | state.thumb);
    emit_shift_ri32(code, SHIFT_ROR, RDX, span->shift);
    emit_alu_ri32(code, ALU_CMP, RDX, span->count);
    to_probe.push_back(emit_jcc_rel32(code, CC_AE));
    state.label_table_sites.push_back(emit_lea_rip64(code, RCX));
    emit_mem_index_op(code, 0, true, MOVSXD, false, 0, RAX, RCX, RDX, 2);
    emit_alu_rr64(code, ALU_ADD, RAX, RCX);
    emit_jmp_r64(code, RAX);
  }
  for (const std::size_t field : to_probe) patch_rel32(code, field, code.size());
  // The dispatch cache probed here, so that each site's indirect jump is its own; whatever the
  // probe does not find, the dispatch stub looks up.
  const DispatchProbe probe = emit_dispatch_probe(code);
  patch_rel32(code, probe.miss, code.size());
  patch_rel32(code, probe.no_code, code.size());
  emit_stub_jump(state, Stub::DispatchJump);
}

void close_label_table(TranslatorState& state,
                       std::span<const std::pair<std::uint32_t, std::uint64_t>> labels) {
  if (state.label_table_sites.empty()) return;
  const std::optional<TableSpan> span = label_span(state);
  if (!span) return;
  CodeBuffer& code = state.code;
  const std::size_t miss = code.size();
  emit_stub_jump(state, Stub::DispatchJump);
  while (code.size() % 4 != 0) code.put(0xCC);
  const std::size_t table = code.size();
  for (const std::uint64_t site : state.label_table_sites) patch_rel32(code, site, table);
  const auto distance = [&](std::uint64_t position) {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(position) -
                                      static_cast<std::int64_t>(table));
  };
  std::vector<std::uint32_t> entries(span->count, distance(miss));
  const std::uint32_t alignment = (1u << span->shift) - 1;
  for (const auto& [address, position] : labels) {
    const std::uint32_t offset = address - span->first;
    if (address < span->first || (offset & alignment) != 0) continue;
    const std::uint32_t index = offset >> span->shift;
    if (index < span->count) entries[index] = distance(position);
  }
  for (const std::uint32_t entry : entries) code.put_u32(entry);
}

}  // namespace velmor::aot::compiler_x64
