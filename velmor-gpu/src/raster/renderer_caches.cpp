// The output-layout and geometry-slot caches of the draw routine.
#include "velmor-gpu/src/raster/renderer_caches.hpp"

#include "velmor-gpu/src/shader/glsl/geometry_slots.hpp"
#include "velmor-gpu/src/shader/output_map.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::raster {

// The reference points into the cache, so a later call with other registers overwrites the layout
// it shows.
const OutputLayout& cached_output_layout(OutputLayoutCache& cache,
                                         std::span<const std::uint32_t> regs) {
  std::array<std::uint32_t, OUTPUT_LAYOUT_KEY_WORDS> key{};
  // Copies 0x4F to 0x56 into words 0 to 7; the mask register follows as word 8. A register the
  // layout depends on must be in this key, or a stale layout is returned.
  for (std::size_t k = 0; k < 8; ++k) key[k] = regs[0x4F + k];
  key[8] = regs[0x2BD];
  if (!cache.valid || cache.key != key) {
    cache.layout = shader::vertex_output_layout(regs, static_cast<std::uint16_t>(key[8]));
    cache.key = key;
    cache.valid = true;
  }
  return cache.layout;
}

std::optional<std::uint32_t> geometry_slots_cached(GeometrySlotCache& cache,
                                                   const shader::ShaderUnit& unit) {
  const auto key = std::make_pair(unit.fingerprint(), unit.entry_point);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  std::optional<std::uint32_t> slots;
  if (unit.decoded) slots = shader::glsl::geometry_slots(*unit.decoded, unit.entry_point);
  // An empty result is stored as well, so a program that does not translate is not tried again.
  cache.emplace(key, slots);
  return slots;
}

}  // namespace velmor::gpu::raster
