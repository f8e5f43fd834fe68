#include "testing/draws/fold_picture.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "testing/fixtures/command_list_writer.hpp"

namespace velmor::testing {

std::vector<std::uint8_t> FoldPicture::layer_texture() {
  // Each block 0xFFFFFF0000000000 little-endian: both halves' base colours 15, table 0,
  // every texel +2.
  std::vector<std::uint8_t> out(TEXTURE_BYTES, 0);
  for (std::size_t at = 0; at < out.size(); at += 8) {
    out[at + 5] = out[at + 6] = out[at + 7] = 0xFF;
  }
  return out;
}

std::vector<std::uint8_t> FoldPicture::layer_vertices() {
  std::vector<std::uint8_t> out;
  const auto put = [&out](float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
  };
  const std::array<std::array<float, 2>, 6> corners{{{ROW_LOW, COLUMN_LOW},
                                                     {ROW_HIGH, COLUMN_LOW},
                                                     {ROW_HIGH, COLUMN_HIGH},
                                                     {ROW_LOW, COLUMN_LOW},
                                                     {ROW_HIGH, COLUMN_HIGH},
                                                     {ROW_LOW, COLUMN_HIGH}}};
  for (const auto& [row, column] : corners) {
    for (const float f : {row / 120 - 1, column / 160 - 1, -0.5F, 1.0F, 1.0F, 0.0F, 1.0F, 1.0F}) {
      put(f);
    }
  }
  return out;
}

std::vector<std::uint32_t> FoldPicture::layer_list(const Places& at) {
  constexpr CornerElement::Draw LAYER{256u << 16 | 256, 12,          ROW_LOW, COLUMN_LOW,
                                      ROW_HIGH,         COLUMN_HIGH, 1};
  // The corner element's list up to its draw, which is its last three commands.
  CommandListWriter list;
  list.words = CornerElement::command_list(LAYER, {at.buffer, at.texture, at.vertices});
  list.words.resize(list.words.size() - 6);
  // Stage 0 the vertex colour; stage 1 modulates it by itself (alpha added); stage 2 modulates
  // the colour again, its alpha (previous + primary) x primary; stages 3-5 pass it on.
  list.put(0xC0, 0).put(0xC2, 0);
  list.put(0xC8, 0x000F000F).put(0xC9, 0).put(0xCA, 0x00020001).put(0xCC, 0);
  list.put(0xD0, 0x000F000F).put(0xD1, 0).put(0xD2, 0x00090001).put(0xD4, 0);
  for (const std::uint32_t stage : {0xD8u, 0xF0u, 0xF8u}) {
    list.put(stage, 0x000F000F).put(stage + 1, 0).put(stage + 2, 0).put(stage + 4, 0);
  }
  // Blending on: source alpha over one minus source alpha, the alpha the source's.
  list.put(0x100, 0x00E40100).put(0x101, 0x01760000);
  list.put(0x228, 6).put(0x22A, 0).put(0x22E, 1);
  return list.words;
}

std::optional<std::uint32_t> FoldPicture::layer_word(std::uint32_t x, std::uint32_t y,
                                                     std::uint32_t fill, float alpha, float s) {
  // The viewport places the picture: its low row at x = 0, its low column at y = 0 (the
  // offsets round to 0).
  const float row = (static_cast<float>(x) + 0.5F) / SCALE;
  const float column = (static_cast<float>(y) + 0.5F) / (SCALE * s);
  if (row <= ROW_LOW || row >= ROW_HIGH || column <= COLUMN_LOW || column >= COLUMN_HIGH) {
    return std::nullopt;
  }
  const float a = alpha * std::clamp((240 - row) / 24, 0.0F, 1.0F);
  std::uint32_t want = 0;
  for (const int shift : {24, 16, 8}) {
    const auto channel = static_cast<float>((fill >> shift) & 0xFF);
    const auto colour = static_cast<float>((COLOUR >> shift) & 0xFF);
    want |= static_cast<std::uint32_t>(std::lround(colour * a + channel * (1 - a))) << shift;
  }
  return want | static_cast<std::uint32_t>(std::lround(255 * a));
}

std::optional<std::uint32_t> FoldPicture::lifted_label_word(std::uint32_t x, std::uint32_t y) {
  // Its low row 40.25 to row 6, scaled by 1.28 about its centre column at U = 200.
  constexpr CornerElement::Draw LABEL = CornerElement::TEXT_LABEL;
  constexpr float V0 = 6;
  constexpr float V1 = V0 + (LABEL.row_high - LABEL.row_low) * 1.28F;
  constexpr float CENTRE = (LABEL.column_low + LABEL.column_high) / 2;
  constexpr float U0 = 200 + (LABEL.column_low - CENTRE) * 1.28F;
  constexpr float U1 = 200 + (LABEL.column_high - CENTRE) * 1.28F;
  struct Outline {
    float dv, du;
    std::uint32_t word;
  };
  constexpr std::array<Outline, 5> OUTLINES{
      {{-1, 0, 133}, {1, 0, 133}, {0, -1, 133}, {0, 1, 133}, {-1, 1, 179}}};
  const auto inside = [](float v, float u) { return v > V0 && v < V1 && u > U0 && u < U1; };
  const float v = static_cast<float>(x) + 0.5F;
  const float u = static_cast<float>(y) + 0.5F;
  if (inside(v, u)) return 0xFFFFFFEB;  // white at round(0.92 x 255)
  std::optional<std::uint32_t> word;
  for (const Outline& o : OUTLINES) {
    if (inside(v - o.dv, u - o.du)) word = o.word;
  }
  return word;
}

std::optional<std::uint32_t> FoldPicture::corner_word(std::uint32_t x, std::uint32_t y, float s) {
  // Rows stay; the columns' distance from 320 shrinks by the squeeze, ending at U = 400.
  const float row = static_cast<float>(x) + 0.5F;
  const float column = 320 - (400 - (static_cast<float>(y) + 0.5F)) / s;
  if (row <= CORNER.row_low || row >= CORNER.row_high || column <= CORNER.column_low ||
      column >= CORNER.column_high) {
    return std::nullopt;
  }
  return 0xFFFFFFFF;
}

}  // namespace velmor::testing
