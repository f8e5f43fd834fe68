// Primitive assembly: shaded vertices to mapped, clipped and culled triangles.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmor-gpu/src/screen.hpp"
#include "velmor-gpu/src/shader/output_map.hpp"

namespace velmor::gpu::raster {

// Register 0x25E bits 8-9.
enum class PrimitiveMode : std::uint8_t { List = 0, Strip = 1, Fan = 2, Geometry = 3 };

[[nodiscard]] constexpr PrimitiveMode primitive_mode_from_regs(
    std::span<const std::uint32_t> regs) {
  return static_cast<PrimitiveMode>((regs[0x25E] >> 8) & 3);
}

// Register 0x40 bits 0-1: 0 none, 1 culls counter-clockwise, 2 and 3 clockwise.
[[nodiscard]] constexpr std::uint32_t cull_mode_from_regs(std::span<const std::uint32_t> regs) {
  return regs[0x40] & 3;
}

inline constexpr std::uint32_t NO_SLOT = 0xFFFFFFFF;

// The working lists of one draw; kept between draws so that a steady stream allocates nothing.
struct AssemblyLists {
  std::vector<Screen> screens;
  std::vector<std::uint32_t> slots;      // per input vertex its screen position, or NO_SLOT
  std::vector<std::uint32_t> triangles;  // triples into `screens`
  std::uint32_t clipped = 0;
  std::uint32_t culled = 0;

  void clear();
};

// Triangles of a primitive over n positions: n - 2 for strips and fans, n / 3 for lists.
[[nodiscard]] std::size_t triangle_count(PrimitiveMode mode, std::size_t n);
// The positions (into the index list, or the vertices) of triangle t's corners.
[[nodiscard]] std::array<std::size_t, 3> triangle_corners(PrimitiveMode mode, std::size_t t);

// Whether cull mode drops a triangle with these window corners.
[[nodiscard]] bool culls(std::uint32_t cull_mode, const Screen& a, const Screen& b,
                         const Screen& c);

struct AssemblyInput {
  std::span<const shader::OutputVertex> vertices;
  std::optional<std::span<const std::uint64_t>> indices;  // every entry below the vertex count
  PrimitiveMode mode = PrimitiveMode::List;
  std::uint32_t cull_mode = 0;
  Viewport viewport;
  bool has_renderer = false;
};

// Fills `out` (cleared first, capacity kept).
void assemble(const AssemblyInput& input, AssemblyLists& out);

}  // namespace velmor::gpu::raster
