// The image of one screen slot, filled from host pictures through staging buffers that stay
// mapped, and sampled through its own descriptor set.
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor-present/src/vulkan/gpu_objects.hpp"
#include "velmor-vulkan/src/device/memory_types.hpp"
#include "velmor-vulkan/src/device/vulkan_functions.hpp"

namespace velmor::present::vulkan {

enum class ScreenSlot : std::uint8_t { top = 0, bottom = 1, right_eye = 2 };
inline constexpr std::size_t SCREEN_SLOTS = 3;
inline constexpr std::size_t FRAME_SLOTS = 2;

using StagingBuffer = MappedBuffer;

struct ScreenImage {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  // One per frame slot: a picture copied in for one frame never changes bytes that the other
  // frame slot's commands, perhaps still running, copy from.
  std::array<StagingBuffer, FRAME_SLOTS> staging{};
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool uploaded_once = false;   // sits in the shader-read-only layout between frames
  bool upload_pending = false;  // this frame copies the current frame slot's staging in
  bool has_picture = false;
  // The staging that holds the newest picture's bytes, once any holds one.
  std::uint32_t latest_staging = 0;
  bool has_any_staging = false;
};

// What a screen image is made with.
struct ScreenImageDevice {
  const velmor::vulkan::device::DeviceFunctions10* functions = nullptr;
  VkDevice device = VK_NULL_HANDLE;
  const VkPhysicalDeviceMemoryProperties* memory_properties = nullptr;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
};

using velmor::vulkan::device::find_memory_type;

// A failure destroys what was made before it.
[[nodiscard]] base::Result<ScreenImage, std::string> create_screen_image(
    const ScreenImageDevice& device, std::uint32_t width, std::uint32_t height);

// Frees the set back to the pool and destroys the rest; the record is left empty.
void destroy_screen_image(const ScreenImageDevice& device, ScreenImage& image);

}  // namespace velmor::present::vulkan
