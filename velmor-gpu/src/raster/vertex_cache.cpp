/*
 * Keeps shaded vertex lists by key and decides whether a later draw may take one. A store copies
 * three vertices of the list out as probes; a lookup shades the new draw's three probes afresh and
 * gives out the list if probe_matches accepts each pair. A hit marks the entry used, so that key
 * misses until another store replaces the entry.
 */
#include "velmor-gpu/src/raster/vertex_cache.hpp"

#include <cmath>
#include <utility>

#include "velmor-gpu/src/raster/cpu_shading.hpp"
#include "velmor-gpu/src/raster/shading_registers.hpp"
#include "velmor-gpu/src/shader/isa/operand_descriptor.hpp"

namespace velmor::gpu::raster {
namespace {

constexpr std::size_t REG_VIEWPORT_HALF_WIDTH = 0x41;
constexpr std::size_t REG_VIEWPORT_HALF_HEIGHT = 0x43;
constexpr float MIN_W = 0.001F;
constexpr float W_SHARE = 0.01F;
constexpr float QUATERNION_STEP = 0.02F;
constexpr float TEXCOORD_STEP = 0.002F;

}  // namespace

bool probe_matches(const shader::OutputVertex& now, const shader::OutputVertex& stored,
                   float half_width, float half_height, float tolerance_px) {
  const float w = now.position[3];
  const float old_w = stored.position[3];
  // The floor on both w values keeps the divisions below away from zero. These tests are written
  // negated so that a NaN, which fails every comparison, counts as a mismatch.
  if (!(w >= MIN_W && old_w >= MIN_W)) return false;
  if (!(std::fabs(w - old_w) <= W_SHARE * w)) return false;
  for (std::size_t c = 0; c < 4; ++c) {
    if (!(std::fabs(now.quaternion[c] - stored.quaternion[c]) < QUATERNION_STEP)) return false;
  }
  for (std::size_t c = 0; c < 2; ++c) {
    if (!(std::fabs(now.texcoords[c] - stored.texcoords[c]) < TEXCOORD_STEP)) return false;
  }
  // x / w runs from -1 to 1 over the viewport, so half its width turns a difference into pixels:
  // at 128, a difference of 1/128 is one pixel, which the strict comparison refuses at a tolerance
  // of 1.
  const float dx = (now.position[0] / w - stored.position[0] / old_w) * half_width;
  const float dy = (now.position[1] / w - stored.position[1] / old_w) * half_height;
  return std::fabs(dx) < tolerance_px && std::fabs(dy) < tolerance_px;
}

SharedVertices VertexCache::lookup(std::span<const std::uint32_t> regs,
                                   const shader::ShaderUnit& vertex_unit, std::uint64_t key,
                                   std::span<const VertexInputs, 3> probes, float tolerance_px) {
  const auto at = entries_.find(key);
  // A used entry is turned away here, before the probes cost any shading.
  if (at == entries_.end() || at->second.used != 0) return nullptr;
  // The probes are shaded by the vertex program alone.
  if ((regs[REG_GEOMETRY_STAGE] & 3) == 2) return nullptr;
  const ShadedVertices now = shade_vertices(regs, vertex_unit, vertex_unit, probes, std::nullopt);
  const float half_width = shader::isa::decode_float24(regs[REG_VIEWPORT_HALF_WIDTH]);
  const float half_height = shader::isa::decode_float24(regs[REG_VIEWPORT_HALF_HEIGHT]);
  VertexCacheEntry& entry = at->second;
  for (std::size_t k = 0; k < 3; ++k) {
    if (!probe_matches(now.vertices[k], entry.probes[k], half_width, half_height, tolerance_px)) {
      return nullptr;
    }
  }
  // Set only after all three probes matched, so a refused lookup leaves the entry for another
  // draw.
  entry.used = 1;
  return entry.vertices;
}

void VertexCache::store(std::uint64_t key, SharedVertices vertices) {
  if (!vertices || vertices->empty()) return;
  const std::vector<shader::OutputVertex>& list = *vertices;
  VertexCacheEntry entry{
      .vertices = nullptr, .probes = {list.front(), list[list.size() / 2], list.back()}, .used = 0};
  entry.vertices = std::move(vertices);
  // The count is taken before the insert, so the map can reach 257 entries. Lists already handed
  // out live on through their shared pointers.
  if (entries_.size() > KEPT) entries_.clear();
  // Replacing an entry also puts `used` back to 0, which makes the key available again.
  entries_.insert_or_assign(key, std::move(entry));
}

const VertexCacheEntry* VertexCache::find(std::uint64_t key) const {
  const auto at = entries_.find(key);
  return at == entries_.end() ? nullptr : &at->second;
}

}  // namespace velmor::gpu::raster
