// The vertex source of one draw as the draw routine takes it, the raw attribute arrays offered
// to a hardware renderer that shades on the host GPU, and the counters and result of a draw.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "velmor-gpu/src/shader/output_map.hpp"
#include "velmor-gpu/src/state.hpp"

namespace velmor::gpu::shader {
class ShaderUnit;
}

namespace velmor::gpu::raster {

// One attribute read by the host GPU from a guest range.
struct GpuAttribute {
  std::size_t range = 0;  // into GpuArrays::ranges
  std::uint32_t stride = 0;
  std::uint32_t offset = 0;
  std::uint32_t type = 0;
  std::uint32_t count = 0;

  bool operator==(const GpuAttribute&) const = default;
};

struct GuestRange {
  std::uint32_t address = 0;  // guest
  std::uint32_t length = 0;

  bool operator==(const GuestRange&) const = default;
};

struct GpuArrays {
  std::array<std::optional<GpuAttribute>, 16> attributes;  // by input register
  std::vector<GuestRange> ranges;
  std::array<Vec4, 16> defaults{};
};

// The vertices of a draw. The lists are borrowed: they outlive the call they are given to.
struct DrawVertices {
  // Vertices still to be shaded; an indexed draw carries the deduplicated inputs and the
  // position of each drawn vertex among them.
  struct Inputs {
    std::optional<std::span<const std::uint64_t>> positions;
    const shader::ShaderUnit* vertex_unit = nullptr;
    const shader::ShaderUnit* geometry_unit = nullptr;
    std::span<const VertexInputs> inputs;
  };
  // Raw arrays for a renderer that fetches and shades on the host GPU; the CPU cannot draw it.
  struct GpuInputs {
    const shader::ShaderUnit* vertex_unit = nullptr;
    const GpuArrays* arrays = nullptr;
    std::span<const std::uint32_t> indices;
  };
  // Shaded vertices in draw order.
  struct Shaded {
    std::span<const shader::OutputVertex> vertices;
  };
  struct ShadedIndexed {
    std::optional<std::span<const std::uint64_t>> positions;
    std::span<const shader::OutputVertex> vertices;
  };

  // The tag order is fixed: callers and the recognition passes build sources by it.
  std::variant<Inputs, GpuInputs, Shaded, ShadedIndexed> source;

  // The draw's vertex count: the position or index list's length, else the list's.
  [[nodiscard]] std::size_t count() const;
};

// The counters of one draw; the fragment counters are summed over all bands.
struct DrawStats {
  std::uint64_t vertices = 0;
  std::uint64_t triangles = 0;  // of the primitive, before clipping and culling
  std::uint32_t clipped_away = 0;
  std::uint32_t culled = 0;
  std::uint32_t pixels_written = 0;
  std::uint32_t failed_depth = 0;
  std::uint32_t failed_stencil = 0;
  std::uint32_t failed_alpha = 0;

  bool operator==(const DrawStats&) const = default;
};

// What the draw routine answers: whether it handled the draw (false only for GpuInputs the
// host GPU could not take: the caller then shades them itself) and the triangles handed to
// the host GPU or the pixels written.
struct DrawResult {
  bool handled = false;
  std::uint32_t amount = 0;

  bool operator==(const DrawResult&) const = default;
};

}  // namespace velmor::gpu::raster
