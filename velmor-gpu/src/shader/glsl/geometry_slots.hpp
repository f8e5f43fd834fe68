// What the GLSL translator can do with a geometry program: whether it draws on the host GPU as
// emit slots, and how many slots each invocation needs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <tuple>

#include "velmor-gpu/src/shader/glsl/runs.hpp"

namespace velmor::gpu::shader {
class Program;
}

namespace velmor::gpu::shader::glsl {

class Translator;

// Most completing emits from (address, open blocks, completes).
using EmitMemo = std::map<std::tuple<std::uint32_t, Stack, bool>, std::uint32_t>;

// 3 x the most completing emits an invocation can run: the program's forward flow, with at most
// one backward jump counted as ten passes; none past 32 triangles, with none at all, or with
// calls, loops, breaks or backward ifs.
[[nodiscard]] std::optional<std::uint32_t> geometry_slots(const Program& program,
                                                          std::uint32_t entry_point);

// The most completing emits any path from `at` can run over the translator's reachable runs,
// backward jumps not followed.
[[nodiscard]] std::uint32_t most_emits(const Translator& translator, std::uint32_t at,
                                       const Stack& open, bool completes, EmitMemo& memo);

}  // namespace velmor::gpu::shader::glsl
