// Scaling the flat top-screen HUD.
#include "qel-common/src/hud/flat_hud.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "qel-common/src/hud/hud_factors.hpp"
#include "qel-common/src/hud/patches/patch_geometry.hpp"
#include "qel-common/src/hud/pica_regs.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"

namespace qel::hud {
namespace {

using velmor::gpu::shader::OutputVertex;

// A factor this close to 1 counts as no change, so small rounding differences do not cause a move.
constexpr float MOVE = 0.0001F;

// Chosen per triangle: Kept ones are copied as they are, corner ones scale about their own corner,
// and Centre ones share one anchor and factor.
enum class Kind : std::uint8_t { Kept, TopLeft, TopRight, Centre };

bool unmoved(float factor) {
  return std::fabs(factor - 1) <= MOVE;
}

// The limits are inclusive and the whole box must lie between them; overlapping the area is not
// enough.
bool within(const PatchBox& b, float u0, float u1, float v0, float v1) {
  return b.min_u >= u0 && b.max_u <= u1 && b.min_v >= v0 && b.max_v <= v1;
}

}  // namespace

bool PicaRegs::is_flat_textured_draw(std::size_t count) const {
  // The text picture is ruled out only when texture 0 is on and both words match. Registers 0xE0
  // and 0x229 are compared by their low bits alone.
  const bool text_picture = texture0_enabled() && word(0x82) == 0x02000080 && word(0x8E) == 0;
  return count >= 3 && count <= 512 && !text_picture && (word(0x8F) & 1) == 0 &&
         (word(0xE0) & 7) != 5 && (word(0x229) & 3) != 2;
}

// Needs two passes: the centre group's anchor and factor are known only once each triangle has
// been sorted and the group's box is complete.
std::optional<std::vector<OutputVertex>> hud_scale_groups(std::span<const OutputVertex> vertices,
                                                          std::uint32_t primitive_mode,
                                                          float narrowing) {
  const velmor::gpu::raster::HudParams params = velmor::gpu::raster::hud_params();
  // A NaN would come out of the clamp unchanged, so a non-finite narrowing becomes 1 instead.
  const float l = std::isfinite(narrowing) ? std::clamp(narrowing, 0.4F, 1.15F) : 1.0F;
  const float h = usable_scale(params.hud_scale).value_or(1.0F);
  const float r = usable_scale(params.reticle_scale).value_or(1.0F);
  const std::size_t count = vertices.size();
  if (count < 3 || (unmoved(l) && unmoved(h) && unmoved(r))) return std::nullopt;
  // A single vertex with w more than 0.02 from 1 rejects the whole draw, so it is never partly
  // scaled.
  for (const OutputVertex& v : vertices) {
    const float w = v.position[3];
    if (!std::isfinite(w) || std::fabs(w - 1) > 0.02F) return std::nullopt;
  }

  std::vector<std::array<std::size_t, 3>> triangles;
  if (primitive_mode == 1) {
    for (std::size_t i = 0; i + 2 < count; ++i) {
      // Odd triangles swap their first two vertices to keep the strip's winding.
      triangles.push_back(i % 2 == 0 ? std::array{i, i + 1, i + 2} : std::array{i + 1, i, i + 2});
    }
  } else if (primitive_mode == 2) {
    for (std::size_t i = 0; i + 2 < count; ++i) triangles.push_back({0, i + 1, i + 2});
  } else {
    // One or two vertices left over after the last whole triangle are dropped.
    for (std::size_t i = 0; i < count / 3; ++i) triangles.push_back({3 * i, 3 * i + 1, 3 * i + 2});
  }

  std::vector<Kind> kinds;
  bool centre = false;
  PatchBox group = patch_box({}, TOP_ROWS);
  for (const std::array<std::size_t, 3>& t : triangles) {
    const std::array<OutputVertex, 3> three{vertices[t[0]], vertices[t[1]], vertices[t[2]]};
    float z_min = three[0].position[2] / three[0].position[3];
    float z_max = z_min;
    for (const OutputVertex& v : three) {
      z_min = std::min(z_min, v.position[2] / v.position[3]);
      z_max = std::max(z_max, v.position[2] / v.position[3]);
    }
    // The two halves of an upright rectangle cut along its diagonal have the same box, so they get
    // the same kind.
    const PatchBox b = patch_box(three, TOP_ROWS);
    Kind kind = Kind::Centre;
    if (z_max - z_min > 0.025F) {
      kind = Kind::Kept;
    } else if (within(b, -2, 44, -4, 198)) {
      kind = Kind::TopLeft;
    } else if (within(b, -4, 52, 302, 404)) {
      kind = Kind::TopRight;
    } else if (b.max_v - b.min_v >= 350) {
      kind = Kind::Kept;
    }
    if (kind == Kind::Centre) {
      centre = true;
      group = {std::fmin(group.min_u, b.min_u), std::fmin(group.min_v, b.min_v),
               std::fmax(group.max_u, b.max_u), std::fmax(group.max_v, b.max_v)};
    }
    kinds.push_back(kind);
  }

  // The centre group's anchor and factor; a group across the whole width is left alone.
  const float group_width = group.max_v - group.min_v;
  // Pieces narrower than 350 can join into a wider group: v 20-60 and 340-380 at u 100-120 span
  // 360, so neither moves.
  const bool group_scaled = centre && group_width < 350;
  PatchPoint group_anchor{(group.min_u + group.max_u) / 2, (group.min_v + group.max_v) / 2};
  // A group at v 155-225 has its centre at 190 and snaps to 200; one at 135-205 keeps 170.
  if (group_width >= 60 && std::fabs(group_anchor.v - 200) <= 24) group_anchor.v = 200;
  const float group_factor = group.max_u - group.min_u <= 100 && group_width <= 100 ? r : h;

  std::vector<OutputVertex> out;
  out.reserve(triangles.size() * 3);
  bool any = false;
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    PatchPoint anchor{};
    float m = 1;
    bool scaled = true;
    switch (kinds[i]) {
      case Kind::TopLeft:
        anchor = {0, 0}, m = h;
        break;
      case Kind::TopRight:
        anchor = {0, 400}, m = h;
        break;
      case Kind::Centre:
        anchor = group_anchor, m = group_factor, scaled = group_scaled;
        break;
      case Kind::Kept:
        scaled = false;
        break;
    }
    // Both axes count: with l 0.8 and m 1.25 the v size stays, but u still grows.
    scaled = scaled && !(unmoved(l * m) && unmoved(m));
    for (const std::size_t index : triangles[i]) {
      OutputVertex v = vertices[index];
      if (scaled) {
        const PatchPoint p = patch_point(v, TOP_ROWS);
        patch_write_back(
            v, {anchor.u + (p.u - anchor.u) * m, anchor.v + (p.v - anchor.v) * (l * m)}, TOP_ROWS);
      }
      out.push_back(v);
    }
    any = any || scaled;
  }
  if (!any) return std::nullopt;
  return out;
}

}  // namespace qel::hud
