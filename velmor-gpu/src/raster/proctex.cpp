// Procedural-texture evaluation: shifts, noise, clamping, mapping, the curve and colour tables.
#include "velmor-gpu/src/raster/proctex.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace velmor::gpu::raster {
namespace {

constexpr std::uint32_t REG_TEXTURING = 0x80;
constexpr std::uint32_t PROCTEX_ON = 1u << 10;

constexpr std::array<std::uint32_t, 16> NOISE_P = {0, 4,  10, 8,  4,  9,  7, 12,
                                                   5, 15, 13, 14, 11, 15, 2, 11};
constexpr std::array<std::uint32_t, 16> NOISE_Q = {10, 2,  15, 8, 0,  7, 4, 5,
                                                   5,  13, 2,  6, 13, 9, 3, 14};

// The numbers follow the order of the curves in ProcTexTables::pairs, as curve() multiplies them
// by 128 to find a curve's first pair.
enum Curve : std::size_t { NOISE_CURVE = 0, RGB_CURVE = 1, ALPHA_CURVE = 2 };

float clamp_unit(float x) {
  return std::min(std::max(x, 0.0F), 1.0F);
}

// A non-negative float truncated, saturating; NaN is 0.
std::int64_t truncate_saturating(float x, std::int64_t max) {
  if (!(x > 0.0F)) return 0;
  // Tested before the cast, since converting an out-of-range or infinite float to an integer is
  // undefined.
  if (x >= static_cast<float>(max)) return max;
  return static_cast<std::int64_t>(x);
}

// Interpolates within one entry: z = 0.3 scales to 38.4, so entry 38 gives its value plus 0.4 of
// its difference. The index stops at 127, so z = 1 reads the last entry with its whole difference
// added.
float curve(const ProcTexTables& tables, std::size_t c, float z) {
  const float scaled = 128.0F * z;
  const auto k = static_cast<std::size_t>(truncate_saturating(scaled, 127));
  const LutPair& pair = tables.pairs[c * PROCTEX_CURVE_ENTRIES + k];
  return (scaled - static_cast<float>(k)) * pair.difference + pair.value;
}

// The offset depends on the integer row n of the other coordinate. Over rows 0 to 3, shift 1 gives
// 0, 0, k, k and shift 2 gives 0, k, k, 0; both patterns repeat every four rows.
float shift_offset(std::uint32_t shift, std::uint32_t clamp_mode, float value) {
  // Half a period of the wrapping: mirrored repeat (mode 3) has period 2, plain repeat has period
  // 1.
  const float k = clamp_mode == 3 ? 1.0F : 0.5F;
  const std::int64_t n = truncate_saturating(value, std::numeric_limits<std::int32_t>::max());
  switch (shift) {
    case 1:
      return k * static_cast<float>((n / 2) % 2);
    case 2:
      return k * static_cast<float>(((n + 1) / 2) % 2);
    default:
      return 0.0F;
  }
}

// Hashes a lattice coordinate to 0-15, repeating every 144. For n = 10 the first term is 9 and
// NOISE_P[1] is 4, giving 13. Both terms stay below 16, so the result can index NOISE_Q.
std::uint64_t noise_r(std::uint64_t n) {
  return ((3 * (n % 9) + 6) % 16) ^ NOISE_P[(n / 9) % 16];
}

// A fixed pseudo-random number in [-1, 1] for a lattice point; swapping i and j can change it. For
// (0, 0) both hashes are 6, the sum 22 wraps to 6, the XOR with NOISE_Q[6] = 4 gives 2, and the
// result is 4/15 - 1, about -0.73.
float noise_gradient(std::uint64_t i, std::uint64_t j) {
  const std::uint64_t r = noise_r(i);
  std::uint64_t s = noise_r(j);
  if (r % 4 == 1) s += 4;
  if (r % 2 == 1) s ^= 6;
  s = (s + 10 + r) % 16;
  s ^= NOISE_Q[r];
  return static_cast<float>(2 * s) / 15.0F - 1.0F;
}

// Blends the four lattice corners around (x, y). A corner has a single gradient number, multiplied
// by the sum of the x and y distances from that corner, hence the 0, 1, 1 and 2 subtracted below.
// The noise curve turns the fractions into blend weights. Both inputs must be non-negative.
float noise(const ProcTexTables& tables, float x, float y) {
  constexpr auto MAX_U32 = static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max());
  const auto xi = static_cast<std::uint64_t>(truncate_saturating(x, MAX_U32));
  const auto yi = static_cast<std::uint64_t>(truncate_saturating(y, MAX_U32));
  const float fx = x - static_cast<float>(xi);
  const float fy = y - static_cast<float>(yi);
  const float wx = curve(tables, NOISE_CURVE, fx);
  const float wy = curve(tables, NOISE_CURVE, fy);
  const float a = noise_gradient(xi, yi) * (fx + fy) * (1.0F - wx) +
                  noise_gradient(xi + 1, yi) * (fx + fy - 1.0F) * wx;
  const float b = noise_gradient(xi, yi + 1) * (fx + fy - 1.0F) * (1.0F - wx) +
                  noise_gradient(xi + 1, yi + 1) * (fx + fy - 2.0F) * wx;
  return a * (1.0F - wy) + b * wy;
}

// Expects x >= 0, which sample() ensures; modes 0 and 1 have no lower limit of their own.
float clamp_coordinate(std::uint32_t mode, float x) {
  switch (mode) {
    case 0:
      return x > 1.0F ? 0.0F : x;
    case 1:
      return std::min(x, 1.0F);
    case 2:
      return x - std::floor(x);
    case 3: {
      // An odd integer part runs backwards: 1.75 gives n = 1 and f = 0.75, so the result is 0.25.
      const float n = std::trunc(x);
      const float f = x - n;
      return std::fmod(n, 2.0F) != 0.0F ? 1.0F - f : f;
    }
    case 4:
      return x > 0.5F ? 1.0F : 0.0F;
    default:
      return clamp_unit(x);
  }
}

// Inputs in [0, 1] give a result in [0, 1]. The two functions with a square root need the limit,
// as the distance reaches about 1.41 at u = v = 1.
float map_coordinates(std::uint32_t function, float u, float v) {
  switch (function) {
    case 0:
      return u;
    case 1:
      return u * u;
    case 2:
      return v;
    case 3:
      return v * v;
    case 4:
      return (u + v) / 2.0F;
    case 5:
      return (u * u + v * v) / 2.0F;
    case 6:
      return std::min(std::sqrt(u * u + v * v), 1.0F);
    case 7:
      return std::min(u, v);
    case 8:
      return std::max(u, v);
    case 9:
      return std::min(((u + v) / 2.0F + std::sqrt(u * u + v * v)) / 2.0F, 1.0F);
    default:
      return 0.0F;
  }
}

// The low 16 bits as two's complement, so 0xF001 is -4095 and reads as -1.0.
float signed_amplitude(std::uint32_t word) {
  return static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint16_t>(word))) / 4095.0F;
}

// The high 16 bits as unsigned 4096ths, from 0 to just under 16.
float phase(std::uint32_t word) {
  return static_cast<float>(word >> 16) / 4096.0F;
}

}  // namespace

float proctex_half_float(std::uint32_t bits) {
  const float sign = (bits & 0x8000) != 0 ? -1.0F : 1.0F;
  const std::uint32_t exponent = (bits >> 10) & 0x1F;
  const float mantissa = static_cast<float>(bits & 0x3FF) / 1024.0F;
  // No implicit leading 1 here. In the normal case below, 0x3A00 has exponent 14 and mantissa 0.5,
  // giving 1.5 * 2^-1 = 0.75.
  if (exponent == 0) return sign * mantissa * std::ldexp(1.0F, -14);
  return sign * (1.0F + mantissa) * std::ldexp(1.0F, static_cast<int>(exponent) - 15);
}

std::uint8_t proctex_coordinate(std::span<const std::uint32_t, 768> regs) {
  return static_cast<std::uint8_t>(std::min((regs[REG_TEXTURING] >> 8) & 3, std::uint32_t{2}));
}

std::optional<ProcTexState> ProcTexState::from_regs(const ProcTexLuts& luts,
                                                    std::span<const std::uint32_t, 768> regs) {
  if ((regs[REG_TEXTURING] & PROCTEX_ON) == 0) return std::nullopt;
  // Follows the field order of ProcTexState, not the register order. The words are copied but the
  // tables are pointed to, so luts must outlive the state and later table writes show in its
  // samples.
  return ProcTexState{&luts,      regs[0xA9], regs[0xAA], regs[0xA8],
                      regs[0xAB], regs[0xAC], regs[0xAD]};
}

Rgba ProcTexState::sample(float u, float v) const {
  const ProcTexTables& tables = *luts->tables;
  const std::uint32_t u_clamp = config & 7;
  const std::uint32_t v_clamp = (config >> 3) & 7;
  float a = std::fabs(u);
  float b = std::fabs(v);
  // Each coordinate is shifted by the other one's row, before the noise.
  const float u_offset = shift_offset((config >> 16) & 3, u_clamp, b);
  const float v_offset = shift_offset((config >> 18) & 3, v_clamp, a);

  if ((config & (1u << 15)) != 0) {
    const float fu = proctex_half_float(frequency & 0xFFFF);
    const float fv = proctex_half_float(frequency >> 16);
    const float x = std::fabs(phase(u_noise) + a) * 9.0F * fu;
    const float y = std::fabs(phase(v_noise) + b) * 9.0F * fv;
    const float n = noise(tables, x, y);
    // One noise value moves both coordinates, scaled by their own amplitudes. The sum can fall
    // below zero, so the sign is dropped again before clamping.
    a = std::fabs(a + n * signed_amplitude(u_noise));
    b = std::fabs(b + n * signed_amplitude(v_noise));
  }

  const float uc = clamp_coordinate(u_clamp, u_offset + a);
  const float vc = clamp_coordinate(v_clamp, v_offset + b);
  const float c = curve(tables, RGB_CURVE, map_coordinates((config >> 6) & 0xF, uc, vc));

  const auto width = static_cast<float>((lut_config >> 11) & 0xFF);
  const auto offset = static_cast<float>(lut_offset & 0xFF);
  // The curve result spans width entries from the offset: width 64, offset 16 and c = 0.5 give p =
  // 31.5 + 16 = 47.5.
  const float p = c * std::max(width - 1.0F, 0.0F) + offset;

  Rgba colour{};
  switch (lut_config & 7) {
    case 1:
    case 3:
    case 5: {
      const auto k = static_cast<std::size_t>(truncate_saturating(p, 255));
      const float frac = p - static_cast<float>(k);
      for (std::size_t i = 0; i < 4; ++i) {
        colour[i] = tables.colours[k][i] + frac * tables.colour_differences[k][i];
      }
      break;
    }
    default: {
      // Halves round up here, so p = 47.5 reads entry 48.
      const auto k = static_cast<std::size_t>(truncate_saturating(std::round(p), 255));
      colour = tables.colours[k];
      break;
    }
  }
  // Table colours are byte values, and an added difference can carry a channel outside 0-255.
  for (float& channel : colour) channel = clamp_unit(channel / 255.0F);

  if ((config & (1u << 14)) != 0) {
    // Replaces the table's alpha after the division by 255, because the curve already yields unit
    // values.
    colour[3] =
        clamp_unit(curve(tables, ALPHA_CURVE, map_coordinates((config >> 10) & 0xF, uc, vc)));
  }
  return colour;
}

}  // namespace velmor::gpu::raster
