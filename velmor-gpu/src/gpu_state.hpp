// What a save state keeps of the GPU: what the title's command stream has built up. Everything
// derived from it (decoded textures, caches, the renderer's surfaces) is rebuilt after a restore.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "velmor-gpu/src/raster/colour.hpp"
#include "velmor-gpu/src/raster/proctex_luts.hpp"
#include "velmor-gpu/src/shader/unit_state.hpp"
#include "velmor-gpu/src/state.hpp"

namespace velmor::gpu {

// The fields in the order the save-state file writes them.
struct GpuState {
  std::vector<std::uint32_t> external_regs;  // 4096 words
  std::vector<std::uint32_t> regs;           // 768 words
  shader::UnitState vertex_unit;
  shader::UnitState geometry_unit;
  std::vector<Vec4> fixed_attributes;  // 16
  std::array<std::uint32_t, 3> attribute_words{};
  std::uint32_t attribute_word_index = 0;
  std::vector<Vec4> immediate_vertex;  // 16
  std::uint32_t immediate_attribute = 0;
  std::vector<std::vector<Vec4>> immediate_vertices;  // 16 inputs each
  std::optional<PendingJump> pending_jump;
  ScreenRegs top_screen;
  ScreenRegs bottom_screen;
  std::uint64_t frames = 0;
  std::uint64_t draws = 0;
  std::uint64_t fills = 0;
  std::uint64_t transfers = 0;
  std::uint64_t vertices = 0;
  std::vector<raster::LutPair> lighting;                 // 6144 pairs: 24 tables of 256
  std::vector<raster::LutPair> proctex_pairs;            // 384
  std::vector<raster::Rgba> proctex_colours;             // 256
  std::vector<raster::Rgba> proctex_colour_differences;  // 256
  std::vector<raster::LutPair> fog;                      // 128

  friend bool operator==(const GpuState&, const GpuState&) = default;
};

}  // namespace velmor::gpu
