// The top-screen target of the HUD passes.
#include "qel-common/src/hud/top_target.hpp"

#include <cmath>

#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/pica_regs.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/transfer_state.hpp"

namespace qel::hud {
namespace {

// Recognises draws into the buffer that holds the top-screen image and records its three register
// words in HudState, and makes a copy of a register file pointed at such words. The triple runs
// location (0x11D), format (0x117), size (0x11E) on both sides, so its order must change in both
// functions together. Each function first checks for 287 words, since 0x11E is the highest index
// it touches.
constexpr std::uint32_t VRAM_START = 0x18000000;
constexpr std::uint32_t VRAM_END = 0x18600000;

std::uint64_t colour_bytes(std::uint32_t format_word) {
  switch ((format_word >> 16) & 7) {
    case 0:
      return 4;
    case 1:
      return 3;
    default:
      return 2;
  }
}

// Rounded half away from zero, saturating in 32 bits; NaN gives 0.
std::int32_t rounded_offset(float v) {
  // NaN would fail both range tests below and reach the integer cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  const double r = std::round(static_cast<double>(v));
  if (r >= 2147483647.0) return 2147483647;
  if (r <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(r);
}

}  // namespace

void mark_top_screen_target(const PicaRegs& regs, HudState& state,
                            const velmor::gpu::TopFrameMarks& shown) {
  velmor::base::check(regs.size() >= 287, "the top target reads register 0x11E");
  const std::uint32_t location = regs.word(0x11D);
  const std::uint32_t format = regs.word(0x117);
  const std::uint32_t dims = regs.word(0x11E);
  // The location counts units of 8 bytes: 0x03000000 becomes 0x18000000.
  const std::uint32_t address = (location * 8) & 0x7FFFFFF8;
  const std::uint32_t width = dims & 0x7FF;
  const std::uint32_t rows = ((dims >> 12) & 0x3FF) + 1;
  const bool large = width >= 240 && rows >= 400 && address >= VRAM_START && address < VRAM_END;
  // Exclusive end: 240 x 400 at 4 bytes is 384000 bytes, and a zero width makes the range empty.
  const std::uint64_t end = address + std::uint64_t{rows} * width * colour_bytes(format);
  const bool shown_inside = shown.seen && shown.source >= address && shown.source < end;
  // A draw that meets neither condition leaves the earlier target in place.
  if (large || shown_inside) {
    state.top_target_known = 1;
    state.top_target = {location, format, dims};
  }
}

std::vector<std::uint32_t> retarget_to_top_image(std::span<const std::uint32_t> regs,
                                                 const std::array<std::uint32_t, 3>& target,
                                                 float scale_x, float scale_y, float offset_x,
                                                 float offset_y) {
  velmor::base::check(regs.size() >= 287, "a retargeted register file holds register 0x11E");
  std::vector<std::uint32_t> out(regs.begin(), regs.end());
  out[0x11D] = target[0];
  out[0x117] = target[1];
  out[0x11E] = target[2];
  out[0x41] = to_float24(120.0F * scale_x);
  out[0x43] = to_float24(160.0F * scale_y);
  const auto x = static_cast<std::uint32_t>(rounded_offset(offset_x));
  const auto y = static_cast<std::uint32_t>(rounded_offset(offset_y));
  // Negative offsets keep their low ten two's-complement bits, so -1 becomes 0x3FF.
  out[0x68] = (x & 0x3FF) | ((y & 0x3FF) << 16);
  out[0x107] &= ~((1U << 0) | (1U << 12));
  out[0x115] = 0;
  out[0x116] &= ~3U;
  return out;
}

}  // namespace qel::hud
