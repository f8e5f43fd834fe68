// The names of the passes, for logs and tests.
#include "qel-common/src/hud/hud_passes.hpp"

#include <array>
#include <utility>

#include "qel-common/src/hud/bottom_draws.hpp"
#include "qel-common/src/hud/flat_hud.hpp"
#include "qel-common/src/hud/hud_factors.hpp"
#include "qel-common/src/hud/patches/bottom_patches.hpp"
#include "qel-common/src/hud/patches/top_patches.hpp"
#include "qel-common/src/hud/pica_regs.hpp"
#include "qel-common/src/hud/power_label.hpp"
#include "qel-common/src/hud/scene_element_passes.hpp"
#include "qel-common/src/hud/top_scene_passes.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"

namespace qel::hud {

// Turns a pass value into its printable name and forwards the calls on HudPasses to the free
// functions and PicaRegs checks that do the work. Two switches carry the draws: one hands a vertex
// list to a pass that gives back a list to draw in its place, the other hands it to a patch that
// answers with a draw result. Both answer nullopt for a pass they have no case for, so a caller
// can tell "not mine" from "handled". Nothing is stored here: what passes share from draw to draw
// travels in the HudState handed through.
std::string_view pass_name(Pass pass) {
  // Indexed by the numeric value of Pass, so the order must follow the enumerators. A pass
  // inserted in the middle needs its name at the same place, or the later passes are logged under
  // their neighbour's name. The explicit 23 would not catch a missing name: the last entry would
  // just be empty.
  static constexpr std::array<std::string_view, 23> NAMES{"hud_pass_tex64x64",
                                                          "hud_pass_tex32x32",
                                                          "hud_pass_tex32x8",
                                                          "hud_pass_tex128x128",
                                                          "hud_pass_tex512x256",
                                                          "hud_scale_groups",
                                                          "hud_pass_small_icons",
                                                          "hud_pass_tex256x128_etc1",
                                                          "draw_patch_1",
                                                          "draw_patch_2",
                                                          "draw_patch_3",
                                                          "draw_patch_4",
                                                          "draw_patch_5",
                                                          "draw_patch_7",
                                                          "is_right_column_quads",
                                                          "record_text_boxes",
                                                          "note_large_bottom_draw",
                                                          "hud_pass_by_kind",
                                                          "hud_pass_bottom_backdrop",
                                                          "hud_pass_bottom_panel",
                                                          "hud_pass_power_label",
                                                          "hud_lift_bottom_label",
                                                          "hud_pass_bottom_unstretch"};
  // The bounds check makes a value of 23 or more throw std::out_of_range instead of reading past
  // the table.
  return NAMES.at(static_cast<std::size_t>(pass));
}

// The result has three meanings: nullopt when the pass has no case here, an empty list when the
// pass dropped the draw, and otherwise the vertices to draw. The list is taken by value and given
// up to the one case that runs.
std::optional<VertexList> HudPasses::redraw_pass(Pass pass, std::span<const std::uint32_t> regs,
                                                 HudState& state, VertexList vertices) {
  std::optional<VertexList> list;
  switch (pass) {
    case Pass::ScaleGroups:
      // Returns directly, so the handling of dropped draws after the switch does not apply to it.
      // The second argument is bits 8 and 9 of the register: a word of 0x0200 gives 2, and higher
      // bits are masked off.
      return hud_scale_groups(vertices, (PicaRegs(regs).word(0x25E) >> 8) & 3,
                              squeeze_factor(velmor::gpu::raster::hud_params().aspect_one));
    case Pass::Tex64x64:
      list = hud_pass_tex64x64(regs, std::move(vertices));
      break;
    case Pass::Tex32x8:
      list = hud_pass_tex32x8(regs, state, std::move(vertices));
      break;
    case Pass::Tex128x128:
      list = hud_pass_tex128x128(regs, state, std::move(vertices));
      break;
    case Pass::Tex512x256:
      list = hud_pass_tex512x256(regs, state, std::move(vertices));
      break;
    case Pass::Tex32x32:
      list = hud_pass_tex32x32(regs, state, std::move(vertices));
      break;
    case Pass::Tex256x128Etc1:
      list = hud_pass_tex256x128_etc1(regs, std::move(vertices));
      break;
    case Pass::SmallIcons:
      list = hud_pass_small_icons(regs, state, std::move(vertices));
      break;
    // Must stay nullopt: falling through to the last return would turn an unhandled pass into an
    // empty list, which reads as a dropped draw.
    default:
      return std::nullopt;
  }
  // A dropped draw is finished undrawn.
  return list ? std::move(list) : VertexList{};
}

// Each case moves the vertices into its patch and returns that patch's answer as it stands. The
// numbering skips from 5 to 7, as in the name table.
std::optional<velmor::gpu::raster::DrawResult> HudPasses::patch(
    Pass pass, std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
    velmor::gpu::Gpu& gpu, HudState& state, VertexList vertices) {
  switch (pass) {
    case Pass::Patch1:
      return draw_patch_1(regs, memory, gpu, state, std::move(vertices));
    case Pass::Patch2:
      return draw_patch_2(regs, memory, gpu, state, std::move(vertices));
    case Pass::Patch3:
      return draw_patch_3(regs, memory, gpu, state, std::move(vertices));
    case Pass::Patch4:
      return draw_patch_4(regs, memory, gpu, state, std::move(vertices));
    case Pass::Patch5:
      return draw_patch_5(regs, memory, gpu, state, std::move(vertices));
    case Pass::Patch7:
      return draw_patch_7(regs, memory, gpu, state, std::move(vertices));
    default:
      return std::nullopt;
  }
}

bool HudPasses::is_small_hud_texture(std::span<const std::uint32_t> regs) {
  return PicaRegs(regs).is_small_hud_texture();
}

bool HudPasses::is_hud_texture(std::span<const std::uint32_t> regs) {
  return PicaRegs(regs).is_hud_texture();
}

bool HudPasses::hud_texture_kind_matches(std::span<const std::uint32_t> regs, std::uint8_t kind,
                                         std::size_t count) {
  // The qualification is needed: inside the member, the bare name would find the member itself and
  // call it without end. The same holds for the other forwards that spell out the namespace.
  return qel::hud::hud_texture_kind_matches(regs, kind, count);
}

bool HudPasses::is_flat_textured_draw(std::span<const std::uint32_t> regs, std::size_t count) {
  return PicaRegs(regs).is_flat_textured_draw(count);
}

bool HudPasses::vertices_have_box(std::span<const velmor::gpu::shader::OutputVertex> list) {
  return qel::hud::vertices_have_box(list);
}

bool HudPasses::fits_label_tail_span(const HudState& state,
                                     std::span<const velmor::gpu::shader::OutputVertex> list) {
  return qel::hud::fits_label_tail_span(state, list);
}

// Overridable, so a derived HudPasses can answer with a mode of its own, as the frame end's tests
// do to switch the lifted label on and off.
std::uint8_t HudPasses::power_label_mode() {
  return qel::hud::power_label_mode();
}

}  // namespace qel::hud
