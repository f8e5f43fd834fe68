// Where the two console screens go in a host window: named layouts, stereo pieces and the
// boxes drawn around the wide layout. Pure functions, called by the presenters every frame.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace velmor::gpu {

enum class LayoutKind : std::uint8_t {
  Stacked = 0,
  SideBySide = 1,
  TopOnly = 2,
  BottomOnly = 3,
  LargeTop = 4,
  BottomOverTop = 5,
  Fuse = 6,
  Split = 7,
  Deck = 8,
  WardensCrucible = 9,
  ChapterSelect = 10,
  ModeSelect = 11,
  SoloHub = 12,
  FileSelect = 13,
  // Handled by the presenters themselves.
  WeaponSelect = 14,
  Pause = 15,
};

// Stereo modes as the settings number them.
inline constexpr std::uint8_t STEREO_OFF = 0;
inline constexpr std::uint8_t STEREO_ANAGLYPH = 1;
inline constexpr std::uint8_t STEREO_SIDE_BY_SIDE = 2;
inline constexpr std::uint8_t STEREO_HALF_SIDE_BY_SIDE = 3;
inline constexpr std::uint8_t STEREO_INTERLACED = 4;

// The pictures a piece shows.
inline constexpr std::uint8_t PICTURE_TOP_LEFT = 0;
inline constexpr std::uint8_t PICTURE_TOP_RIGHT = 1;
inline constexpr std::uint8_t PICTURE_BOTTOM = 2;
inline constexpr std::uint8_t PICTURE_TOP_STEREO = 3;  // both eyes, combined by the presenter

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct LayoutPiece {
  Rect destination;  // window pixels
  Rect source;       // fractions of the picture
  std::uint8_t picture = PICTURE_TOP_LEFT;
  friend bool operator==(const LayoutPiece&, const LayoutPiece&) = default;
};

struct LayoutBox {
  Rect rect;
  std::array<float, 4> colour{};  // red, green, blue, alpha in 0-1
  friend bool operator==(const LayoutBox&, const LayoutBox&) = default;
};

// 240 x 16/9, the width of the wide layouts (the f32 0x43D55555).
inline constexpr float WIDE_WIDTH = 426.66666F;

struct ScreenLayout {
  bool top_shown = false;
  std::array<float, 2> top_position{};
  std::array<float, 2> top_size{};
  bool bottom_shown = false;
  std::array<float, 2> bottom_position{};
  std::array<float, 2> bottom_size{};

  [[nodiscard]] static ScreenLayout compute(std::uint32_t width, std::uint32_t height,
                                            LayoutKind kind, float top_width, bool integer_scale);

  // Stereo active: the game draws the top screen in 3D this frame.
  [[nodiscard]] static std::vector<LayoutPiece> pieces(std::uint32_t width, std::uint32_t height,
                                                       LayoutKind kind, float top_width,
                                                       bool integer_scale, bool swap_eyes,
                                                       std::uint8_t stereo_mode,
                                                       bool stereo_active);

  // The boxes under and around the Fuse pieces, in drawing order.
  [[nodiscard]] static std::array<LayoutBox, 4> wide_pieces(std::uint32_t width,
                                                            std::uint32_t height,
                                                            bool integer_scale);
};

}  // namespace velmor::gpu
