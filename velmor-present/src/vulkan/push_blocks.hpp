// The host mirrors of the screen programs' push-constant blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmor::present::vulkan {

// The screen program's `Crop`.
struct Crop {
  std::array<float, 4> area{0.0F, 0.0F, 1.0F, 1.0F};    // x, y, width, height
  std::array<float, 4> bounds{0.0F, 0.0F, 1.0F, 1.0F};  // min x, min y, max x, max y
  std::int32_t mode = 0;
};
static_assert(sizeof(Crop) == 36);
static_assert(offsetof(Crop, area) == 0 && offsetof(Crop, bounds) == 16 &&
              offsetof(Crop, mode) == 32);

// The stereo program's `Crop`.
struct StereoCrop {
  std::array<float, 4> area{0.0F, 0.0F, 1.0F, 1.0F};
  std::array<float, 4> bounds{0.0F, 0.0F, 1.0F, 1.0F};
  std::int32_t mode = 0;
  std::int32_t stereo = 0;  // 1 anaglyph, else alternate rows
  std::int32_t swap = 0;
  std::int32_t unused = 0;
  std::array<float, 4> right_area{0.0F, 0.0F, 1.0F, 1.0F};
  std::array<float, 4> right_bounds{0.0F, 0.0F, 1.0F, 1.0F};
};
static_assert(sizeof(StereoCrop) == 80);
static_assert(offsetof(StereoCrop, mode) == 32 && offsetof(StereoCrop, stereo) == 36 &&
              offsetof(StereoCrop, swap) == 40 && offsetof(StereoCrop, unused) == 44 &&
              offsetof(StereoCrop, right_area) == 48 && offsetof(StereoCrop, right_bounds) == 64);

// The special-screen programs' blocks share one form: both pictures' rectangles, two floats,
// an int and `mode`. Warden's Crucible: `cursor_x`, `cursor_opacity`, `hud_visible`; chapter:
// `title_right`, `pad0`, `pad1`; hub: `pad0`, `pad1`, `layout_kind`.
struct SpecialCrop {
  std::array<float, 4> top_area{0.0F, 0.0F, 1.0F, 1.0F};
  std::array<float, 4> top_bounds{0.0F, 0.0F, 1.0F, 1.0F};
  std::array<float, 4> bot_area{0.0F, 0.0F, 1.0F, 1.0F};
  std::array<float, 4> bot_bounds{0.0F, 0.0F, 1.0F, 1.0F};
  float first = 0.0F;
  float second = 0.0F;
  std::int32_t third = 0;
  std::int32_t mode = 0;
};
static_assert(sizeof(SpecialCrop) == 80);
static_assert(offsetof(SpecialCrop, first) == 64 && offsetof(SpecialCrop, mode) == 76);

// The special-screen programs take 80 bytes.
inline constexpr std::uint32_t SPECIAL_PUSH_SIZE = sizeof(SpecialCrop);

}  // namespace velmor::present::vulkan
