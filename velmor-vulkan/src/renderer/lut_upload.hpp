// The lookup-table block of a batch: the lighting, procedural-texture and fog tables as one
// storage buffer of f32 words, uploaded again only when a table changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "velmor-vulkan/src/renderer/draw_recorder.hpp"
#include "velmor-vulkan/src/renderer/gpu_memory.hpp"

namespace velmor::gpu::raster {
struct LightingLuts;
struct ProcTexLuts;
struct FogLut;
}  // namespace velmor::gpu::raster

namespace velmor::vulkan::renderer {

// Word positions in the block: 24 lighting tables of 256 (value, difference) pairs, the three
// procedural-texture curves of 128 pairs, its 256 colours and 256 colour differences (R, G, B,
// A each), and the 128 fog pairs.
inline constexpr std::size_t LUT_WORDS = LUT_BYTES / 4;
inline constexpr std::size_t LUT_LIGHTING_AT = 0;
inline constexpr std::size_t LUT_PROCTEX_CURVES_AT = 12288;
inline constexpr std::size_t LUT_PROCTEX_COLOURS_AT = LUT_PROCTEX_CURVES_AT + 768;
inline constexpr std::size_t LUT_PROCTEX_DIFFERENCES_AT = LUT_PROCTEX_COLOURS_AT + 1024;
inline constexpr std::size_t LUT_FOG_AT = LUT_PROCTEX_DIFFERENCES_AT + 1024;
static_assert(LUT_FOG_AT + 256 == LUT_WORDS);

// The tables a draw reads; a missing one is written as zeros.
struct LutTables {
  const gpu::raster::LightingLuts* lighting = nullptr;
  const gpu::raster::ProcTexLuts* proctex = nullptr;
  const gpu::raster::FogLut* fog = nullptr;
};

// The three tables' change markers; absent for a missing table.
struct LutMarkers {
  std::optional<std::uint64_t> lighting;
  std::optional<std::uint64_t> proctex;
  std::optional<std::uint64_t> fog;

  [[nodiscard]] static LutMarkers of(const LutTables& tables);
  // Every table `wanted` names is here with the same marker: a draw without the procedural
  // texture reuses a block that has it.
  [[nodiscard]] bool covers(const LutMarkers& wanted) const;
  friend bool operator==(const LutMarkers&, const LutMarkers&) = default;
};

// The block last uploaded in the current batch.
struct LutUploads {
  std::optional<std::uint64_t> last_offset;
  LutMarkers markers;
  // Blocks written since the renderer was made.
  std::uint64_t uploads = 0;

  // The batch that held the last upload was submitted.
  void forget() { last_offset.reset(); }
};

// Writes the block's LUT_WORDS words of `tables` into `out`.
void write_lut_block(const LutTables& tables, std::span<std::uint32_t, LUT_WORDS> out);

// The last upload's offset while its markers cover those of `tables`; otherwise LUT_BYTES
// written at the next multiple of `align` after `used` (the room error when they do not fit),
// recorded with their markers.
[[nodiscard]] HardwareResult<std::uint64_t> upload_luts(const GpuBuffer& upload,
                                                        std::uint64_t& used, LutUploads& last,
                                                        const LutTables& tables,
                                                        std::uint64_t align);

}  // namespace velmor::vulkan::renderer
