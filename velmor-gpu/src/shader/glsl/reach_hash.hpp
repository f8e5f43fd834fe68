// The translation key of a vertex program: what its translation is made of, hashed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmor::gpu::shader {
class Program;
}

namespace velmor::gpu::shader::glsl {

// "{packed} {entry}", then per reachable run in address order "|{start}", " {at}:{record}" per
// body instruction and its exit (" fall {at}", " end" or " flow {at}:{record}"); none when the
// program cannot be split from `entry`.
[[nodiscard]] std::optional<std::string> reach_text(const Program& program, std::uint32_t entry);

// FNV-1a 64 of `reach_text`: the same in every run of the process, so stored translations are
// found by it.
[[nodiscard]] std::optional<std::uint64_t> reach_hash(const Program& program, std::uint32_t entry);

}  // namespace velmor::gpu::shader::glsl
