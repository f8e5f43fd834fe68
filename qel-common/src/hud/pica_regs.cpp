// Register tests of the HUD passes.
#include "qel-common/src/hud/pica_regs.hpp"

#include <bit>
#include <limits>

#include "velmor-base/src/result.hpp"

namespace qel::hud {
namespace {

// All exponent bits set: infinity or NaN.
constexpr std::uint32_t EXPONENT_MAX = 127;

// The float of a normal float24 word (exponent re-biased from 63 to 127).
float normal_float24(std::uint32_t w) {
  const std::uint32_t sign = (w >> 23) & 1;
  const std::uint32_t exponent = (w >> 16) & 0x7F;
  const std::uint32_t mantissa = w & 0xFFFF;
  // Adding 0x20000000 raises the exponent field by 64. 0x0045E000 has exponent 69, which becomes
  // 133, and mantissa 0.875, so it gives 64 x 1.875 = 120.
  return std::bit_cast<float>(((sign << 31) | (exponent << 23) | (mantissa << 7)) + 0x20000000);
}

}  // namespace

std::uint32_t to_float24(float value) {
  // Without this, the exponent 0 less 64 would wrap to 64 and read back as 2. Minus zero compares
  // equal and loses its sign here.
  if (value == 0.0F) return 0;
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t sign = bits >> 31;
  // Holds for magnitudes from 2^-62 to below 2^64, whose exponent less 64 fits in 1 to 126.
  const std::uint32_t exponent = (((bits >> 23) & 0xFF) - 64) & 0x7F;
  return sign << 23 | exponent << 16 | ((bits >> 7) & 0xFFFF);
}

std::uint32_t PicaRegs::word(std::size_t index) const {
  velmor::base::check(index < regs_.size(), "a HUD register test reads past the register file");
  return regs_[index];
}

float PicaRegs::float24_reg(std::size_t index) const {
  const std::uint32_t w = word(index) & 0xFFFFFF;
  if (w == 0) return 0.0F;
  const bool negative = ((w >> 23) & 1) != 0;
  const std::uint32_t exponent = (w >> 16) & 0x7F;
  // The mantissa is not looked at, so a NaN word also comes back as infinity.
  if (exponent == EXPONENT_MAX) {
    return negative ? -std::numeric_limits<float>::infinity()
                    : std::numeric_limits<float>::infinity();
  }
  if (exponent == 0) return negative ? -0.0F : 0.0F;
  return normal_float24(w);
}

bool PicaRegs::reads(std::size_t index, float value) const {
  const std::uint32_t w = word(index) & 0xFFFFFF;
  const std::uint32_t exponent = (w >> 16) & 0x7F;
  if (w == 0 || exponent == 0 || exponent == EXPONENT_MAX) return false;
  return normal_float24(w) == value;
}

bool PicaRegs::texture_is(std::uint32_t width, std::uint32_t height, std::uint32_t format) const {
  // Width is in the upper half: 256 x 32 is 0x01000020.
  return texture0_enabled() && word(0x82) == ((width << 16) | height) && word(0x8E) == format;
}

bool PicaRegs::is_top_screen_draw() const {
  return reads(0x41, 120.0F) && reads(0x43, 200.0F);
}

bool PicaRegs::targets_bottom_screen() const {
  // The field holds the height less one, 319.
  return ((word(0x11E) >> 12) & 0x3FF) == 0x13F || reads(0x43, 160.0F);
}

bool PicaRegs::viewport_is_512x128() const {
  return reads(0x41, 256.0F) && reads(0x43, 64.0F);
}

bool PicaRegs::draws_bottom_textured() const {
  return reads(0x41, 120.0F) && reads(0x43, 160.0F) && texture0_enabled();
}

bool PicaRegs::matches_bottom_etc1_layer() const {
  // Checked up front because blending being on skips the read of 0x104, and a short file must stop
  // either way.
  velmor::base::check(regs_.size() >= 261, "the bottom layer test reads register 0x104");
  return draws_bottom_textured() && texture_is(256, 256, TEX_ETC1) &&
         ((word(0x100) & 0x100) != 0 || (word(0x104) & 1) != 0) && word(0xCA) == 0x00020001 &&
         word(0xD2) == 0x00090001;
}

}  // namespace qel::hud
