// GLSL texts of conditions, comparisons, write masks and destinations, shared by every code form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::gpu::shader {
struct Op;
}

namespace velmor::gpu::shader::glsl {

// The condition of a flow instruction, its fields folded in; bool uniforms read `{prefix}flags`.
[[nodiscard]] std::string taken(const Op& op, std::string_view prefix);

// A `Cmp` mode (0 equal ... 5 greater or equal, 6 and 7 true) over two expressions.
[[nodiscard]] std::string compare(std::uint32_t mode, std::string_view a, std::string_view b);

// The selected components' letters: bit 3 x, bit 2 y, bit 1 z, bit 0 w.
[[nodiscard]] std::string mask(std::uint32_t mask);

// "outputs[n]" for destinations below 0x10, "temps[n]" for the temporaries.
[[nodiscard]] std::string register_name(std::uint32_t destination);

}  // namespace velmor::gpu::shader::glsl
