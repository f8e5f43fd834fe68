// Blend set-up, blending and the logic-operation table.
#include "velmor-gpu/src/raster/blend.hpp"

#include <algorithm>

namespace velmor::gpu::raster {
namespace {

// Word indices into the 768-word register span; from_regs and effective_logic_op share
// REG_COLOR_OP, so one enable bit decides between blending and logic operations.
constexpr std::uint32_t REG_COLOR_OP = 0x100;
constexpr std::uint32_t REG_BLEND_FUNC = 0x101;
constexpr std::uint32_t REG_LOGIC_OP = 0x102;
constexpr std::uint32_t REG_BLEND_COLOR = 0x103;
constexpr std::uint32_t BLEND_ENABLE = 1u << 8;
constexpr std::uint8_t LOGIC_COPY = 3;

// The caller shifts the wanted field down to bits 0-3, and the mask drops whatever fields lie
// above it.
BlendFactor factor_from_field(std::uint32_t field) {
  // Code 15 is One.
  const std::uint32_t code = field & 0xF;
  // The enumerators run from 0 to 14 in register-code order, so the cast needs no table and 15 is
  // the one code without an enumerator. Reordering BlendFactor would change what each code
  // selects.
  return code == 15 ? BlendFactor::One : static_cast<BlendFactor>(code);
}

std::uint8_t equation_from_field(std::uint32_t field) {
  // Codes 5-7 are Add.
  const std::uint32_t code = field & 7;
  // Codes 0-4 follow the order of BlendEquation, which blend_channel relies on when it casts the
  // number back.
  return code > 4 ? 0 : static_cast<std::uint8_t>(code);
}

// The factor for RGB channel c (0-2), or for alpha (c = 3).
float factor_value(BlendFactor factor, std::size_t c, const Rgba& src, const Rgba& dst,
                   const Rgba& constant) {
  // With c = 3 the colour factors read alpha, so ConstantColor and ConstantAlpha give the same
  // value in the alpha role.
  switch (factor) {
    case BlendFactor::Zero:
      return 0.0F;
    case BlendFactor::One:
      return 1.0F;
    case BlendFactor::SourceColor:
      return src[c];
    case BlendFactor::OneMinusSourceColor:
      return 1.0F - src[c];
    case BlendFactor::DestColor:
      return dst[c];
    case BlendFactor::OneMinusDestColor:
      return 1.0F - dst[c];
    case BlendFactor::SourceAlpha:
      return src[3];
    case BlendFactor::OneMinusSourceAlpha:
      return 1.0F - src[3];
    case BlendFactor::DestAlpha:
      return dst[3];
    case BlendFactor::OneMinusDestAlpha:
      return 1.0F - dst[3];
    case BlendFactor::ConstantColor:
      return constant[c];
    case BlendFactor::OneMinusConstantColor:
      return 1.0F - constant[c];
    case BlendFactor::ConstantAlpha:
      return constant[3];
    case BlendFactor::OneMinusConstantAlpha:
      return 1.0F - constant[3];
    case BlendFactor::SourceAlphaSaturate: {
      if (c == 3) return 1.0F;
      // std::min keeps its first argument when the other is NaN.
      return std::min(src[3], 1.0F - dst[3]);
    }
  }
  return 0.0F;
}

// The factors are already evaluated, and Min and Max leave them out. Each result passes through
// clamp01: 0.75 + 0.5 with both factors One is 1.25 and becomes 1.
float blend_channel(std::uint8_t equation, float src_factor, float dst_factor, float src,
                    float dst) {
  const float src_term = src_factor * src;
  const float dst_term = dst_factor * dst;
  switch (static_cast<BlendEquation>(equation)) {
    case BlendEquation::Subtract:
      return clamp01(src_term - dst_term);
    case BlendEquation::ReverseSubtract:
      return clamp01(dst_term - src_term);
    case BlendEquation::Min:
      // The source must come first: std::min and std::max return their first argument when the
      // comparison is false, so a NaN destination yields the source.
      return clamp01(std::min(src, dst));
    case BlendEquation::Max:
      return clamp01(std::max(src, dst));
    case BlendEquation::Add:
      break;
  }
  return clamp01(src_term + dst_term);
}

}  // namespace

BlendState BlendState::from_regs(std::span<const std::uint32_t, 768> regs) {
  BlendState state;
  // The default state has alpha_equation at BLEND_OFF, which is what enabled() tests. Returning it
  // before the other registers are read makes all states with blending off compare equal, whatever
  // factors remain there.
  if ((regs[REG_COLOR_OP] & BLEND_ENABLE) == 0) return state;
  const std::uint32_t func = regs[REG_BLEND_FUNC];
  // The factors are four nibbles from bit 16 up, and the equations sit in bits 0-2 and 8-10. For
  // 0x76760000 both source factors are 6 (SourceAlpha), both destination factors 7
  // (OneMinusSourceAlpha), and both equations Add.
  state.src_rgb = factor_from_field(func >> 16);
  state.dst_rgb = factor_from_field(func >> 20);
  state.src_alpha = factor_from_field(func >> 24);
  state.dst_alpha = factor_from_field(func >> 28);
  state.rgb_equation = equation_from_field(func);
  state.alpha_equation = equation_from_field(func >> 8);
  const std::uint32_t colour = regs[REG_BLEND_COLOR];
  for (std::size_t i = 0; i < 4; ++i) {
    // Red is the lowest byte: 0x80996633 gives 0x33 / 255 = 0.2 for red and 0x80 / 255, about
    // 0.502, for alpha.
    state.constant[i] = static_cast<float>((colour >> (8 * i)) & 0xFF) / 255.0F;
  }
  return state;
}

// Each channel gets the whole source and destination, because a factor for RGB may read alpha. The
// result goes to a separate value, so no channel sees another's blended output.
Rgba blend(const BlendState& state, const Rgba& src, const Rgba& dst) {
  Rgba out{};
  for (std::size_t c = 0; c < 3; ++c) {
    out[c] =
        blend_channel(state.rgb_equation, factor_value(state.src_rgb, c, src, dst, state.constant),
                      factor_value(state.dst_rgb, c, src, dst, state.constant), src[c], dst[c]);
  }
  out[3] = blend_channel(
      state.alpha_equation, factor_value(state.src_alpha, 3, src, dst, state.constant),
      factor_value(state.dst_alpha, 3, src, dst, state.constant), src[3], dst[3]);
  return out;
}

// The returned operation is at most 15 and so cannot be mistaken for LOGIC_OP_NONE (255).
std::uint8_t effective_logic_op(std::span<const std::uint32_t, 768> regs) {
  if ((regs[REG_COLOR_OP] & BLEND_ENABLE) != 0) return LOGIC_OP_NONE;
  const auto op = static_cast<std::uint8_t>(regs[REG_LOGIC_OP] & 0xF);
  return op == LOGIC_COPY ? LOGIC_OP_NONE : op;
}

// The operations work bit by bit, so one call handles all four packed channels. Callers must test
// for LOGIC_OP_NONE first: the mask would turn 255 into operation 15.
std::uint32_t apply_logic_op(std::uint8_t op, std::uint32_t s, std::uint32_t d) {
  switch (op & 0xF) {
    case 0:
      return 0;
    case 1:
      return s & d;
    case 2:
      return s & ~d;
    case 3:
      return s;
    case 4:
      return ~std::uint32_t{0};
    case 5:
      return ~s;
    case 6:
      return d;
    case 7:
      return ~d;
    case 8:
      return ~(s & d);
    case 9:
      return s | d;
    case 10:
      return ~(s | d);
    case 11:
      return s ^ d;
    case 12:
      return ~(s ^ d);
    case 13:
      return ~s & d;
    case 14:
      return s | ~d;
    default:
      return ~s | d;
  }
}

}  // namespace velmor::gpu::raster
