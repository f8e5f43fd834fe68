// The compiled functions of one chunk packed into a few buffers, so that each function's own
// vectors are released on the thread that made them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "velmor-aot/src/compiler_x64/compile_job.hpp"
#include "velmor-aot/src/discover/code_origins.hpp"
#include "velmor-aot/src/x64/fixup.hpp"

namespace velmor::aot::x64 {

// One function's parts of the chunk's buffers, as [begin, end) indices.
struct PackedFunction {
  std::uint32_t start = 0;  // no Thumb bit
  std::uint8_t thumb = 0;
  std::size_t code_begin = 0, code_end = 0;
  std::size_t fixups_begin = 0, fixups_end = 0;    // positions from the function's first byte
  std::size_t entries_begin = 0, entries_end = 0;  // ascending by address
};

struct CompiledChunk {
  std::vector<std::uint8_t> code;
  std::vector<Fixup> fixups;
  std::vector<compiler_x64::EntryPair> entries;
  std::vector<PackedFunction> functions;
  std::vector<discover::OriginFunction> origins;  // per function, ranges merged

  // Appends the function's results and releases its vectors.
  void add(compiler_x64::CompiledFunction&& function);

  [[nodiscard]] std::span<const std::uint8_t> code_of(const PackedFunction& f) const {
    return std::span(code).subspan(f.code_begin, f.code_end - f.code_begin);
  }
  [[nodiscard]] std::span<const Fixup> fixups_of(const PackedFunction& f) const {
    return std::span(fixups).subspan(f.fixups_begin, f.fixups_end - f.fixups_begin);
  }
  [[nodiscard]] std::span<const compiler_x64::EntryPair> entries_of(const PackedFunction& f) const {
    return std::span(entries).subspan(f.entries_begin, f.entries_end - f.entries_begin);
  }
};

}  // namespace velmor::aot::x64
