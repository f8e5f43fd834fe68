// The top screen's menu-scene passes.
#include "qel-common/src/hud/top_scene_passes.hpp"

#include <algorithm>
#include <array>
#include <functional>

#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/patches/patch_geometry.hpp"
#include "qel-common/src/hud/pica_regs.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/texture.hpp"

namespace qel::hud {
namespace {

using VertexList = std::vector<velmor::gpu::shader::OutputVertex>;

// v along 240, u along 400: the draw patches' point with its axes named the other way round.
struct ScenePoint {
  float v, u;
};

// The two axes swap names here and swap back in scene_write_back and scene_box; all three must
// agree, or a move would scale the wrong axis.
ScenePoint scene_point(const velmor::gpu::shader::OutputVertex& vertex) {
  const PatchPoint p = patch_point(vertex, TOP_ROWS);
  return {p.u, p.v};
}

void scene_write_back(velmor::gpu::shader::OutputVertex& vertex, ScenePoint to) {
  patch_write_back(vertex, {to.v, to.u}, TOP_ROWS);
}

struct SceneBox {
  float min_v, max_v, min_u, max_u;
};

SceneBox scene_box(std::span<const velmor::gpu::shader::OutputVertex> vertices) {
  const PatchBox b = patch_box(vertices, TOP_ROWS);
  return {b.min_u, b.max_u, b.min_v, b.max_v};
}

// v' = (v - a) kv + b, u' = (u - c) ku + d.
struct SceneMove {
  // The point (a, c) lands on (b, d), and distances from it are multiplied by kv and ku.
  float a, kv, b, c, ku, d;
  [[nodiscard]] ScenePoint apply(ScenePoint p) const {
    return {(p.v - a) * kv + b, (p.u - c) * ku + d};
  }
};

// Both factors are 0.42, so shapes keep their proportions: (130, 330) goes to (6.5 x 0.42 + 26, 7
// x 0.42 + 369) = (28.73, 371.94).
constexpr SceneMove SCENE_A_MOVE{123.5F, 0.42F, 26, 323, 0.42F, 369};
// With c equal to d, column 255.5 stays put and the glyphs shrink towards it, while v 5 goes down
// to 12.
constexpr SceneMove SCENE_A_GLYPHS{5, 0.62F, 12, 255.5F, 0.62F, 255.5F};
// In this move and the two below, ku is 0.9375 times kv, the same narrowing the mode select gives
// its A4 triangles.
constexpr SceneMove SOLO_HUB_MOVE{177, 0.78F, 42, 357, 0.73125F, 46};
// Column 200 is the middle of the 400, so this move and the file select's keep centred elements
// centred.
constexpr SceneMove SOLO_HUB_LOW{221, 0.8F, 225.5F, 200, 0.75F, 200};
constexpr SceneMove FILE_SELECT_MOVE{96, 0.68F, 68, 200, 0.6375F, 200};

// There is no test of w here; three of the passes ask positions_movable first, and scene_a's goes
// ahead without it.
void move_every(VertexList& list, const std::function<ScenePoint(ScenePoint)>& move) {
  for (velmor::gpu::shader::OutputVertex& vertex : list)
    scene_write_back(vertex, move(scene_point(vertex)));
}

void move_every(VertexList& list, const SceneMove& move) {
  move_every(list, [&move](ScenePoint p) { return move.apply(p); });
}

// Each whole triangle of three vertices, their points in order; `pick` answers the move for
// them, or nothing to leave them.
void move_triangles(VertexList& list,
                    const std::function<const SceneMove*(const std::array<ScenePoint, 3>&)>& pick) {
  // One or two vertices left over at the end are not touched: of 7, vertex 6 stays as it was.
  for (std::size_t i = 0; i + 3 <= list.size(); i += 3) {
    const std::array<ScenePoint, 3> points{scene_point(list[i]), scene_point(list[i + 1]),
                                           scene_point(list[i + 2])};
    // The pointer is used after pick returns, so it must point at something lasting, such as the
    // constants above.
    const SceneMove* move = pick(points);
    if (move == nullptr) continue;
    for (std::size_t k = 0; k < 3; ++k) scene_write_back(list[i + k], move->apply(points[k]));
  }
}

bool all_three(const std::array<ScenePoint, 3>& points,
               const std::function<bool(ScenePoint)>& test) {
  return std::ranges::all_of(points, test);
}

// This packs a size as register 0x82 holds it, width in the high half: 256 x 128 is 0x01000080.
constexpr std::uint32_t dims(std::uint32_t width, std::uint32_t height) {
  return width << 16 | height;
}

// The texture words as the passes read them: format and size, unit 0's enable aside.
struct SceneTexture {
  velmor::gpu::TextureFormat format;
  std::uint32_t dims;
};

SceneTexture scene_texture(const PicaRegs& r) {
  return {velmor::gpu::texture_format_from(r.word(0x8E)), r.word(0x82)};
}

// The small La4 element in the screen's corner.
bool is_corner_element(SceneTexture t, std::size_t count, const SceneBox& box) {
  // Six vertices make one quad. The limits are those of in_corner in the top chain, with the same
  // 2 pixels of overhang.
  return t.format == velmor::gpu::TextureFormat::La4 && t.dims == dims(256, 128) && count == 6 &&
         box.min_v >= -2 && box.max_v <= 16 && box.min_u >= 378 && box.max_u <= 402;
}

// The format word is 0x8E, index 142, so 143 words are the fewest that reach it.
constexpr std::size_t REGS_NEEDED = 143;

}  // namespace

// This pass takes no HudState, so it drops the corner element without noting it. It does not ask
// positions_movable either, so one vertex at w = 0 does not hold back the others.
std::optional<VertexList> hud_pass_tex64x64(std::span<const std::uint32_t> regs,
                                            VertexList vertices) {
  velmor::base::check(regs.size() >= REGS_NEEDED, "a scene pass reads the texture registers");
  const PicaRegs r(regs);
  const SceneTexture t = scene_texture(r);
  // move_triangles reads vertices in threes, which fits only a triangle list, mode 0. A strip of
  // the same texture matches nothing further down and comes back unchanged.
  if (t.format == velmor::gpu::TextureFormat::A4 && t.dims == dims(256, 256) &&
      ((r.word(0x25E) >> 8) & 3) == 0) {
    move_triangles(vertices, [](const std::array<ScenePoint, 3>& p) {
      // All three points must lie inside, so a triangle across the limit is left whole rather than
      // bent.
      return all_three(p, [](ScenePoint q) { return q.v <= 56 && q.u >= 252; }) ? &SCENE_A_GLYPHS
                                                                                : nullptr;
    });
    return vertices;
  }
  if (t.format == velmor::gpu::TextureFormat::Etc1A4 && t.dims == dims(256, 128)) {
    move_every(vertices, SCENE_A_MOVE);
    return vertices;
  }
  const SceneBox box = scene_box(vertices);
  if (is_corner_element(t, vertices.size(), box)) return std::nullopt;
  // The whole draw must start far enough to the right: from u 200 for Rgb565 and Etc1, already
  // from 165 for L8.
  if (t.dims == dims(64, 64) &&
      (((t.format == velmor::gpu::TextureFormat::Rgb565 ||
         t.format == velmor::gpu::TextureFormat::Etc1) &&
        box.min_u >= 200) ||
       (t.format == velmor::gpu::TextureFormat::L8 && box.min_u >= 165))) {
    move_every(vertices, SCENE_A_MOVE);
  }
  return vertices;
}

std::optional<VertexList> hud_pass_tex32x8(std::span<const std::uint32_t> regs, HudState& state,
                                           VertexList vertices) {
  velmor::base::check(regs.size() >= REGS_NEEDED, "a scene pass reads the texture registers");
  // This comes before the drops too, so a draw with an unmovable vertex is kept even when its
  // texture would be dropped.
  if (!positions_movable(vertices)) return vertices;
  const SceneTexture t = scene_texture(PicaRegs(regs));
  const auto raw = static_cast<std::uint32_t>(t.format);
  // Formats outside 3 to 11, such as Etc1 at 12, come back unchanged.
  if (raw < 3 || raw > 11) return vertices;
  switch (t.format) {
    case velmor::gpu::TextureFormat::Rgb565:
      if (t.dims == dims(32, 8)) return std::nullopt;
      return vertices;
    case velmor::gpu::TextureFormat::La4:
      if (t.dims == dims(256, 128)) {
        if (!is_corner_element(t, vertices.size(), scene_box(vertices))) return vertices;
        // The sighting must be noted here, since the caller gets no vertices back to tell it from
        // any other drop.
        state.corner_icon_seen = 1;
        return std::nullopt;
      }
      if (t.dims == dims(256, 256)) return std::nullopt;
      return vertices;
    case velmor::gpu::TextureFormat::L4: {
      // L4 of any size but 256 x 256 is dropped without a look at its place.
      if (t.dims != dims(256, 256)) return std::nullopt;
      if (vertices.size() > 60) return vertices;
      const SceneBox b = scene_box(vertices);
      // A box of v 20 to 100 and u 220 to 300 is 80 x 80 and dropped; moved down to end at v 106
      // it is kept.
      if (b.max_u - b.min_u <= 85 && b.max_v - b.min_v <= 85 && b.min_u >= 210 && b.max_u <= 355 &&
          b.max_v <= 105) {
        return std::nullopt;
      }
      return vertices;
    }
    case velmor::gpu::TextureFormat::A4:
      if (t.dims != dims(256, 256)) return vertices;
      for (std::size_t i = 0; i + 3 <= vertices.size(); i += 3) {
        std::array<ScenePoint, 3> p{scene_point(vertices[i]), scene_point(vertices[i + 1]),
                                    scene_point(vertices[i + 2])};
        // The mean row decides for the whole triangle, so its three vertices move together or not
        // at all.
        if ((p[0].v + p[1].v + p[2].v) / 3 < 200) continue;
        for (std::size_t k = 0; k < 3; ++k) {
          // The row goes up by 2 and the column narrows about 200: (200, 250) becomes (198,
          // 246.875).
          scene_write_back(vertices[i + k], {p[k].v - 2, (p[k].u - 200) * 0.9375F + 200});
        }
      }
      return vertices;
    default:
      return vertices;
  }
}

std::optional<VertexList> hud_pass_tex128x128(std::span<const std::uint32_t> regs, HudState& state,
                                              VertexList vertices) {
  velmor::base::check(regs.size() >= REGS_NEEDED, "a scene pass reads the texture registers");
  if (!positions_movable(vertices)) return vertices;
  const SceneTexture t = scene_texture(PicaRegs(regs));
  const SceneBox box = scene_box(vertices);
  const std::size_t count = vertices.size();
  if (t.dims == dims(64, 64)) {
    if (t.format == velmor::gpu::TextureFormat::Rgba4 && count == 6 && box.min_u >= 300 &&
        box.min_v >= 120) {
      // The panel crosses from the right side to the left: corner (177, 357) lands on (42, 46),
      // and u 300 on 4.31875.
      move_every(vertices, SOLO_HUB_MOVE);
    }
  } else if (t.dims == dims(128, 128)) {
    if (t.format == velmor::gpu::TextureFormat::L4 && count == 12 && box.min_u >= 250 &&
        box.max_v >= 220) {
      return std::nullopt;
    }
  } else if (t.dims == dims(256, 128)) {
    if (is_corner_element(t, count, box)) {
      state.corner_icon_seen = 1;
      return std::nullopt;
    }
  } else if (t.dims == dims(256, 256) && t.format == velmor::gpu::TextureFormat::A4) {
    // The return type is spelled out because a lambda that returns both a pointer and nullptr
    // cannot have it deduced.
    move_triangles(vertices, [](const std::array<ScenePoint, 3>& p) -> const SceneMove* {
      // These triangles take the panel's own move and so keep their place on it. The two ranges do
      // not meet: a triangle with a point between 206.5 and 207 stays.
      if (all_three(p, [](ScenePoint q) { return q.u >= 308 && q.v >= 180 && q.v <= 206.5F; })) {
        return &SOLO_HUB_MOVE;
      }
      if (all_three(p, [](ScenePoint q) { return q.v >= 207; })) return &SOLO_HUB_LOW;
      return nullptr;
    });
  }
  return vertices;
}

std::optional<VertexList> hud_pass_tex512x256(std::span<const std::uint32_t> regs, HudState& state,
                                              VertexList vertices) {
  velmor::base::check(regs.size() >= REGS_NEEDED, "a scene pass reads the texture registers");
  if (!positions_movable(vertices)) return vertices;
  const SceneTexture t = scene_texture(PicaRegs(regs));
  const SceneBox box = scene_box(vertices);
  const std::size_t count = vertices.size();
  if (t.dims == dims(64, 8)) {
    if (t.format != velmor::gpu::TextureFormat::Rgb565 || count > 300)
      move_every(vertices, FILE_SELECT_MOVE);
    return vertices;
  }
  if (t.dims == dims(512, 256) && t.format == velmor::gpu::TextureFormat::L4) {
    // The drops come before the moves: a lone quad that reaches past v 300 and starts left of u
    // 265, or a draw in the upper right.
    if ((count == 6 && box.max_v > 300 && box.min_u < 265) ||
        (box.min_u > 350 && box.min_v < 100)) {
      return std::nullopt;
    }
    // A draw wider than 500 pixels overruns the 400 of the screen; it only goes down by 10,
    // because narrowing it could bare the sides.
    if (count > 47 && box.max_u - box.min_u > 500) {
      move_every(vertices, [](ScenePoint p) { return ScenePoint{p.v + 10, p.u}; });
      return vertices;
    }
    // Draws starting far above the screen or below row 140 keep their place.
    if (box.min_v < -40 || box.min_v > 140) return vertices;
    move_every(vertices, FILE_SELECT_MOVE);
    return vertices;
  }
  if (t.dims == dims(256, 128) && is_corner_element(t, count, box)) {
    state.corner_icon_seen = 1;
    return std::nullopt;
  }
  // Whatever matched nothing above is moved too, so the choice of textures rests with the caller;
  // the top chain asks is_hud_texture first.
  move_every(vertices, FILE_SELECT_MOVE);
  return vertices;
}

}  // namespace qel::hud
