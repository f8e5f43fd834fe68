// The lookup-table block: its words and its upload into a batch.
#include "velmor-vulkan/src/renderer/lut_upload.hpp"

#include <algorithm>
#include <bit>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/raster/fog.hpp"
#include "velmor-gpu/src/raster/lighting_luts.hpp"
#include "velmor-gpu/src/raster/proctex_luts.hpp"
#include "velmor-vulkan/src/renderer/upload_room.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Packs the lighting, procedural-texture and fog tables into one flat block of 32-bit words inside
// a batch's upload buffer. A draw's tables are first reduced to their change markers; when the
// last block covers these, its offset is handed back and nothing is written. Otherwise room is
// reserved, the block is filled and its offset and markers are recorded for the next draw. The
// record belongs to one batch's buffer, so it must be forgotten once that batch is submitted.
std::uint32_t bits(float f) {
  return std::bit_cast<std::uint32_t>(f);
}

// Pairs as value, then difference; answers the word after them.
std::size_t put_pairs(std::span<const gpu::raster::LutPair> pairs, std::span<std::uint32_t> out,
                      std::size_t at) {
  for (const gpu::raster::LutPair& p : pairs) {
    out[at++] = bits(p.value);
    out[at++] = bits(p.difference);
  }
  return at;
}

void put_colours(std::span<const gpu::raster::Rgba> colours, std::span<std::uint32_t> out,
                 std::size_t at) {
  for (const gpu::raster::Rgba& c : colours) {
    for (const float channel : c) out[at++] = bits(channel);
  }
}

}  // namespace

LutMarkers LutMarkers::of(const LutTables& tables) {
  LutMarkers m;
  if (tables.lighting != nullptr) m.lighting = tables.lighting->changes;
  if (tables.proctex != nullptr) m.proctex = tables.proctex->changes;
  if (tables.fog != nullptr) m.fog = tables.fog->changes;
  return m;
}

bool LutMarkers::covers(const LutMarkers& wanted) const {
  // An optional with a value never equals an empty one, so a wanted table that the block holds
  // only as zeros forces a new upload.
  const auto same = [](const auto& have, const auto& want) { return !want || want == have; };
  return same(lighting, wanted.lighting) && same(proctex, wanted.proctex) && same(fog, wanted.fog);
}

void write_lut_block(const LutTables& tables, std::span<std::uint32_t, LUT_WORDS> out) {
  // The steps below write only the tables that are present; without this the words of a missing
  // one would keep what the memory held before.
  std::ranges::fill(out, 0);
  if (tables.lighting != nullptr) {
    // Each table takes 512 words and put_pairs returns where the next begins, so 24 tables end at
    // word 12288, where the curves start.
    std::size_t at = LUT_LIGHTING_AT;
    for (const gpu::raster::LightingTable& table : *tables.lighting->tables)
      at = put_pairs(table, out, at);
  }
  if (tables.proctex != nullptr) {
    const gpu::raster::ProcTexTables& p = *tables.proctex->tables;
    (void)put_pairs(p.pairs, out, LUT_PROCTEX_CURVES_AT);
    put_colours(p.colours, out, LUT_PROCTEX_COLOURS_AT);
    put_colours(p.colour_differences, out, LUT_PROCTEX_DIFFERENCES_AT);
  }
  if (tables.fog != nullptr) (void)put_pairs(tables.fog->entries, out, LUT_FOG_AT);
}

HardwareResult<std::uint64_t> upload_luts(const GpuBuffer& upload, std::uint64_t& used,
                                          LutUploads& last, const LutTables& tables,
                                          std::uint64_t align) {
  const LutMarkers markers = LutMarkers::of(tables);
  if (last.last_offset && last.markers.covers(markers)) return *last.last_offset;
  VELMOR_TRY(const std::uint64_t at, reserve_upload(used, LUT_BYTES, align, upload.size));
  // The upload buffer's offsets keep the words' alignment: every alignment is a multiple of 4.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): mapped device memory
  auto* words = reinterpret_cast<std::uint32_t*>(upload.mapped + at);
  write_lut_block(tables, std::span<std::uint32_t, LUT_WORDS>(words, LUT_WORDS));
  last.last_offset = at;
  // The markers are replaced, not merged, because they describe this block alone: two draws that
  // each bring a table the other lacks upload again at every change between them.
  last.markers = markers;
  ++last.uploads;
  return at;
}

}  // namespace velmor::vulkan::renderer
