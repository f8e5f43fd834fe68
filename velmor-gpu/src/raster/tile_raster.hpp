// The tile rasteriser: triangles to fragments over 8x8-tiled buffer copies, serially or in
// bands of tile rows on a pool, templated on the stage that each covered pixel goes through.
//
// A stage is called as stage(fragment, colour rows or null, depth rows or null, counters).
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "velmor-gpu/src/pools.hpp"
#include "velmor-gpu/src/raster/fragment.hpp"
#include "velmor-gpu/src/raster/shade_scope.hpp"
#include "velmor-gpu/src/raster/tile_setup.hpp"

namespace velmor::gpu::raster {

struct Band {
  TileRows* color = nullptr;
  TileRows* depth = nullptr;
  std::int32_t first_row = 0;
  std::int32_t end_row = 0;  // exclusive
};

// The bands of a parallel draw: one per strip of the copies that meets [first_row, end_row).
// Pieces of the copies go to `pieces` (two per band: colour, depth), which the bands point into.
[[nodiscard]] std::vector<Band> make_bands(TileRows* color, TileRows* depth,
                                           std::uint32_t first_row, std::uint32_t end_row,
                                           std::uint32_t width, std::uint32_t height,
                                           std::vector<TileRows>& pieces);

namespace detail {

template <class Stage>
void shade_pixel(const TriangleSetup& t, const RasterSetup& setup, std::int32_t x, std::int32_t y,
                 float b_a, float b_b, float b_c, TileRows* color, TileRows* depth,
                 const Stage& stage, FragmentCounters& counters) {
  const Screen& a = t.v[0];
  const Screen& b = t.v[1];
  const Screen& c = t.v[2];
  const float p_a = b_a * a.inv_w;
  const float p_b = b_b * b.inv_w;
  const float p_c = b_c * c.inv_w;
  const float sum = p_a + p_b + p_c;
  if (std::fabs(sum) < 1e-8F) return;
  const float q = 1.0F / sum;
  const auto lerp = [&](float va, float vb, float vc) {
    return (p_a * va + p_b * vb + p_c * vc) * q;
  };

  Fragment f;
  f.x = x;
  f.y = y;
  f.index = tiled_pixel_index(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                              setup.width, setup.height);
  float d = (b_a * a.z + b_b * b.z + b_c * c.z) * setup.depth_map.scale + setup.depth_map.offset;
  if (setup.depth_map.w_buffer) d = d * q;
  f.depth = d < 0.0F ? 0.0F : (d > 1.0F ? 1.0F : d);
  for (std::size_t k = 0; k < 4; ++k) {
    const float v = lerp(a.color[k], b.color[k], c.color[k]);
    f.color[k] = v < 0.0F ? 0.0F : (v > 1.0F ? 1.0F : v);
  }
  const bool tex2_on_2 = setup.textures[2] && !setup.tex2_uses_coord1;
  const bool need[3] = {
      setup.textures[0] || setup.proctex_coord == 0,
      setup.textures[1] || (setup.textures[2] && setup.tex2_uses_coord1) ||
          setup.proctex_coord == 1,
      tex2_on_2 || setup.proctex_coord == 2,
  };
  for (std::size_t i = 0; i < 3; ++i) {
    if (!need[i]) continue;
    for (std::size_t k = 0; k < 2; ++k) {
      f.texcoords[i][k] = lerp(a.texcoords[i][k], b.texcoords[i][k], c.texcoords[i][k]);
    }
  }
  if (need[0] && setup.tex0_projective) {
    const float w0 = lerp(a.texcoord0_w, b.texcoord0_w, c.texcoord0_w);
    if (w0 != 0.0F) {
      f.texcoords[0][0] /= w0;
      f.texcoords[0][1] /= w0;
    }
  }
  if (setup.lighting) {
    for (std::size_t k = 0; k < 4; ++k) {
      f.quaternion[k] = lerp(a.quaternion[k], b.quaternion[k], c.quaternion[k]);
    }
    for (std::size_t k = 0; k < 3; ++k) f.view[k] = lerp(a.view[k], b.view[k], c.view[k]);
  }
  stage(f, color, depth, counters);
}

// The scan in integers of type T, wide enough for every edge product of this triangle.
template <class T, class Stage>
void scan(const TriangleSetup& t, const RasterSetup& setup, TileRows* color, TileRows* depth,
          const Stage& stage, FragmentCounters& counters) {
  const T ax = t.fx[0], ay = t.fy[0];
  const T bx = t.fx[1], by = t.fy[1];
  const T cx = t.fx[2], cy = t.fy[2];
  // Edges opposite A (B to C), B (C to A) and C (A to B).
  const T dxa = cx - bx, dya = cy - by;
  const T dxb = ax - cx, dyb = ay - cy;
  const T dxc = bx - ax, dyc = by - ay;
  const bool inc_a = dya < 0 || (dya == 0 && dxa > 0);
  const bool inc_b = dyb < 0 || (dyb == 0 && dxb > 0);
  const bool inc_c = dyc < 0 || (dyc == 0 && dxc > 0);
  const float r = 1.0F / static_cast<float>(t.area);
  const T px0 = T{16} * t.box.x0 + 8;
  for (std::int32_t y = t.box.y0; y < t.box.y1; ++y) {
    const T py = T{16} * y + 8;
    T wa = dxa * (py - by) - dya * (px0 - bx);
    T wb = dxb * (py - cy) - dyb * (px0 - cx);
    T wc = dxc * (py - ay) - dyc * (px0 - ax);
    const T step_a = dya * 16, step_b = dyb * 16, step_c = dyc * 16;
    for (std::int32_t x = t.box.x0; x < t.box.x1; ++x) {
      if ((wa > 0 || (wa == 0 && inc_a)) && (wb > 0 || (wb == 0 && inc_b)) &&
          (wc > 0 || (wc == 0 && inc_c))) {
        shade_pixel(t, setup, x, y, static_cast<float>(wa) * r, static_cast<float>(wb) * r,
                    static_cast<float>(wc) * r, color, depth, stage, counters);
      }
      wa -= step_a;
      wb -= step_b;
      wc -= step_c;
    }
  }
}

}  // namespace detail

// One triangle, restricted to rows [first_row, end_row), into the given rows (each may be
// null); counters are updated in place.
template <class Stage>
void draw_triangle(TileRows* color, TileRows* depth, std::uint32_t first_row, std::uint32_t end_row,
                   const ScreenTriangle& triangle, const RasterSetup& setup, const Stage& stage,
                   FragmentCounters& counters) {
  TriangleSetup t;
  if (!set_up_triangle(triangle, setup, first_row, end_row, t)) return;
  if (t.narrow) {
    detail::scan<std::int64_t>(t, setup, color, depth, stage, counters);
  } else {
    detail::scan<Int128>(t, setup, color, depth, stage, counters);
  }
}

// Every triangle in draw order into the copies (each may be null) over rows
// [first_row, end_row); the counters are added to `stats`. Large draws run in bands on `pool`.
template <class Stage>
void rasterize_triangles(TileRows* color, TileRows* depth,
                         std::span<const ScreenTriangle> triangles, std::uint32_t first_row,
                         std::uint32_t end_row, const RasterSetup& setup, const Stage& stage,
                         FragmentCounters& stats, ThreadPool& pool = default_pool()) {
  if (!goes_parallel(triangles, setup.width)) {
    for (const ScreenTriangle& t : triangles) {
      draw_triangle(color, depth, first_row, end_row, t, setup, stage, stats);
    }
    return;
  }
  std::vector<TileRows> pieces;
  const std::vector<Band> bands =
      make_bands(color, depth, first_row, end_row, setup.width, setup.height, pieces);
  std::vector<FragmentCounters> counters(bands.size());
  // The caller draws bands too, and a band that throws reaches it once all bands ended.
  run_pieces(pool, bands.size(), [&](std::size_t i) {
    const Band& band = bands[i];
    // Counted locally: neighbouring bands' counters share cache lines.
    FragmentCounters local;
    for (const ScreenTriangle& t : triangles) {
      draw_triangle(band.color, band.depth, static_cast<std::uint32_t>(band.first_row),
                    static_cast<std::uint32_t>(band.end_row), t, setup, stage, local);
    }
    counters[i] = local;
  });
  for (const FragmentCounters& c : counters) stats += c;
}

}  // namespace velmor::gpu::raster
