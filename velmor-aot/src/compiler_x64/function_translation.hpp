// One guest function compiled into a self-contained piece of x86-64 code: labels with their
// budget charges, the stale check of the start, the instructions, and the shared ways out.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "velmor-aot/src/compiler_x64/compile_job.hpp"
#include "velmor-aot/src/discover/code_segments.hpp"

namespace velmor::aot::compiler_x64 {

struct TranslatedFunction {
  CompiledFunction function;
  std::vector<std::uint32_t> interpreted;  // in emission order
};

// One pass with the given label set.
[[nodiscard]] TranslatedFunction translate_aot_function(const discover::CodeSegment& text,
                                                        std::span<const std::uint32_t> shared,
                                                        std::uint32_t function_index,
                                                        std::uint32_t start, const CompileJob& job,
                                                        CompileOptions options,
                                                        const std::set<std::uint32_t>& labels);

// The job's labels; when that pass interpreted anything, a second pass in which each owned
// instruction after an interpreted one is a label too. Touches no shared state.
[[nodiscard]] CompiledFunction compile_aot_function(const discover::CodeSegment& text,
                                                    std::span<const std::uint32_t> shared,
                                                    std::uint32_t function_index,
                                                    std::uint32_t start, const CompileJob& job,
                                                    CompileOptions options);

}  // namespace velmor::aot::compiler_x64
