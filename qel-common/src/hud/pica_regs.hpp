// Reading the draw's register file as the HUD passes do: float24 viewport words, the texture
// of unit 0 and the named register tests.
#pragma once

#include <cstdint>
#include <span>

namespace qel::hud {

// Texture format numbers of register 0x8E.
inline constexpr std::uint32_t TEX_RGBA8 = 0;
inline constexpr std::uint32_t TEX_RGB565 = 3;
inline constexpr std::uint32_t TEX_RGBA4 = 4;
inline constexpr std::uint32_t TEX_L8 = 7;
inline constexpr std::uint32_t TEX_LA4 = 9;
inline constexpr std::uint32_t TEX_L4 = 10;
inline constexpr std::uint32_t TEX_A4 = 11;
inline constexpr std::uint32_t TEX_ETC1 = 12;
inline constexpr std::uint32_t TEX_ETC1A4 = 13;

// A float as a float24 register word: sign, exponent less 64 and the top 16 mantissa bits;
// 0.0 gives 0.
[[nodiscard]] std::uint32_t to_float24(float value);

// A view of a register file; reading past its end stops the program.
class PicaRegs {
 public:
  explicit PicaRegs(std::span<const std::uint32_t> regs) : regs_(regs) {}

  [[nodiscard]] std::uint32_t word(std::size_t index) const;
  [[nodiscard]] std::size_t size() const { return regs_.size(); }

  // The float24 word at `index` as a float; bits 24-31 are ignored.
  [[nodiscard]] float float24_reg(std::size_t index) const;
  // The word reads `value`: a normal float24 (exponent 1-126) equal to it exactly. Zero,
  // denormal, infinite and NaN words read nothing.
  [[nodiscard]] bool reads(std::size_t index, float value) const;

  // Texture unit 0 enabled with this size and format.
  [[nodiscard]] bool texture_is(std::uint32_t width, std::uint32_t height,
                                std::uint32_t format) const;
  [[nodiscard]] bool texture0_enabled() const { return (word(0x80) & 1) != 0; }

  // A 240 x 400 viewport.
  [[nodiscard]] bool is_top_screen_draw() const;
  // The framebuffer is 320 rows high, or the viewport 320 wide.
  [[nodiscard]] bool targets_bottom_screen() const;
  [[nodiscard]] bool viewport_is_512x128() const;
  // A 240 x 320 viewport with texture unit 0 enabled.
  [[nodiscard]] bool draws_bottom_textured() const;
  // A flat HUD draw of 3 to 512 vertices: not the 512 x 128 text picture, no lighting, fog or
  // geometry shader.
  [[nodiscard]] bool is_flat_textured_draw(std::size_t count) const;
  // The bottom screen's blended or alpha-tested 256 x 256 Etc1 layer.
  [[nodiscard]] bool matches_bottom_etc1_layer() const;

  // The bottom-screen filter's answer for a draw of `count` vertices into the folded bottom
  // screen: true skips it (bottom_draws.cpp).
  [[nodiscard]] bool drop_bottom_draw(bool keep_text, bool sheet_mode, bool drop_rest,
                                      std::uint32_t count) const;
  // The HUD textures of texture unit 0 the scene passes take (scene_element_passes.cpp).
  [[nodiscard]] bool is_hud_texture() const;
  [[nodiscard]] bool is_small_hud_texture() const;
  [[nodiscard]] bool is_tex64x64_rgb565() const;
  // Draws kept out of the shaded-output caches: the top screen's text strip and the bottom
  // screen's and text targets' draws (bottom_draws.cpp).
  [[nodiscard]] bool is_overlay_draw() const;

 private:
  std::span<const std::uint32_t> regs_;
};

}  // namespace qel::hud
