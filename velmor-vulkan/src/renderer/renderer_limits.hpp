// What the renderer makes of its device's properties and of the switches read when it is made,
// as plain functions over the property records.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <string>

#include "velmor-vulkan/src/renderer/evictions.hpp"

namespace velmor::vulkan::renderer {

inline constexpr std::uint32_t MAX_SCALE = 16;
// Offsets of uniform and storage data in an upload buffer are multiples of at least this.
inline constexpr std::uint64_t MIN_OFFSET_ALIGN = 16;

// Read when a renderer is made; presence switches unless told otherwise.
struct RendererSwitches {
  bool cpu_shaders = false;        // VELMOR_CPU_SHADERS
  bool gpu_shaders = false;        // VELMOR_GPU_SHADERS
  bool interpret_shaders = false;  // VELMOR_INTERPRET_SHADERS
  bool wait_for_shaders = false;   // VELMOR_WAIT_FOR_SHADERS
  bool generic_shaders = false;    // VELMOR_GENERIC_SHADERS
  bool depth_blits = true;         // VELMOR_DEPTH_BLITS: off only for exactly "0"

  [[nodiscard]] static RendererSwitches from_environment();
};

// Vertices are shaded on the host GPU: never with the CPU switch, always with the GPU switch,
// otherwise unless the GPU is integrated.
[[nodiscard]] bool shades_on_gpu(const RendererSwitches& switches, VkPhysicalDeviceType type);

// The device's name, bytes that are not UTF-8 replaced.
[[nodiscard]] std::string device_name_of(const VkPhysicalDeviceProperties& properties);

// The largest DEVICE_LOCAL heap among the first 16, or 1 GiB without one.
[[nodiscard]] std::uint64_t largest_device_local_heap(
    const VkPhysicalDeviceMemoryProperties& memory);

// Of texture-pack pictures on the GPU: half the heap up to 4 GiB (a quarter up to 2 GiB on an
// integrated GPU), and half the allocations the device allows, up to 4096.
[[nodiscard]] PictureBudget picture_budget(std::uint64_t heap, bool integrated,
                                           std::uint32_t max_allocations);

[[nodiscard]] std::uint64_t offset_align(VkDeviceSize device_minimum);

// Both blit features, as source and destination.
[[nodiscard]] bool blits_both_ways(VkFormatFeatureFlags optimal_features);

// The scale a request gives: 0 is 1; at most 16 and the device's largest image side / 1024.
[[nodiscard]] std::uint32_t clamp_scale(std::uint32_t requested, std::uint32_t max_image_size);

}  // namespace velmor::vulkan::renderer
