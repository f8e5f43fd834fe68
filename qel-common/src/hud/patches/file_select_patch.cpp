// The file-select screen's bottom patch.
#include <array>
#include <bit>

#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/patches/bottom_patches.hpp"
#include "qel-common/src/hud/patches/key_fill.hpp"
#include "qel-common/src/hud/patches/patch_moves.hpp"
#include "qel-common/src/hud/patches/patch_redraw.hpp"
#include "qel-common/src/hud/pica_regs.hpp"
#include "velmor-gpu/src/gpu.hpp"

namespace qel::hud {
namespace {

// The nearest float to 640 / 3.
const float FILE_SELECT_THIRDS = std::bit_cast<float>(0x43555555U);

// Keys the bottom screen to cyan on a frame's first draw, then drops, keeps or shrinks each draw
// according to its texture, its box and marks left by earlier draws. The marks live in the Gpu's
// screen pass, so the order of draws matters: one element can change how all later ones are
// placed. Each shrink is one of the four moves below.
const AffineMove FILE_MOVE_E{220, 0.78F, 221, 258, 370};
// The vertical centre stays put: v 160 maps to 0.75 times 213.33, which is 160 again, while u 95
// goes to 178.
const AffineMove FILE_MOVE_H{95, 0.66F, 178, 160, FILE_SELECT_THIRDS};
const AffineMove FILE_MOVE_I{120, 0.5F, 179, 160, FILE_SELECT_THIRDS};
const AffineMove FILE_MOVE_J{218.7F, 0.85F, 219.5F, 27, 26};

enum class FileMove : std::uint8_t { E, H, I, J };

// The move chosen by the texture once the element region no longer decides.
FileMove file_move_by_texture(const PicaRegs& r, float umin) {
  if (r.texture_is(32, 32, TEX_RGBA4)) return umin < 180 ? FileMove::H : FileMove::E;
  if (r.texture_is(64, 32, TEX_LA4)) return FileMove::J;
  if (r.texture_is(128, 64, TEX_L4)) return FileMove::E;
  return FileMove::H;
}

FileMove file_move_in_region(const PicaRegs& r, float umin) {
  if (!r.texture0_enabled()) return FileMove::I;
  if (r.word(0x82) == (128U << 16 | 64)) {
    return r.word(0x8E) == TEX_L4 ? FileMove::E : FileMove::I;
  }
  if (r.texture_is(32, 32, TEX_RGBA4)) return umin < 180 ? FileMove::H : FileMove::E;
  return FileMove::I;
}

}  // namespace

velmor::gpu::raster::DrawResult draw_patch_1(
    std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
    velmor::gpu::Gpu& gpu, HudState& state,
    std::vector<velmor::gpu::shader::OutputVertex> vertices) {
  // Marks of the bottom frame: filled, marker seen, shrink all.
  std::array<bool, 4>& marks = gpu.screen_pass.bottom_marks;
  const PicaRegs r(regs);
  // The fill must come before the frame's first element or it would cover it. The draw that
  // triggers it is then handled like any other.
  if (!marks[0]) {
    marks[0] = true;
    marks[1] = false;
    marks[2] = false;
    const auto triangle = full_screen_triangle(KEY_CYAN);
    (void)patch_redraw(key_fill(regs, KEY_CYAN), memory, gpu, state, triangle);
  }
  const velmor::gpu::raster::DrawResult dropped{true, 0};
  const bool textured = r.texture0_enabled();
  if (r.texture_is(128, 256, TEX_L4)) return dropped;
  if (!textured && vertices.size() > 1000) return dropped;
  // Boxes and moves divide by w, so a list with an unusable w is redrawn where it is.
  if (!positions_movable(vertices)) return patch_redraw(regs, memory, gpu, state, vertices);

  const PatchBox box = patch_box(vertices, BOTTOM_ROWS);
  if (!textured) {
    // A quad covering almost the whole screen is never moved. If it is partly transparent, it also
    // switches the draws after it to move I.
    if (vertices.size() == 6 && box.max_u - box.min_u >= 220 && box.max_v - box.min_v >= 300) {
      const float alpha = vertices[0].color[3];
      if (alpha > 0.05F && alpha < 0.9F) marks[2] = true;
      return patch_redraw(regs, memory, gpu, state, vertices);
    }
  } else if (r.texture_is(256, 256, TEX_A4)) {
    if (box.min_u >= 188 && box.min_v >= 60 && box.max_v <= 255 && marks[1] && !marks[2]) {
      return dropped;
    }
  } else if (r.texture_is(32, 64, TEX_L4)) {
    // This draw serves only as a signal: it is not shown, but it changes how later draws are
    // filtered and placed.
    marks[1] = true;
    return dropped;
  }
  if (box.min_u > 350 || box.max_v < -50) return dropped;

  FileMove move = FileMove::H;
  // The shrink mark is tested first, so once set it overrides both the region and the texture.
  if (marks[2] || r.texture_is(128, 64, TEX_ETC1A4)) {
    move = FileMove::I;
  } else if (marks[1] || !(box.min_u >= 190 && box.min_v >= 52 && box.max_v <= 268)) {
    move = file_move_by_texture(r, box.min_u);
  } else {
    move = file_move_in_region(r, box.min_u);
  }
  const AffineMove* chosen = &FILE_MOVE_H;
  switch (move) {
    case FileMove::E:
      chosen = &FILE_MOVE_E;
      break;
    case FileMove::H:
      break;
    case FileMove::I:
      marks[2] = true;
      chosen = &FILE_MOVE_I;
      break;
    case FileMove::J:
      chosen = &FILE_MOVE_J;
      break;
  }
  move_vertices(vertices, *chosen, BOTTOM_ROWS);
  return patch_redraw(regs, memory, gpu, state, vertices);
}

}  // namespace qel::hud
