// Counting CPU-shaded draws.
#include "velmor-gpu/src/raster/cpu_shade_stats.hpp"

#include <fmt/format.h>

namespace velmor::gpu::raster {

// The reason's value indexes both arrays, so the enumerators must stay 0 to 2.
std::optional<std::string> CpuShadeStats::count(CpuShadeReason reason, std::uint64_t vertices,
                                                std::uint32_t width, std::uint32_t height) {
  const auto k = static_cast<std::size_t>(reason);
  vertices_[k].fetch_add(vertices);
  draws_[k].fetch_add(1);
  std::array<std::uint64_t, 3> d{};
  std::array<std::uint64_t, 3> v{};
  for (std::size_t i = 0; i < 3; ++i) {
    d[i] = draws_[i].load();
    v[i] = vertices_[i].load();
  }
  // The total spans all reasons: 1000 + 1500 + 500 draws give a line. This draw was added before
  // the loads, so it counts itself.
  if ((d[0] + d[1] + d[2]) % CPU_SHADE_LOG_EVERY != 0) return std::nullopt;
  // The size is that of the draw completing the multiple, whatever its reason.
  return fmt::format(
      "CPU-shaded draws: {} already shaded ({} vertices), {} with a geometry shader ({}), {} into "
      "a buffer not of whole 8x8 tiles ({}, {}x{})",
      d[0], v[0], d[1], v[1], d[2], v[2], width, height);
}

CpuShadeStats& cpu_shade_stats() {
  // Initialised once, on first call, even with several threads.
  static CpuShadeStats stats;
  return stats;
}

}  // namespace velmor::gpu::raster
