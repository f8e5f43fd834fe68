// The rule that drops the right-eye image's transfers and draws when stereo output is not
// wanted.
#include "velmor-gpu/src/right_eye.hpp"

#include "velmor-base/src/switches.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/switch_rules.hpp"

namespace velmor::gpu {
namespace {

std::optional<bool> skip_right_eye_switch() {
  static base::OnceCell<std::optional<bool>> cell;
  return cell.get([] { return skip_right_eye_from(raw_env("VELMOR_SKIP_RIGHT_EYE")); });
}

// A right-eye source seen more transfers ago than this no longer drops draws.
constexpr std::uint32_t RIGHT_EYE_TRANSFERS = 6;

}  // namespace

std::optional<bool> skip_right_eye_from(const char* raw) {
  return trimmed(raw).transform([](std::string_view t) { return t != "0"; });
}

bool Gpu::skips_right_eye() const {
  if (const auto forced = skip_right_eye_switch()) return *forced;
  return live->flag(GpuLiveState::FLAG_SKIP_RIGHT_EYE) != 0;
}

bool Gpu::drops_right_eye_transfer(std::uint32_t source, std::uint32_t destination) {
  if (!skips_right_eye()) {
    right_eye_seen = 0;
    if (transfers_since_right_eye != 0xFFFF'FFFFu) ++transfers_since_right_eye;
    return false;
  }
  const ScreenRegs& top = screens[0];
  // A title without stereo may give both eyes one image: that image is shown, never skipped.
  const bool shown_left = destination == top.buffer0_left || destination == top.buffer1_left;
  if (destination != 0 && !shown_left &&
      (destination == top.buffer0_right || destination == top.buffer1_right)) {
    right_eye_seen = 1;
    right_eye_source = source;
    transfers_since_right_eye = 0;
    return true;
  }
  if (transfers_since_right_eye != 0xFFFF'FFFFu) ++transfers_since_right_eye;
  return false;
}

bool Gpu::is_right_eye_draw() const {
  if (!skips_right_eye() || right_eye_seen == 0) return false;
  if (transfers_since_right_eye > RIGHT_EYE_TRANSFERS) return false;
  // Bits 5-6 of the top screen's format word: the framebuffer is in 3D.
  if ((screens[0].format & 0x60) != 0x20) return false;
  const std::uint32_t address = (*regs)[0x11D] * 8;
  const std::uint32_t size = (*regs)[0x11E];
  const std::uint32_t width = size & 0x7FF;
  const std::uint32_t height_less_one = (size >> 12) & 0x3FF;
  // Only a 240x400 top-screen image, starting at or before the skipped source.
  if (height_less_one < 399 || address == 0 || address > right_eye_source) return false;
  // The size arithmetic wraps in 32 bits, as the hardware's address space does.
  return right_eye_source < address + width * 4 * (height_less_one + 1);
}

}  // namespace velmor::gpu
