// The counts of draws shaded on the CPU although a renderer shades on the host GPU, by why:
// already shaded, with a geometry shader, or into a buffer not of whole 8x8 tiles.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace velmor::gpu::raster {

enum class CpuShadeReason : std::uint8_t { AlreadyShaded = 0, Geometry = 1, NotWholeTiles = 2 };

// The line logged every 3000 counted draws.
inline constexpr std::uint64_t CPU_SHADE_LOG_EVERY = 3000;

class CpuShadeStats {
 public:
  // Counts one draw; answers the log line when the draws counted reach a multiple of
  // CPU_SHADE_LOG_EVERY. W and H are the draw's target size.
  std::optional<std::string> count(CpuShadeReason reason, std::uint64_t vertices,
                                   std::uint32_t width, std::uint32_t height);

 private:
  std::array<std::atomic<std::uint64_t>, 3> draws_{};
  std::array<std::atomic<std::uint64_t>, 3> vertices_{};
};

// The process's counts.
CpuShadeStats& cpu_shade_stats();

}  // namespace velmor::gpu::raster
