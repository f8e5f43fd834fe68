// The state one translation pass of a function writes through: its code, the jumps and calls
// bound later, the sites of its shared exits and what the translators need to know.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "velmor-aot/src/compiler_x64/compile_job.hpp"
#include "velmor-aot/src/discover/code_origins.hpp"
#include "velmor-aot/src/discover/code_segments.hpp"
#include "velmor-aot/src/x64/code_buffer.hpp"
#include "velmor-aot/src/x64/fixup.hpp"
#include "velmor-aot/src/x64/stubs.hpp"

namespace velmor::aot::compiler_x64 {

// A rel32 field that must reach the label of `target` in this function.
struct LabelJump {
  std::uint64_t position = 0;
  std::uint32_t target = 0;
};

// The ja of a call-depth check. Kind 1: the exit stores `target` in r15; kind 0: r15 already
// holds the callee.
struct DepthSite {
  std::uint64_t position = 0;
  std::uint32_t kind = 0;
  std::uint32_t target = 0;
};

// The jl of a block's budget charge.
struct BudgetSite {
  std::uint64_t position = 0;
  std::uint32_t block = 0;
  std::uint32_t count = 0;
};

// A guest access's slow path, written after the function's code: the jumps that lead to it,
// its stub, how a read's result is sign-extended (0, or the size) and where it goes back to.
struct SlowPath {
  std::uint64_t page_end = 0;  // 0: none
  std::uint64_t unmapped = 0;
  std::uint64_t back = 0;
  x64::Stub stub{};
  std::uint8_t sign_extend = 0;
  std::uint8_t reload = 0;  // the held registers to read back after the stub
};

struct TranslatorState {
  TranslatorState(const discover::CodeSegment& text_segment, std::span<const std::uint32_t> shared,
                  const std::set<std::uint32_t>& pass_labels)
      : text(text_segment), shared_starts(shared), labels(pass_labels) {}

  bool stale_check_written = false;
  std::uint64_t stale_jump = 0;
  std::uint64_t stale_return = 0;
  std::uint32_t start = 0;
  std::uint32_t function_index = 0;
  x64::CodeBuffer code;
  std::vector<x64::Fixup> fixups;
  std::vector<LabelJump> label_jumps;
  std::vector<std::uint64_t> return_jumps;
  std::vector<DepthSite> depth_sites;
  std::vector<BudgetSite> budget_sites;
  std::vector<SlowPath> slow_paths;
  std::vector<std::uint64_t> label_table_sites;  // the lea fields of computed jumps
  std::vector<std::uint32_t> interpreted;
  std::vector<discover::CodeRange> literal_ranges;
  const discover::CodeSegment& text;
  std::span<const std::uint32_t> shared_starts;  // ascending, starts with the Thumb bit
  const std::set<std::uint32_t>& labels;         // the pass's, no Thumb bit
  std::uint8_t fold_literals = 0;
  std::uint8_t vfp_short_vectors = 0;
  std::uint8_t thumb = 0;
  // The flags (N 8, Z 4, C 2, V 1) no later instruction reads before writing them: the flag
  // emitters leave out what only they would make.
  std::uint8_t dead_flags = 0;
  // Bit n: r n is held in its host register (held_registers.hpp).
  std::uint8_t held_registers = 0;
};

}  // namespace velmor::aot::compiler_x64
