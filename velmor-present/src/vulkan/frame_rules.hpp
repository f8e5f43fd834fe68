// The pure rules of a frame's recording: where a piece samples its picture, the scissor of a
// float rectangle, the wide layout's fills, and the tables from settings to push values.
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>
#include <cstdint>
#include <optional>

#include "velmor-gpu/src/screen_layout.hpp"
#include "velmor-present/src/frame_rules.hpp"
#include "velmor-present/src/vulkan/push_blocks.hpp"
#include "velmor-present/src/vulkan/screen_image.hpp"
#include "velmor-present/src/vulkan/vulkan_presenter.hpp"

namespace velmor::present::vulkan {

// Shared with the OpenGL presenter.
using velmor::present::filter_mode;
using velmor::present::frame_draw;
using velmor::present::FrameDraw;
using velmor::present::saturating_i32;
using velmor::present::saturating_u32;
using velmor::present::special_canvas;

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
                                            const gpu::Rect& source);

// The scissor of a draw's rectangle, cut to the swapchain's extent.
[[nodiscard]] VkRect2D scissor_of(const gpu::Rect& rect, VkExtent2D extent);

// The cleared area of a wide layout's box; nothing when it covers no pixel.
[[nodiscard]] std::optional<VkRect2D> fill_area(const gpu::Rect& rect, VkExtent2D extent);

// The box colour as cleared into the surface: sRGB formats store linear values.
[[nodiscard]] std::array<float, 4> fill_colour(const std::array<float, 4>& colour, VkFormat format);

// The screen slot a layout piece samples.
[[nodiscard]] ScreenSlot piece_slot(std::uint8_t picture);

// The stereo set is written, and the stereo piece drawn, only for the two combined modes with a
// right eye.
[[nodiscard]] bool writes_stereo_set(bool right_eye_present, std::uint8_t stereo_mode);

// The program of a special screen.
[[nodiscard]] PipelineKind special_pipeline(std::uint8_t layout_kind);

[[nodiscard]] Crop screen_crop(const SourceCrop& crop, std::int32_t mode);
[[nodiscard]] StereoCrop stereo_crop(const SourceCrop& left, const SourceCrop& right,
                                     std::int32_t mode, std::uint8_t stereo_mode, bool swap_eyes);
// The 80-byte block of the special screen drawn for the settings' layout kind.
[[nodiscard]] SpecialCrop special_crop(const SourceCrop& top, const SourceCrop& bottom,
                                       const DisplaySettings& settings);

}  // namespace velmor::present::vulkan
