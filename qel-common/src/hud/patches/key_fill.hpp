// The key colours the special-screen programs key away, the register copies that fill with
// them, and the full-screen triangle of the once-per-frame fills.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "velmor-gpu/src/shader/output_map.hpp"

namespace qel::hud {

// Constant-colour words: red in bits 0-7, alpha in bits 24-31.
inline constexpr std::uint32_t KEY_CYAN = 0xFFFFFF00;
inline constexpr std::uint32_t KEY_BLUE = 0xFFFF0000;
inline constexpr std::uint32_t KEY_MAGENTA = 0xFFFF00FF;

// A whole 768-word file: the words given, zero past them.
[[nodiscard]] std::vector<std::uint32_t> full_register_copy(std::span<const std::uint32_t> regs);

// A copy drawing a plain triangle list in the key colour, blending, tests and textures off.
[[nodiscard]] std::vector<std::uint32_t> key_fill(std::span<const std::uint32_t> regs,
                                                  std::uint32_t key);
// A copy whose combiners give the key colour, textures off; all else kept.
[[nodiscard]] std::vector<std::uint32_t> key_fill_combiner(std::span<const std::uint32_t> regs,
                                                           std::uint32_t key);

// One triangle over the whole target in the key colour.
[[nodiscard]] std::array<velmor::gpu::shader::OutputVertex, 3> full_screen_triangle(
    std::uint32_t key);

}  // namespace qel::hud
