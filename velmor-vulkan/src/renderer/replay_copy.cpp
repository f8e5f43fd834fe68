// Upload bytes copied into a tape slot's buffer.
#include "velmor-vulkan/src/renderer/replay_copy.hpp"

#include <utility>

#include "velmor-vulkan/src/device/vk_result.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Appends a batch's upload bytes to a tape slot's device-local buffer, which the first copy that
// needs it creates and destroy_replay_buffer frees. A batch that does not fit sets given_up, and
// later copies into the slot are then dropped. Creation undoes its own partial work on failure, so
// the slot gets a bound buffer or none.
HardwareResult<ReplayBuffer> create_replay_buffer(const RendererDevice& d) {
  auto info = device::vk_struct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = REPLAY_BUFFER_BYTES;
  info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
               VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
               VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ReplayBuffer b{.size = REPLAY_BUFFER_BYTES};
  if (const VkResult r = d.v10.vkCreateBuffer(d.device, &info, nullptr, &b.buffer);
      r != VK_SUCCESS) {
    return std::unexpected(device::vk_failure("create replay buffer", r));
  }
  VkMemoryRequirements needs{};
  d.v10.vkGetBufferMemoryRequirements(d.device, b.buffer, &needs);
  auto memory =
      allocate_memory(d, needs.size, needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (!memory) {
    d.v10.vkDestroyBuffer(d.device, b.buffer, nullptr);
    return std::unexpected(std::move(memory.error()));
  }
  b.memory = memory->memory;
  if (const VkResult r = d.v10.vkBindBufferMemory(d.device, b.buffer, b.memory, 0);
      r != VK_SUCCESS) {
    d.v10.vkDestroyBuffer(d.device, b.buffer, nullptr);
    d.v10.vkFreeMemory(d.device, b.memory, nullptr);
    return std::unexpected(device::vk_failure("bind replay buffer", r));
  }
  return b;
}

}  // namespace

HardwareResult<bool> copy_for_replay(const RendererDevice& d, VkCommandBuffer command_buffer,
                                     const GpuBuffer& upload, std::uint64_t used,
                                     std::uint64_t serial, ReplayCopySlot& slot) {
  if (!slot.copy_pending) return false;
  // Vulkan does not allow a copy region of size 0, so an empty batch ends here with nothing
  // recorded.
  if (used == 0 || slot.given_up) {
    slot.copy_pending = false;
    return false;
  }
  // The unpadded size is tested: at a fill level of 33554176, 256 bytes still fit and 257 give the
  // tape up.
  if (slot.fill_level + used > REPLAY_BUFFER_BYTES) {
    slot.given_up = true;
    slot.copy_pending = false;
    return false;
  }
  if (!slot.replay_buffer) {
    VELMOR_TRY(auto made, create_replay_buffer(d));
    slot.replay_buffer = made;
  }
  const VkBufferCopy region{.srcOffset = 0, .dstOffset = slot.fill_level, .size = used};
  d.v10.vkCmdCopyBuffer(command_buffer, upload.buffer, slot.replay_buffer->buffer, 1, &region);
  // 300 bytes copied at level 256 end at 556, so the next batch starts at 768.
  const std::uint64_t end = replay_end(slot.fill_level, used);
  slot.base_offset = end;
  slot.fill_level = end;
  slot.copy_pending = false;
  slot.copied_serial = serial;
  return true;
}

// The GPU must be done with the buffer before this call. The reset makes a second call harmless.
void destroy_replay_buffer(const RendererDevice& d, ReplayCopySlot& slot) {
  if (!slot.replay_buffer) return;
  d.v10.vkDestroyBuffer(d.device, slot.replay_buffer->buffer, nullptr);
  d.v10.vkFreeMemory(d.device, slot.replay_buffer->memory, nullptr);
  slot.replay_buffer.reset();
}

}  // namespace velmor::vulkan::renderer
