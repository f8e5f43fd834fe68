// The vertex data of recorded frames, kept for replay: each batch's upload bytes copied into a
// tape slot's 32 MiB buffer on the GPU.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <optional>

#include "velmor-vulkan/src/renderer/gpu_memory.hpp"

namespace velmor::vulkan::renderer {

inline constexpr std::uint64_t REPLAY_BUFFER_BYTES = 0x2000000;

struct ReplayBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::uint64_t size = 0;
};

// What a tape slot holds for the copies.
struct ReplayCopySlot {
  std::optional<ReplayBuffer> replay_buffer;
  std::optional<std::uint64_t> copied_serial;
  std::uint64_t base_offset = 0;  // of the data the next batch uploads
  std::uint64_t fill_level = 0;
  bool copy_pending = false;
  bool given_up = false;  // the tape outgrew its buffer: nothing more is copied
};

// The fill level after n more bytes: a multiple of 256.
[[nodiscard]] constexpr std::uint64_t replay_end(std::uint64_t fill_level, std::uint64_t n) {
  return (fill_level + n + 255) & ~std::uint64_t{255};
}

// When the slot waits for a copy: records the copy of the upload buffer's first `used` bytes,
// or gives the tape up when they do not fit. True when a copy was recorded (a barrier is then
// due). On an error nothing was recorded and the copy is still pending.
[[nodiscard]] HardwareResult<bool> copy_for_replay(const RendererDevice& device,
                                                   VkCommandBuffer command_buffer,
                                                   const GpuBuffer& upload, std::uint64_t used,
                                                   std::uint64_t serial, ReplayCopySlot& slot);

void destroy_replay_buffer(const RendererDevice& device, ReplayCopySlot& slot);

}  // namespace velmor::vulkan::renderer
