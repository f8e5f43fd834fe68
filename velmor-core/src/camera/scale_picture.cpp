/*
 * Resamples a host picture into an RGB frame by mapping each output pixel back to a position in
 * the source. The frame starts out white, and pixels that map outside the picture are skipped,
 * which is what forms the margins. One scale serves both axes, so proportions are kept, and an
 * offset for each axis centres the picture. Rows and columns go through the same sampling
 * function, whose indices and weights then blend four source pixels.
 */
#include "velmor-core/src/camera/scale_picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace velmor::core::camera {
namespace {

constexpr std::uint8_t WHITE = 255;

// One axis of the sampling: the two source indices and the weight of the second, or none when
// the output position falls outside the picture.
struct Sample {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  float weight = 0.0f;
  bool inside = false;
};

// `size` must be at least 1, or size - 1 wraps; scale_picture returns early for an empty picture.
Sample sample_at(std::uint32_t index, float scale, float offset, std::uint32_t size) {
  // The halves align pixel centres rather than corners. Two pixels stretched to four, with scale
  // 0.5 and offset 0, are sampled at -0.25, 0.25, 0.75 and 1.25.
  float f = (static_cast<float>(index) + 0.5f) * scale + offset - 0.5f;
  const float last = static_cast<float>(size - 1);
  // A pixel reaches half a unit either side of its centre, so -0.25 still counts as inside and is
  // clamped to 0 below.
  if (f < -0.5f || f > static_cast<float>(size) - 0.5f) return {};
  f = std::clamp(f, 0.0f, last);
  const float floor = std::floor(f);
  const auto first = static_cast<std::uint32_t>(floor);
  // On the last pixel the second index stays in range by repeating the first, and its weight is 0.
  return {first, std::min(first + 1, size - 1), f - floor, true};
}

}  // namespace

std::vector<std::uint8_t> scale_picture(const services::HostPicture& picture, std::uint32_t width,
                                        std::uint32_t height) {
  std::vector<std::uint8_t> out(std::size_t{width} * height * 3, WHITE);
  const std::uint32_t pw = picture.width;
  const std::uint32_t ph = picture.height;
  // Also keeps zero sizes away from the divisions below. The byte count is computed in 64 bits so
  // that large sizes do not wrap.
  if (pw == 0 || ph == 0 || width == 0 || height == 0 ||
      picture.rgb.size() < std::uint64_t{pw} * ph * 3) {
    return out;
  }
  const float sx = static_cast<float>(pw) / static_cast<float>(width);
  const float sy = static_cast<float>(ph) / static_cast<float>(height);
  // Source pixels per output pixel: the smaller ratio covers the frame, the larger fits inside it.
  // For 1280 x 720 into 640 x 480 the ratios are 2 and 1.5; cropping takes 1.5 with ox = 160,
  // fitting takes 2 with oy = -120.
  const float s = picture.crop ? std::min(sx, sy) : std::max(sx, sy);
  const float ox = (static_cast<float>(pw) - static_cast<float>(width) * s) * 0.5f;
  const float oy = (static_cast<float>(ph) - static_cast<float>(height) * s) * 0.5f;
  const auto at = [&](std::uint32_t x, std::uint32_t y, int channel) {
    return static_cast<float>(picture.rgb[(std::size_t{y} * pw + x) * 3 + channel]);
  };

  for (std::uint32_t j = 0; j < height; ++j) {
    const Sample row = sample_at(j, s, oy, ph);
    if (!row.inside) continue;
    for (std::uint32_t i = 0; i < width; ++i) {
      const Sample column = sample_at(i, s, ox, pw);
      if (!column.inside) continue;
      for (int c = 0; c < 3; ++c) {
        const float tl = at(column.first, row.first, c);
        const float bl = at(column.first, row.second, c);
        const float top = tl + (at(column.second, row.first, c) - tl) * column.weight;
        const float bottom = bl + (at(column.second, row.second, c) - bl) * column.weight;
        // Blends along x in both rows first, then along y, and rounds once at the end: 0 and 255
        // at weight 0.25 give 63.75, stored as 64.
        const float value = std::round(top + (bottom - top) * row.weight);
        out[(std::size_t{j} * width + i) * 3 + c] =
            static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
      }
    }
  }
  return out;
}

}  // namespace velmor::core::camera
