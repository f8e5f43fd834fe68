// The overlay painters' common picture and its expected blend.
#include "testing/presenter/overlay_scene.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velmor::testing::presenter {

using velmor::present::OverlayClip;
using velmor::present::OverlayMesh;
using velmor::present::OverlayTextureUpdate;
using velmor::present::OverlayVertex;

OverlayMesh overlay_quad(float x0, float y0, float x1, float y1, Rgba8 colour,
                         std::uint64_t texture, OverlayClip clip) {
  OverlayMesh m;
  m.vertices = {
      OverlayVertex{{x0, y0}, {0.0F, 0.0F}, colour}, OverlayVertex{{x1, y0}, {1.0F, 0.0F}, colour},
      OverlayVertex{{x1, y1}, {1.0F, 1.0F}, colour}, OverlayVertex{{x0, y1}, {0.0F, 1.0F}, colour}};
  // The corners run clockwise on screen from the top left, so the two triangles share the diagonal
  // from corner 0 to corner 2.
  m.indices = {0, 1, 2, 0, 2, 3};
  m.texture_id = texture;
  m.clip = clip;
  return m;
}

OverlayTextureUpdate solid_texture(std::uint64_t id, std::uint32_t width, std::uint32_t height,
                                   Rgba8 rgba,
                                   std::optional<velmor::present::OverlayPosition> position) {
  OverlayTextureUpdate u;
  u.texture_id = id;
  u.width = width;
  u.height = height;
  for (std::uint32_t i = 0; i < width * height; ++i) {
    u.pixels.insert(u.pixels.end(), rgba.begin(), rgba.end());
  }
  u.position = position;
  return u;
}

// The source is already multiplied by its alpha, so it is added as it stands and only the
// destination is scaled. A source channel of 128 with alpha 128 over 200 gives 128 + 200 * 127 /
// 255 = 227.6, stored as 228.
Rgba8 blend_over(Rgba8 source, Rgba8 destination) {
  const double sa = source[3] / 255.0;
  const double da = destination[3] / 255.0;
  Rgba8 out{};
  for (int c = 0; c < 3; ++c) {
    const double v = source[c] / 255.0 + destination[c] / 255.0 * (1.0 - sa);
    // A source channel above its own alpha can take the sum past 1, which would not fit the byte
    // without the clamp.
    out[c] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
  }
  out[3] =
      static_cast<std::uint8_t>(std::lround(std::clamp(sa * (1.0 - da) + da, 0.0, 1.0) * 255.0));
  return out;
}

namespace {

// One entry of the table that both the meshes and the expected pixels are made from, so the two
// stay in step when a quad changes.
struct SceneQuad {
  float x0, y0, x1, y1;
  Rgba8 colour;
  OverlayClip clip;
};

// Vertex colour times texel, both normalised, back to bytes before blending: the GPU keeps
// more precision, which the comparison's tolerance of 1 allows for.
Rgba8 modulate(Rgba8 colour, Rgba8 texel) {
  Rgba8 out{};
  for (int c = 0; c < 4; ++c) {
    // Alpha is multiplied like the colours, which keeps the result premultiplied: 128 times 128
    // gives 64.25, stored as 64.
    out[c] = static_cast<std::uint8_t>(std::lround(colour[c] / 255.0 * texel[c]));
  }
  return out;
}

}  // namespace

OverlayScene overlay_scene() {
  OverlayScene scene;
  const std::uint32_t w = SCENE_WIDTH;
  const std::uint32_t h = SCENE_HEIGHT;
  scene.screen.resize(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &scene.screen[(std::size_t{y} * w + x) * 4];
      // x ends at 63 and y at 47, so the three colour channels reach 252, 235 and 66 at the far
      // corner and none wraps.
      p[0] = static_cast<std::uint8_t>(x * 4);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = static_cast<std::uint8_t>(255 - x * 3);
      p[3] = static_cast<std::uint8_t>(x < w / 2 ? 255 : 96);  // an alpha for the alpha blend
    }
  }

  // Premultiplied texels, some translucent, one transparent.
  OverlayTextureUpdate texture;
  texture.texture_id = SCENE_TEXTURE;
  texture.width = 4;
  texture.height = 4;
  for (std::uint32_t i = 0; i < 16; ++i) {
    const auto a = static_cast<std::uint8_t>(i == 5 ? 0 : (i % 3 == 0 ? 128 : 255));
    const auto channel = [&](std::uint32_t k) {
      // Scaling by a keeps each channel at or below its alpha: texel 3, channel 0 is 120 * 128 /
      // 255 = 60 in whole numbers.
      return static_cast<std::uint8_t>((i * 40 + k * 90) % 256 * a / 255);
    };
    texture.pixels.insert(texture.pixels.end(), {channel(0), channel(1), channel(2), a});
  }
  texture.filter = 0;
  scene.output.texture_updates.push_back(texture);

  const std::vector<SceneQuad> quads = {
      // Clipped inside its own area on three sides.
      {8, 8, 24, 24, {255, 255, 255, 255}, {10, 8, 20, 30}},
      // Half alpha, past the window's corner: cut at the window's edges.
      {40, 20, 72, 52, {128, 128, 128, 128}, {36, 16, 100, 100}},
      // Starting beyond the right edge, and exactly at the bottom edge: not drawn.
      {0, 0, 64, 48, {255, 0, 0, 255}, {70, 0, 90, 48}},
      {0, 0, 64, 48, {0, 255, 0, 255}, {0, 48, 64, 60}},
  };
  for (const SceneQuad& q : quads) {
    scene.output.meshes.push_back(
        overlay_quad(q.x0, q.y0, q.x1, q.y1, q.colour, SCENE_TEXTURE, q.clip));
  }

  // Each quad reads and writes this copy, so the quads blend in list order, as the meshes are
  // listed. The loops end at w and h, which drops whatever lies outside the window.
  scene.expected = scene.screen;
  for (const SceneQuad& q : quads) {
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const double cx = x + 0.5;
        const double cy = y + 0.5;
        // The far edges are exclusive and the test is on pixel centres: a quad from 8 to 24 covers
        // pixels 8 to 23.
        if (cx < q.x0 || cx >= q.x1 || cy < q.y0 || cy >= q.y1) continue;
        if (x < q.clip.x0 || x >= q.clip.x1 || y < q.clip.y0 || y >= q.clip.y1) continue;
        // Nearest sampling at the pixel's centre.
        const auto tx = static_cast<std::uint32_t>((cx - q.x0) / (q.x1 - q.x0) * 4);
        // The centre is short of y1, so the index is at most 3. In the quad from 20 to 52, row 28
        // gives 8.5 / 32 * 4 = 1.06, texel row 1.
        const auto ty = static_cast<std::uint32_t>((cy - q.y0) / (q.y1 - q.y0) * 4);
        const std::uint8_t* t = &texture.pixels[(ty * 4 + tx) * 4];
        std::uint8_t* d = &scene.expected[(std::size_t{y} * w + x) * 4];
        const Rgba8 out =
            blend_over(modulate(q.colour, {t[0], t[1], t[2], t[3]}), {d[0], d[1], d[2], d[3]});
        std::copy(out.begin(), out.end(), d);
      }
    }
  }
  return scene;
}

int largest_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // 256 is one more than two bytes can differ by, so a size mismatch fails a comparison with any
  // byte tolerance.
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

}  // namespace velmor::testing::presenter
