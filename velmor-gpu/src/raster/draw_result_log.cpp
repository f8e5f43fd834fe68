// Trace lines of the draw routine.
#include "velmor-gpu/src/raster/draw_result_log.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <optional>

#include "velmor-base/src/debug_format.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/depth_map.hpp"
#include "velmor-gpu/src/raster/raster_log.hpp"
#include "velmor-gpu/src/texture_format.hpp"

namespace velmor::gpu::raster {
namespace {}  // namespace

// Pads each word to eight digits, so 0xABCDEF becomes 00ABCDEF. An empty span gives "[]".
std::string hex_words(std::span<const std::uint32_t> words) {
  std::string out = "[";
  for (std::size_t k = 0; k < words.size(); ++k) {
    fmt::format_to(std::back_inserter(out), "{}{:08X}", k == 0 ? "" : ", ", words[k]);
  }
  out += ']';
  return out;
}

void log_draw_start(std::span<const std::uint32_t> regs, const DrawTargetSetup& setup,
                    std::uint64_t count) {
  // Leaves before the registers are read or anything is formatted, so a draw costs only this check
  // when tracing is off. Past it, regs must reach index 0x25E.
  if (!raster_log().enabled(log::Level::Trace)) return;
  const Viewport& v = setup.viewport;
  raster_log().trace(
      "draw: {} vertices, topology reg 0x{:X}, viewport {}x{} @({},{}), color buffer raw "
      "0x{:08X} -> 0x{:08X} {}, texture0_addr=0x{:08X} texture0_config=0x{:08X} "
      "texture0_format=0x{:X}",
      count, regs[0x25E], v.width, v.height, v.x, v.y, setup.raw_color_address,
      setup.target.color_address, setup.target.color_format, regs[0x85], regs[0x80], regs[0x8E]);
}

// Reports the counters of the finished draw beside the state it ran with. Only the first vertex is
// shown, as a sample of where the geometry landed.
void log_draw_result(std::span<const std::uint32_t> regs, const FragmentState& state,
                     const DrawStats& stats, std::span<const shader::OutputVertex> vertices,
                     const Viewport& viewport) {
  if (!raster_log().enabled(log::Level::Trace)) return;
  // Both stay empty for a draw without vertices, and the line is still written.
  std::optional<std::array<float, 4>> clip;
  std::optional<Screen> screen;
  if (!vertices.empty()) {
    const auto& p = vertices[0].position;
    clip = std::array<float, 4>{p[0], p[1], p[2], p[3]};
    // The screen position includes inv_w, so it is mapped only when w is clear of zero. A w of 0
    // or NaN fails the comparison and leaves screen empty, while the clip position is still
    // logged.
    if (std::fabs(p[3]) >= 1e-8F) screen = Screen::map(vertices[0], viewport);
  }
  const DrawTarget& t = state.target;
  // The arguments follow the order of the placeholders. Several neighbours are counters, so
  // swapping two of them would mislabel the numbers without any other sign. The two subspans cover
  // registers 0xC0 to 0xC4 and 0xC8 to 0xCC, so regs must hold at least the words up to 0x107.
  raster_log().trace(
      "draw result: {} verts, {} tris ({} clipped away, {} culled), {} pixels written ({} failed "
      "depth, {} failed stencil, {} failed alpha), target 0x{:08X} {}x{} {}, texture={} first "
      "vertex clip={} screen(x,y,inv_w)={}, depth/color mask 0x{:08X}, color op 0x{:08X}, blend "
      "0x{:08X}, depth map {}, tev0 {}, tev1 {}, tev buffer 0x{:08X}",
      stats.vertices, stats.triangles, stats.clipped_away, stats.culled, stats.pixels_written,
      stats.failed_depth, stats.failed_stencil, stats.failed_alpha, t.color_address, t.width,
      t.height, t.color_format, state.textures[0].present, base::debug(clip), base::debug(screen),
      regs[0x107], regs[0x100], regs[0x101], debug_string(state.depth_map),
      hex_words(regs.subspan(0xC0, 5)), hex_words(regs.subspan(0xC8, 5)), regs[0xE0]);
}

}  // namespace velmor::gpu::raster
