// Environment switches of the software draw path, each read once on first use and kept.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmor::gpu::raster {

// VELMOR_FILTER: which bits of a texture unit's parameter word make sampling bilinear.
enum class FilterRule : std::uint8_t {
  Split = 0,    // bit 2, the minification filter
  Default = 1,  // bit 1, the magnification filter
  Any = 2,      // either bit
  Linear = 3,   // always, the mipmap filter too
};

// Parsers of the raw values (nullptr: unset).
[[nodiscard]] FilterRule filter_rule_from(const char* raw);
[[nodiscard]] float reuse_px_from(const char* raw);
[[nodiscard]] std::size_t shade_chunk_from(const char* raw);
[[nodiscard]] std::size_t shade_depth_from(const char* raw);
[[nodiscard]] std::size_t parallel_vertices_from(const char* raw);

// Geometry-shader draws may be shaded on the host GPU.
[[nodiscard]] bool gpu_geometry();
// Portrait draws are recognised by their register values.
[[nodiscard]] bool portraits();
[[nodiscard]] bool cpu_shade_log();
[[nodiscard]] bool no_vcache();
[[nodiscard]] bool battle_detect();
// The textures that draws sample are logged (VELMOR_LOG_DRAWS).
[[nodiscard]] bool log_draws();
[[nodiscard]] bool shade_ahead();
// Pixel tolerance when comparing a draw's vertices with their counterparts.
[[nodiscard]] float reuse_px();
[[nodiscard]] FilterRule filter_rule();
// Vertices per shading job, at least 16.
[[nodiscard]] std::size_t shade_chunk();
// Shaded-ahead draws that may be pending, at least 1.
[[nodiscard]] std::size_t shade_depth();
// Vertex lists shorter than this are shaded on the calling thread.
[[nodiscard]] std::size_t parallel_vertices();

}  // namespace velmor::gpu::raster
