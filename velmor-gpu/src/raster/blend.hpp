// Blending and logic operations of the fragment pipeline: the per-draw set-up from the
// fragment-operation registers and the per-fragment arithmetic.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "velmor-gpu/src/raster/colour.hpp"

namespace velmor::gpu::raster {

enum class BlendFactor : std::uint8_t {
  Zero,
  One,
  SourceColor,
  OneMinusSourceColor,
  DestColor,
  OneMinusDestColor,
  SourceAlpha,
  OneMinusSourceAlpha,
  DestAlpha,
  OneMinusDestAlpha,
  ConstantColor,
  OneMinusConstantColor,
  ConstantAlpha,
  OneMinusConstantAlpha,
  SourceAlphaSaturate,
};

enum class BlendEquation : std::uint8_t { Add, Subtract, ReverseSubtract, Min, Max };

// The alpha equation's value while blending is off.
inline constexpr std::uint8_t BLEND_OFF = 255;
// No logic operation applies.
inline constexpr std::uint8_t LOGIC_OP_NONE = 255;

struct BlendState {
  Rgba constant{};
  BlendFactor src_rgb = BlendFactor::One;
  BlendFactor dst_rgb = BlendFactor::Zero;
  BlendFactor src_alpha = BlendFactor::One;
  BlendFactor dst_alpha = BlendFactor::Zero;
  std::uint8_t rgb_equation = 0;
  std::uint8_t alpha_equation = BLEND_OFF;

  [[nodiscard]] static BlendState from_regs(std::span<const std::uint32_t, 768> regs);
  [[nodiscard]] bool enabled() const { return alpha_equation != BLEND_OFF; }

  friend bool operator==(const BlendState&, const BlendState&) = default;
};

// Colours are four floats in [0, 1]; the state has blending on.
[[nodiscard]] Rgba blend(const BlendState& state, const Rgba& src, const Rgba& dst);

// The logic operation to apply, or LOGIC_OP_NONE: blending wins, and Copy needs none.
[[nodiscard]] std::uint8_t effective_logic_op(std::span<const std::uint32_t, 768> regs);

// One of the 16 operations on packed colours (R | G << 8 | B << 16 | A << 24).
[[nodiscard]] std::uint32_t apply_logic_op(std::uint8_t op, std::uint32_t src, std::uint32_t dst);

}  // namespace velmor::gpu::raster
