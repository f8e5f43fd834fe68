// What the draw routine keeps for the hardware renderer between draws: the vertex output
// layout of the last draw, the geometry programs' slot counts, the working lists of draws the
// host GPU shades, and the count of geometry draws it ran.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "velmor-gpu/src/renderer_request.hpp"
#include "velmor-gpu/src/state.hpp"

namespace velmor::gpu::shader {
class ShaderUnit;
}

namespace velmor::gpu::raster {

// Registers 0x4F, 0x50-0x56 and 0x2BD.
inline constexpr std::size_t OUTPUT_LAYOUT_KEY_WORDS = 9;

struct OutputLayoutCache {
  bool valid = false;
  std::array<std::uint32_t, OUTPUT_LAYOUT_KEY_WORDS> key{};
  OutputLayout layout{};
};

// By (program fingerprint, entry point): the emit slots of a program that translates, none for
// one that does not.
using GeometrySlotCache =
    std::map<std::pair<std::uint64_t, std::uint32_t>, std::optional<std::uint32_t>>;

struct HardwareDrawState {
  OutputLayoutCache output_layout;
  GeometrySlotCache geometry_slots;
  // Lent to each draw: the triangle list of a GPU-shaded draw, and the inputs in draw order and
  // the slot list of a GPU geometry draw.
  std::vector<std::uint32_t> indices;
  std::vector<VertexInputs> geometry_inputs;
  std::vector<std::uint32_t> geometry_slot_list;
  std::uint64_t geometry_draws = 0;  // geometry programs run on the host GPU
};

// The vertex output layout of the registers (mask register 0x2BD), computed again only when
// the nine words it reads changed.
const OutputLayout& cached_output_layout(OutputLayoutCache& cache,
                                         std::span<const std::uint32_t> regs);

// The geometry unit's slot count from the cache, asking the translator on a miss; a unit
// without a decoded program does not translate.
std::optional<std::uint32_t> geometry_slots_cached(GeometrySlotCache& cache,
                                                   const shader::ShaderUnit& unit);

}  // namespace velmor::gpu::raster
