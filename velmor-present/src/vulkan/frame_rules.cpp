/*
 * Computes the values a Vulkan frame is recorded with: the descriptor set and texture rectangle a
 * draw samples, the pixels it may touch and the contents of its push block. screen_source_crop()
 * feeds the block builders, which copy its area and bounds but not its `usable` flag or its set;
 * those stay with the caller. The functions keep no state, so their order follows only from the
 * values passed between them.
 */
#include "velmor-present/src/vulkan/frame_rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmor::present::vulkan {

SourceCrop screen_source_crop(const PreparedPicture& picture, const ScreenImage& image,
                              VkDescriptorSet surface_set, const gpu::Rect& source) {
  // Exact comparison is enough for a literal 0, 0, 1, 1. A whole picture keeps its full bounds
  // without any further inset.
  const bool whole =
      source.x == 0.0F && source.y == 0.0F && source.width == 1.0F && source.height == 1.0F;
  switch (picture.kind) {
    case PreparedPicture::Kind::nothing:
      return {};
    case PreparedPicture::Kind::own_image: {
      SourceCrop crop{true, image.set, {0.0F, 0.0F, 1.0F, 1.0F}, {0.0F, 0.0F, 1.0F, 1.0F}};
      if (whole) return crop;
      // Half a texel as a fraction of the image, 0.5 / 400 = 0.00125; the max avoids dividing by
      // zero for an image with no size.
      const float ex = 0.5F / static_cast<float>(std::max(image.width, 1U));
      const float ey = 0.5F / static_cast<float>(std::max(image.height, 1U));
      crop.area = {source.x, source.y, source.width, source.height};
      // Corners, not a size: they keep linear filtering from blending in texels beyond the cut.
      crop.bounds = {source.x + ex, source.y + ey, source.x + source.width - ex,
                     source.y + source.height - ey};
      return crop;
    }
    case PreparedPicture::Kind::surface: {
      SourceCrop crop{true, surface_set, picture.area, picture.bounds};
      if (whole) return crop;
      const auto& a = picture.area;
      const auto& b = picture.bounds;
      crop.area = {a[0] + source.x * a[2], a[1] + source.y * a[3], source.width * a[2],
                   source.height * a[3]};
      // The gap between the area and its allowed samples, taken at the top-left and kept on all
      // sides of the cut. With area x 0.25 and bound 0.26 it is 0.01, so a cut from 0.5 to 0.75
      // may be sampled from 0.51 to 0.74.
      const float gx = b[0] - a[0];
      const float gy = b[1] - a[1];
      const auto& n = crop.area;
      crop.bounds = {n[0] + gx, n[1] + gy, n[0] + n[2] - gx, n[1] + n[3] - gy};
      return crop;
    }
  }
  return {};
}

VkRect2D scissor_of(const gpu::Rect& rect, VkExtent2D extent) {
  const std::int32_t x = saturating_i32(rect.x);
  const std::int32_t y = saturating_i32(rect.y);
  const auto room = [](std::uint32_t size, std::int32_t offset) {
    const auto at = static_cast<std::uint32_t>(offset);
    // An offset at or past the edge leaves no room; testing first keeps the unsigned subtraction
    // from wrapping.
    return at >= size ? 0U : size - at;
  };
  return {{x, y},
          {std::min(saturating_u32(rect.width), room(extent.width, x)),
           std::min(saturating_u32(rect.height), room(extent.height, y))}};
}

std::optional<VkRect2D> fill_area(const gpu::Rect& rect, VkExtent2D extent) {
  const auto box = fill_box(rect, extent.width, extent.height);
  if (!box) return std::nullopt;
  return VkRect2D{{static_cast<std::int32_t>(box->x), static_cast<std::int32_t>(box->y)},
                  {box->width, box->height}};
}

std::array<float, 4> fill_colour(const std::array<float, 4>& colour, VkFormat format) {
  if (format != VK_FORMAT_R8G8B8A8_SRGB && format != VK_FORMAT_B8G8R8A8_SRGB) return colour;
  const auto linear = [](float c) {
    // The sRGB decoding curve: 0.5 becomes about 0.214, and values up to 0.04045 take the straight
    // part. Alpha is not encoded in these formats, so it is passed on as it is.
    return c <= 0.04045F ? c / 12.92F : std::pow((c + 0.055F) / 1.055F, 2.4F);
  };
  return {linear(colour[0]), linear(colour[1]), linear(colour[2]), colour[3]};
}

ScreenSlot piece_slot(std::uint8_t picture) {
  switch (picture) {
    case gpu::PICTURE_TOP_RIGHT:
      return ScreenSlot::right_eye;
    case gpu::PICTURE_BOTTOM:
      return ScreenSlot::bottom;
    default:
      return ScreenSlot::top;
  }
}

bool writes_stereo_set(bool right_eye_present, std::uint8_t stereo_mode) {
  return right_eye_present &&
         (stereo_mode == gpu::STEREO_ANAGLYPH || stereo_mode == gpu::STEREO_INTERLACED);
}

PipelineKind special_pipeline(std::uint8_t layout_kind) {
  switch (static_cast<gpu::LayoutKind>(layout_kind)) {
    case gpu::LayoutKind::WardensCrucible:
      return PipelineKind::crucible;
    case gpu::LayoutKind::ChapterSelect:
      return PipelineKind::chapter;
    default:
      return PipelineKind::hub;
  }
}

Crop screen_crop(const SourceCrop& crop, std::int32_t mode) {
  return {crop.area, crop.bounds, mode};
}

StereoCrop stereo_crop(const SourceCrop& left, const SourceCrop& right, std::int32_t mode,
                       std::uint8_t stereo_mode, bool swap_eyes) {
  StereoCrop block;
  block.area = left.area;
  block.bounds = left.bounds;
  block.mode = mode;
  // Every mode but anaglyph becomes 2, so this relies on writes_stereo_set() having let only the
  // two combined modes through.
  block.stereo = stereo_mode == gpu::STEREO_ANAGLYPH ? 1 : 2;
  block.swap = swap_eyes ? 1 : 0;
  block.unused = 0;
  block.right_area = right.area;
  block.right_bounds = right.bounds;
  return block;
}

SpecialCrop special_crop(const SourceCrop& top, const SourceCrop& bottom,
                         const DisplaySettings& settings) {
  SpecialCrop block{top.area, top.bounds, bottom.area, bottom.bounds};
  block.mode = filter_mode(settings.filter);
  // The three scalars share their places between the special programs; their meaning depends on
  // the settings' layout kind.
  const SpecialScalars s = special_scalars(settings);
  block.first = s.first;
  block.second = s.second;
  block.third = s.third;
  return block;
}

}  // namespace velmor::present::vulkan
