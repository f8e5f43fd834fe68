// The pure rules of a frame's recording: where a piece samples its picture, the scissor of a
// float rectangle, the wide layout's fills, and the tables from settings to push values.
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>
#include <cstdint>
#include <optional>

#include "velmor-gpu/src/backend/vulkan/push_blocks.hpp"
#include "velmor-gpu/src/backend/vulkan/screen_image.hpp"
#include "velmor-gpu/src/backend/vulkan/vulkan_presenter.hpp"
#include "velmor-gpu/src/screen_layout.hpp"

namespace velmor::gpu::backend::vulkan {

struct SourceCrop {
  bool usable = false;
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::array<float, 4> area{0.0F, 0.0F, 1.0F, 1.0F};
  std::array<float, 4> bounds{0.0F, 0.0F, 1.0F, 1.0F};
};

// The slot's picture cut to the source rectangle (fractions of the picture): its own image,
// inset by half a texel, or the renderer surface's rectangle mapped into its texture.
[[nodiscard]] SourceCrop screen_source_crop(const PreparedPicture& picture,
                                            const ScreenImage& image, VkDescriptorSet surface_set,
                                            const Rect& source);

// Float to integer for rectangles: negatives and NaN give 0, too large the largest value.
[[nodiscard]] std::int32_t saturating_i32(float value);
[[nodiscard]] std::uint32_t saturating_u32(float value);

// The scissor of a draw's rectangle, cut to the swapchain's extent.
[[nodiscard]] VkRect2D scissor_of(const Rect& rect, VkExtent2D extent);

// The cleared area of a wide layout's box; nothing when it covers no pixel.
[[nodiscard]] std::optional<VkRect2D> fill_area(const Rect& rect, VkExtent2D extent);

// The box colour as cleared into the surface: sRGB formats store linear values.
[[nodiscard]] std::array<float, 4> fill_colour(const std::array<float, 4>& colour, VkFormat format);

// The settings filter (0 smooth, 1 sharp, 2 pixels) as the programs' `mode`.
[[nodiscard]] std::int32_t filter_mode(std::uint8_t filter);

// The screen slot a layout piece samples.
[[nodiscard]] ScreenSlot piece_slot(std::uint8_t picture);

// The stereo set is written, and the stereo piece drawn, only for the two combined modes with a
// right eye.
[[nodiscard]] bool writes_stereo_set(bool right_eye_present, std::uint8_t stereo_mode);

enum class FrameDraw : std::uint8_t { pieces, wide_then_pieces, special };
[[nodiscard]] FrameDraw frame_draw(std::uint8_t layout_kind);

// The program of a special screen, and the layout its placement is computed for.
[[nodiscard]] PipelineKind special_pipeline(std::uint8_t layout_kind);
[[nodiscard]] LayoutKind special_canvas(std::uint8_t layout_kind);

[[nodiscard]] Crop screen_crop(const SourceCrop& crop, std::int32_t mode);
[[nodiscard]] StereoCrop stereo_crop(const SourceCrop& left, const SourceCrop& right,
                                     std::int32_t mode, std::uint8_t stereo_mode, bool swap_eyes);
// The 80-byte block of the special screen drawn for the settings' layout kind.
[[nodiscard]] SpecialCrop special_crop(const SourceCrop& top, const SourceCrop& bottom,
                                       const DisplaySettings& settings);

}  // namespace velmor::gpu::backend::vulkan
