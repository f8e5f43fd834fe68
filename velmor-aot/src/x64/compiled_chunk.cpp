// Packing one compiled function into its chunk.
#include "velmor-aot/src/x64/compiled_chunk.hpp"

#include <utility>

namespace velmor::aot::x64 {

// Appends one function's code, fix-ups and entries to the chunk's shared buffers, recording each
// buffer's size before and after as the function's bounds. These are indices, so they outlast
// reallocation, and an empty part gives begin == end.
void CompiledChunk::add(compiler_x64::CompiledFunction&& function) {
  compiler_x64::CompiledFunction f = std::move(function);
  PackedFunction packed;
  packed.start = f.start;
  packed.thumb = f.thumb;
  packed.code_begin = code.size();
  code.insert(code.end(), f.code.begin(), f.code.end());
  packed.code_end = code.size();
  packed.fixups_begin = fixups.size();
  fixups.insert(fixups.end(), f.fixups.begin(), f.fixups.end());
  packed.fixups_end = fixups.size();
  packed.entries_begin = entries.size();
  entries.insert(entries.end(), f.entries.begin(), f.entries.end());
  packed.entries_end = entries.size();
  functions.push_back(packed);
  // Pushed in step with functions, so the same index names the same function in both.
  origins.push_back({f.start, discover::merge_code_ranges(std::move(f.origin_ranges))});
}

}  // namespace velmor::aot::x64
