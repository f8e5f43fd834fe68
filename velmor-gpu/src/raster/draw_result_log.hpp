// The draw routine's trace lines: the draw as it starts, and its result.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "velmor-gpu/src/raster/draw_target.hpp"
#include "velmor-gpu/src/raster/draw_vertices.hpp"
#include "velmor-gpu/src/raster/fragment_state.hpp"
#include "velmor-gpu/src/screen.hpp"

namespace velmor::gpu::raster {

void log_draw_start(std::span<const std::uint32_t> regs, const DrawTargetSetup& setup,
                    std::uint64_t count);

void log_draw_result(std::span<const std::uint32_t> regs, const FragmentState& state,
                     const DrawStats& stats, std::span<const shader::OutputVertex> vertices,
                     const Viewport& viewport);

// "[0000ABCD, ...]": register words in upper-case hexadecimal.
[[nodiscard]] std::string hex_words(std::span<const std::uint32_t> words);

}  // namespace velmor::gpu::raster
