/*
 * Turns shaded vertices into window-space ones. Viewport::from_regs unpacks size and offset from a
 * register span; Screen::map divides a vertex's position by w, scales it by that viewport and
 * snaps it to sixteenths of a pixel. Screen::from_vertex puts a test of w in front of map. Nothing
 * is kept between calls.
 */
#include "velmor-gpu/src/screen.hpp"

#include <fmt/format.h>

#include <cmath>

#include "velmor-base/src/debug_format.hpp"
#include "velmor-gpu/src/shader/isa/operand_descriptor.hpp"

namespace velmor::gpu {
namespace {

// Two's complement in the low ten bits, higher bits ignored: 0x1FF gives 511, 0x200 gives -512 and
// 0x3FF gives -1.
float signed10(std::uint32_t bits) {
  const auto v = static_cast<std::int32_t>(bits & 0x3FF);
  return static_cast<float>(v >= 0x200 ? v - 0x400 : v);
}

}  // namespace

// The span is indexed unchecked, so it must reach at least register 0x68.
Viewport Viewport::from_regs(std::span<const std::uint32_t> regs) {
  return Viewport{
      .width = 2.0F * shader::isa::decode_float24(regs[0x41]),
      .height = 2.0F * shader::isa::decode_float24(regs[0x43]),
      .x = signed10(regs[0x68]),
      .y = signed10(regs[0x68] >> 16),
  };
}

float snap_sixteenth(float v) {
  return std::round(v * 16.0F) * 0.0625F;
}

Screen Screen::map(const shader::OutputVertex& vertex, const Viewport& viewport) {
  const auto& p = vertex.position;
  const float inv_w = 1.0F / p[3];
  Screen s;
  // The range -w to w becomes 0 to width before the offset is added: x / w = 0 in a 400-wide
  // viewport lands on 200.
  s.x = snap_sixteenth(((p[0] * inv_w) * 0.5F + 0.5F) * viewport.width + viewport.x);
  s.y = snap_sixteenth(((p[1] * inv_w) * 0.5F + 0.5F) * viewport.height + viewport.y);
  s.z = p[2] * inv_w;
  s.inv_w = inv_w;
  s.clip_x = p[0];
  s.clip_y = p[1];
  s.w = p[3];
  s.color = vertex.color;
  for (std::size_t i = 0; i < 3; ++i) {
    s.texcoords[i] = {vertex.texcoords[2 * i], vertex.texcoords[2 * i + 1]};
  }
  s.texcoord0_w = vertex.texcoord0_w;
  s.quaternion = vertex.quaternion;
  s.view = vertex.view;
  return s;
}

std::optional<Screen> Screen::from_vertex(const shader::OutputVertex& vertex,
                                          const Viewport& viewport) {
  const float w = vertex.position[3];
  // Negated comparisons, because NaN fails both and must be turned away.
  if (!(w >= MIN_W) || !(std::fabs(w) >= 1e-8F)) return std::nullopt;
  return map(vertex, viewport);
}

std::string debug_string(const Screen& s) {
  using base::debug;
  const auto pair = [](const std::array<float, 2>& p) {
    return fmt::format("({}, {})", debug(p[0]), debug(p[1]));
  };
  return fmt::format(
      "Screen {{ x: {}, y: {}, z: {}, inv_w: {}, clip_x: {}, clip_y: {}, w: {}, color: {}, "
      "texcoords: [{}, {}, {}], texcoord0_w: {}, quaternion: {}, view: {} }}",
      debug(s.x), debug(s.y), debug(s.z), debug(s.inv_w), debug(s.clip_x), debug(s.clip_y),
      debug(s.w), debug(s.color), pair(s.texcoords[0]), pair(s.texcoords[1]), pair(s.texcoords[2]),
      debug(s.texcoord0_w), debug(s.quaternion), debug(s.view));
}

}  // namespace velmor::gpu
