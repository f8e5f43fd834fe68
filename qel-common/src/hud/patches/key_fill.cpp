// Key fills of the draw patches.
#include "qel-common/src/hud/patches/key_fill.hpp"

#include <algorithm>

#include "velmor-base/src/result.hpp"

namespace qel::hud {
namespace {

// Makes register copies whose combiners output one constant colour, plus a triangle to draw with
// them. Copies are widened to the full file first, because registers as high as 0x25E are written
// whatever length was passed in.
constexpr std::size_t FILE_WORDS = 768;

// TEV stage 0 gives the constant colour; stages 1 to 5 pass the previous stage on.
void key_combiners(std::vector<std::uint32_t>& r, std::uint32_t key) {
  r[0xC0] = 0x000E000E;
  r[0xC1] = 0;
  r[0xC2] = 0;
  r[0xC3] = key;
  r[0xC4] = 0;
  for (const std::size_t stage : {0xC8U, 0xD0U, 0xD8U, 0xF0U, 0xF8U}) {
    r[stage] = 0x000F000F;
    // Clears the stage's remaining words, so each later stage simply replaces its output with its
    // input.
    std::fill_n(r.begin() + static_cast<std::ptrdiff_t>(stage) + 1, 4, 0U);
  }
  r[0x80] &= ~7U;
}

}  // namespace

std::vector<std::uint32_t> full_register_copy(std::span<const std::uint32_t> regs) {
  velmor::base::check(regs.size() <= FILE_WORDS, "a register file holds at most 768 words");
  std::vector<std::uint32_t> out(FILE_WORDS, 0);
  std::ranges::copy(regs, out.begin());
  return out;
}

std::vector<std::uint32_t> key_fill(std::span<const std::uint32_t> regs, std::uint32_t key) {
  std::vector<std::uint32_t> r = full_register_copy(regs);
  r[0x25E] &= ~0x300U;
  // Culling, scissor, alpha, stencil and depth tests are all off and all four colour channels are
  // written, so no setting of the copied draw can cut into the fill.
  r[0x40] = 0;
  r[0x65] = 0;
  r[0x104] = 0;
  r[0x105] = 0;
  r[0x100] = 0x00E40100;
  r[0x101] = 0x01010000;
  r[0x107] = 0x00000F00;
  r[0x113] = 0xF;
  key_combiners(r, key);
  return r;
}

std::vector<std::uint32_t> key_fill_combiner(std::span<const std::uint32_t> regs,
                                             std::uint32_t key) {
  std::vector<std::uint32_t> r = full_register_copy(regs);
  key_combiners(r, key);
  return r;
}

// The corners reach 3 so that the long edge passes through (1, 1) and one triangle covers the
// square from -1 to 1. KEY_CYAN unpacks to red 0 with green, blue and alpha 1.
std::array<velmor::gpu::shader::OutputVertex, 3> full_screen_triangle(std::uint32_t key) {
  const std::array<float, 4> colour{
      static_cast<float>(key & 0xFF) / 255.0F, static_cast<float>((key >> 8) & 0xFF) / 255.0F,
      static_cast<float>((key >> 16) & 0xFF) / 255.0F, static_cast<float>(key >> 24) / 255.0F};
  std::array<velmor::gpu::shader::OutputVertex, 3> out{};
  const std::array<std::array<float, 2>, 3> corners{{{-1, -1}, {3, -1}, {-1, 3}}};
  for (std::size_t i = 0; i < 3; ++i) {
    out[i].position = {corners[i][0], corners[i][1], 0, 1};
    out[i].color = colour;
    out[i].texcoords[2] = 0;  // texture coordinate 1 = (0, 1)
    out[i].texcoords[3] = 1;
  }
  return out;
}

}  // namespace qel::hud
