// One function's work order and its compiled result, as the compile driver and the function
// translation hand them to each other.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "velmor-aot/src/discover/code_origins.hpp"
#include "velmor-aot/src/discover/code_segments.hpp"
#include "velmor-aot/src/x64/fixup.hpp"

namespace velmor::aot::compiler_x64 {

// Translation options every function compile gets; the driver only passes them on.
struct CompileOptions {
  bool fold_literals = true;
  bool vfp_short_vectors = true;
};

struct CompileJob {
  std::uint32_t start = 0;           // no Thumb bit
  std::vector<std::uint32_t> owned;  // the instructions this function compiles, ascending
  std::set<std::uint32_t> labels;    // the owned instructions that must be enterable
  std::uint8_t thumb = 0;
  discover::FunctionOrigin origin = discover::FunctionOrigin::Entry;
};

// A guest address (no Thumb bit) that can be entered at `position` of the function's code.
struct EntryPair {
  std::uint32_t address = 0;
  std::uint32_t position = 0;
  friend bool operator==(const EntryPair&, const EntryPair&) = default;
};

struct CompiledFunction {
  std::vector<std::uint8_t> code;  // position 0 is the call entry
  std::vector<EntryPair> entries;  // ascending by address
  std::vector<x64::Fixup> fixups;
  std::vector<discover::CodeRange> origin_ranges;
  std::uint32_t start = 0;
  std::uint8_t thumb = 0;
};

}  // namespace velmor::aot::compiler_x64
