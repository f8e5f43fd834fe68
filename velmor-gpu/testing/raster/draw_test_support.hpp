// For tests of the draw routine: a Gpu with guest VRAM, register set-ups of a target, a texture
// and a depth buffer, clip-space quads, and the target read back as a picture.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "testing/pictures/pictures.hpp"
#include "velmor-gpu/src/format.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/draw.hpp"
#include "velmor-gpu/src/raster/tile_rows.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::gpu::raster::test {

namespace mem = velmor::memory;

inline constexpr std::uint32_t HEAP = 0x14000000;
inline constexpr std::uint32_t GUEST_VRAM = 0x1F000000;

// A positive or zero float as float24 (the low mantissa bits dropped).
[[nodiscard]] inline std::uint32_t float24(float f) {
  if (f == 0.0F) return 0;
  const auto bits = std::bit_cast<std::uint32_t>(f);
  const std::uint32_t sign = bits >> 31;
  const std::uint32_t exponent = ((bits >> 23) & 0xFF) - 64;
  return sign << 23 | (exponent & 0x7F) << 16 | ((bits >> 7) & 0xFFFF);
}

// Register 0x117 bits 16-18 of each colour format.
[[nodiscard]] constexpr std::uint32_t color_code(ColorFormat f) {
  switch (f) {
    case ColorFormat::Rgb8:
      return 1;
    case ColorFormat::Rgb5A1:
      return 2;
    case ColorFormat::Rgb565:
      return 3;
    case ColorFormat::Rgba4:
      return 4;
    default:
      return 0;
  }
}

struct Corner {
  float x = 0;  // window pixels
  float y = 0;
  std::array<float, 4> color{1, 1, 1, 1};
  float z = 0.5F;  // depth after the fixture's depth map
  std::array<float, 2> uv{};
};

class DrawFixture : public ::testing::Test {
 protected:
  DrawFixture() {
    memory.map(GUEST_VRAM, mem::VRAM_BASE, mem::VRAM_SIZE, mem::PERM_READ | mem::PERM_WRITE,
               mem::MemoryKind::Io);
    regs()[0x113] = 1;
    regs()[0x107] = 0xF00;         // every channel written, no depth test
    regs()[0x102] = 3;             // copy
    regs()[0x4D] = float24(1.0F);  // depth = -z
    regs()[0x4D] |= 1u << 23;
    // Combiner stage 0 replaces with the vertex colour, the others pass it on.
    for (const std::uint32_t stage : {0xC8, 0xD0, 0xD8, 0xF0, 0xF8}) regs()[stage] = 0x000F000F;
  }

  std::array<std::uint32_t, PICA_REGS>& regs() { return *gpu.regs; }
  std::span<std::uint8_t> vram() { return memory.physical().vram(); }

  // A width x height colour buffer at a VRAM offset, the viewport over all of it.
  void target(std::uint32_t width, std::uint32_t height, ColorFormat format = ColorFormat::Rgba8,
              std::uint32_t offset = 0) {
    width_ = width;
    height_ = height;
    format_ = format;
    color_offset = offset;
    regs()[0x11D] = (mem::VRAM_BASE + offset) >> 3;
    regs()[0x117] = color_code(format) << 16;
    regs()[0x11E] = width | (height - 1) << 12;
    viewport(0, 0, static_cast<float>(width), static_cast<float>(height));
  }
  void viewport(int x, int y, float width, float height) {
    regs()[0x41] = float24(width / 2);
    regs()[0x43] = float24(height / 2);
    regs()[0x68] = (static_cast<std::uint32_t>(x) & 0x3FF) | (static_cast<std::uint32_t>(y) & 0x3FF)
                                                                 << 16;
    view_width_ = width;
    view_height_ = height;
    view_x_ = static_cast<float>(x);
    view_y_ = static_cast<float>(y);
  }
  // A depth buffer of `format` (register 0x116) at a VRAM offset, filled with `fill`.
  void depth_buffer(std::uint32_t format, std::uint32_t offset, std::uint8_t fill) {
    depth_offset = offset;
    regs()[0x116] = format;
    regs()[0x11C] = (mem::VRAM_BASE + offset) >> 3;
    const std::uint32_t bytes = format == 0 ? 2 : (format == 2 ? 3 : 4);
    std::fill_n(vram().begin() + offset, std::size_t{width_} * height_ * bytes, fill);
  }

  // The clip-space vertex of a window corner under the current viewport.
  [[nodiscard]] shader::OutputVertex vertex(const Corner& c) const {
    shader::OutputVertex v;
    v.position = {(c.x + corner_shift[0] - view_x_) / view_width_ * 2 - 1,
                  (c.y + corner_shift[1] - view_y_) / view_height_ * 2 - 1, -c.z, 1};
    v.color = c.color;
    v.texcoords[0] = c.uv[0];
    v.texcoords[1] = c.uv[1];
    return v;
  }
  // Two triangles over the rectangle, one colour, uv 0-1 (times `repeat`) across it.
  void quad(std::vector<shader::OutputVertex>& out, float x0, float y0, float x1, float y1,
            std::array<float, 4> color, float z = 0.5F, float repeat = 1.0F) const {
    const Corner a{x0, y0, color, z, {0, 0}};
    const Corner b{x1, y0, color, z, {repeat, 0}};
    const Corner c{x1, y1, color, z, {repeat, repeat}};
    const Corner d{x0, y1, color, z, {0, repeat}};
    for (const Corner& k : {a, b, c, a, c, d}) out.push_back(vertex(k));
  }

  // Unit 0 on with a 32 x 32 Rgba8 checkerboard of 8 x 8 cells (whole tiles) at CHECKER_AT in
  // VRAM, sampled by the first combiner stage.
  static constexpr std::uint32_t CHECKER_AT = 0x200000;
  void checkerboard(std::uint32_t param) {
    constexpr std::uint32_t SIZE = 32;
    for (std::uint32_t tile = 0; tile < (SIZE / 8) * (SIZE / 8); ++tile) {
      const bool dark = ((tile % 4) + (tile / 4)) % 2 == 0;
      for (std::uint32_t k = 0; k < 64; ++k) {
        std::uint8_t* texel = vram().data() + CHECKER_AT + 4 * (64 * tile + k);
        // Stored A, B, G, R.
        texel[0] = 0xFF;
        texel[1] = dark ? 0x40 : 0x10;
        texel[2] = dark ? 0x20 : 0xF0;
        texel[3] = dark ? 0x20 : 0xE0;
      }
    }
    regs()[0x80] = 1;
    regs()[0x82] = SIZE << 16 | SIZE;
    regs()[0x83] = param | 2u << 12 | 2u << 8;  // Repeat both ways
    regs()[0x85] = (mem::VRAM_BASE + CHECKER_AT) >> 3;
    regs()[0x8E] = 0;
    regs()[0xC0] = 0x00030003;  // texture 0, replace
  }

  DrawResult draw(std::span<const shader::OutputVertex> vertices) {
    return raster::draw(*gpu.regs, context, gpu, DrawVertices{DrawVertices::Shaded{vertices}});
  }

  // The colour buffer as a picture, its top row first.
  [[nodiscard]] velmor::testing::Picture picture() {
    velmor::testing::Picture p(static_cast<int>(width_), static_cast<int>(height_));
    for (std::uint32_t y = 0; y < height_; ++y) {
      for (std::uint32_t x = 0; x < width_; ++x) {
        p.at(static_cast<int>(x), static_cast<int>(height_ - 1 - y)) = pixel(x, y);
      }
    }
    return p;
  }
  // The stored colour of window pixel (x, y), y counting up from the bottom.
  [[nodiscard]] std::uint32_t pixel(std::uint32_t x, std::uint32_t y) {
    const std::size_t bpp = bytes_per_pixel(format_);
    const std::size_t at = color_offset + bpp * tiled_pixel_index(x, y, width_, height_);
    return decode_color(format_, vram().subspan(at, bpp));
  }

  mem::GuestMemory memory{0, 0x4000000};
  MemoryContext context{memory, HEAP};
  Gpu gpu;
  std::uint32_t color_offset = 0;
  std::uint32_t depth_offset = 0;
  // Window pixels added to every corner's position.
  std::array<float, 2> corner_shift{};

 private:
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  ColorFormat format_ = ColorFormat::Rgba8;
  float view_width_ = 1;
  float view_height_ = 1;
  float view_x_ = 0;
  float view_y_ = 0;
};

}  // namespace velmor::gpu::raster::test
