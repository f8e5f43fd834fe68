// A shaded vertex mapped through the viewport, ready for rasterising.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "velmor-gpu/src/shader/output_map.hpp"

namespace velmor::gpu {

// Registers 0x41, 0x43 (half sizes, float24) and 0x68 (10-bit signed offsets).
struct Viewport {
  float width = 0.0F;
  float height = 0.0F;
  float x = 0.0F;
  float y = 0.0F;

  [[nodiscard]] static Viewport from_regs(std::span<const std::uint32_t> regs);
};

struct Screen {
  float x = 0.0F;  // window position in pixels, snapped to 1/16; y grows upwards
  float y = 0.0F;
  float z = 0.0F;  // z / w
  float inv_w = 0.0F;
  float clip_x = 0.0F;
  float clip_y = 0.0F;
  float w = 0.0F;
  std::array<float, 4> color{};
  std::array<std::array<float, 2>, 3> texcoords{};
  float texcoord0_w = 0.0F;
  std::array<float, 4> quaternion{};
  std::array<float, 3> view{};

  // The one mapping of a vertex to the window, whatever its w: the callers decide which
  // vertices may be mapped.
  [[nodiscard]] static Screen map(const shader::OutputVertex& vertex, const Viewport& viewport);
  // The vertex mapped, or nothing when its w is below 1e-5 or NaN.
  [[nodiscard]] static std::optional<Screen> from_vertex(const shader::OutputVertex& vertex,
                                                         const Viewport& viewport);

  bool operator==(const Screen&) const = default;
};

// The smallest w a vertex may have and still be mapped.
inline constexpr float MIN_W = 1e-5F;

// round(v * 16) / 16 in single precision, halves away from zero.
[[nodiscard]] float snap_sixteenth(float v);

[[nodiscard]] std::string debug_string(const Screen& screen);

}  // namespace velmor::gpu
