// The renderer's reading of its device and switches.
#include "velmor-vulkan/src/renderer/renderer_limits.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>

#include "velmor-base/src/switches.hpp"
#include "velmor-base/src/text.hpp"

namespace velmor::vulkan::renderer {

// Derives the renderer's settings from device property records and environment variables. Only
// from_environment reads outside state; the other functions depend on their arguments alone and
// can be called in any order.
RendererSwitches RendererSwitches::from_environment() {
  const char* depth_blits = std::getenv("VELMOR_DEPTH_BLITS");
  return RendererSwitches{
      .cpu_shaders = base::env_present("VELMOR_CPU_SHADERS"),
      .gpu_shaders = base::env_present("VELMOR_GPU_SHADERS"),
      .interpret_shaders = base::env_present("VELMOR_INTERPRET_SHADERS"),
      .wait_for_shaders = base::env_present("VELMOR_WAIT_FOR_SHADERS"),
      .generic_shaders = base::env_present("VELMOR_GENERIC_SHADERS"),
      // Any bytes but "0", text or not, leave them on.
      .depth_blits = depth_blits == nullptr || std::strcmp(depth_blits, "0") != 0,
  };
}

bool shades_on_gpu(const RendererSwitches& switches, VkPhysicalDeviceType type) {
  // Tested before the GPU switch, so it wins when both are set.
  if (switches.cpu_shaders) return false;
  if (switches.gpu_shaders) return true;
  return type != VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
}

std::string device_name_of(const VkPhysicalDeviceProperties& properties) {
  const char* name = properties.deviceName;
  // The length is bounded by the field, so a name without a terminating zero is not read past its
  // end.
  const std::size_t length = strnlen(name, sizeof properties.deviceName);
  return base::utf8_lossy({reinterpret_cast<const std::uint8_t*>(name), length});
}

std::uint64_t largest_device_local_heap(const VkPhysicalDeviceMemoryProperties& memory) {
  std::uint64_t largest = 0;
  bool found = false;
  // A span's first may not reach past the array, so a reported count of 40 becomes 16.
  const std::uint32_t heaps = std::min<std::uint32_t>(memory.memoryHeapCount, VK_MAX_MEMORY_HEAPS);
  for (const VkMemoryHeap& heap : std::span(memory.memoryHeaps).first(heaps)) {
    if ((heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) == 0) continue;
    largest = std::max<std::uint64_t>(largest, heap.size);
    found = true;
  }
  // The fallback depends on finding no local heap, not on size: a local heap of size 0 gives 0.
  return found ? largest : 0x40000000;
}

PictureBudget picture_budget(std::uint64_t heap, bool integrated, std::uint32_t max_allocations) {
  const std::uint64_t bytes = integrated ? std::min<std::uint64_t>(heap / 4, 0x80000000)
                                         : std::min<std::uint64_t>(heap / 2, 0x100000000);
  // Integer halving turns a limit of 1 into 0 entries; the cap is reached from 8192 allocations.
  return PictureBudget{.bytes = bytes,
                       .entries = std::min<std::uint64_t>(max_allocations / 2, 4096)};
}

std::uint64_t offset_align(VkDeviceSize device_minimum) {
  // Vulkan's minimum alignments are powers of two, so the larger value is a multiple of the
  // smaller and satisfies both.
  return std::max<std::uint64_t>(device_minimum, MIN_OFFSET_ALIGN);
}

bool blits_both_ways(VkFormatFeatureFlags optimal_features) {
  constexpr VkFormatFeatureFlags BOTH =
      VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT;
  // Compared with the whole mask, since a nonzero test would accept one direction alone.
  return (optimal_features & BOTH) == BOTH;
}

std::uint32_t clamp_scale(std::uint32_t requested, std::uint32_t max_image_size) {
  // Floored at 1, so a side below 1024 does not give scale 0. A side of 9215 gives 8, which lowers
  // a request of 9 to 8.
  const std::uint32_t limit = std::max<std::uint32_t>(max_image_size / 1024, 1);
  if (requested == 0) return 1;
  return std::min({requested, limit, MAX_SCALE});
}

}  // namespace velmor::vulkan::renderer
