// The output map: which shader output components become which vertex attributes, the compact
// per-draw `OutputMap` that makes an `OutputVertex`, and the semantics array of the GPU path.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::gpu::shader {

// A shaded vertex as the rasteriser takes it: 22 floats.
struct OutputVertex {
  std::array<float, 4> position{};
  std::array<float, 4> color{};
  std::array<float, 4> quaternion{};
  std::array<float, 6> texcoords{};  // u0, v0, u1, v1, u2, v2
  float texcoord0_w = 0.0F;
  std::array<float, 3> view{};

  // Every float as a + (b - a) * t, in that order of operations.
  [[nodiscard]] static OutputVertex lerp(const OutputVertex& a, const OutputVertex& b, float t) {
    OutputVertex out;
    const auto mix = [t](const auto& x, const auto& y, auto& r) {
      for (std::size_t i = 0; i < r.size(); ++i) r[i] = (y[i] - x[i]) * t + x[i];
    };
    mix(a.position, b.position, out.position);
    mix(a.color, b.color, out.color);
    mix(a.quaternion, b.quaternion, out.quaternion);
    mix(a.texcoords, b.texcoords, out.texcoords);
    out.texcoord0_w = (b.texcoord0_w - a.texcoord0_w) * t + a.texcoord0_w;
    mix(a.view, b.view, out.view);
    return out;
  }

  bool operator==(const OutputVertex&) const = default;
};
static_assert(sizeof(OutputVertex) == 88);

// The semantic-component order of `OutputMap` and the semantics array: 0-3 position, 4-7 colour,
// 8-13 u0 v0 u1 v1 u2 v2, 14-17 quaternion, 18-20 view, 21 texcoord0 w, 22-23 unused.
inline constexpr std::size_t SEMANTICS = 24;
inline constexpr std::size_t MAPPED_SEMANTICS = 22;

// An output-map slot (the index among the enabled output registers) and a component.
struct SlotComponent {
  std::uint8_t slot = 0;
  std::uint8_t component = 0;

  bool operator==(const SlotComponent&) const = default;
};

// The output-map registers decoded, in SEMANTICS order; position is always present.
using DecodedOutputMap = std::array<std::optional<SlotComponent>, SEMANTICS>;

inline constexpr std::uint32_t SEMANTIC_PAST_ENABLED = 0xFFFFFFFE;  // read as 0.0
inline constexpr std::uint32_t SEMANTIC_ABSENT = 0xFFFFFFFF;        // read as the default

// The output registers a mask enables, ascending; a mask of 0 enables all sixteen.
[[nodiscard]] std::vector<std::uint32_t> enabled_output_registers(std::uint16_t mask);

// The enabled registers moved to the front in ascending order, the rest zero; mask 0 keeps all.
[[nodiscard]] Registers pack_output_registers(std::uint16_t mask, const Registers& outputs);

struct OutputMap {
  // Per semantic component: register * 4 + component below 64, 65 for 1.0, anything else 0.0.
  std::array<std::uint8_t, MAPPED_SEMANTICS> codes{};

  // From the GPU register file (768 words): register 0x4F's count and the maps from 0x50 on.
  [[nodiscard]] static DecodedOutputMap from_regs(std::span<const std::uint32_t> regs);
  // The draw's map from the decoded one and the output mask.
  [[nodiscard]] static OutputMap build(const DecodedOutputMap& decoded, std::uint16_t mask);

  [[nodiscard]] OutputVertex apply(const Registers& outputs) const;
  void extend_vertices(std::span<const Registers> blocks, std::vector<OutputVertex>& out) const;

  bool operator==(const OutputMap&) const = default;
};

// The semantics array of the GPU path, in SEMANTICS order.
[[nodiscard]] std::array<std::uint32_t, SEMANTICS> vertex_output_layout(
    std::span<const std::uint32_t> regs, std::uint16_t mask);

}  // namespace velmor::gpu::shader
