// Buffers and images with their memory.
#include "velmor-present/src/vulkan/gpu_objects.hpp"

#include "velmor-present/src/vulkan/screen_image.hpp"
#include "velmor-present/src/vulkan/vulkan_log.hpp"

namespace velmor::present::vulkan {
namespace {

// Memory of the first type with the properties that the requirements allow; `memory` stays null
// on failure.
base::Status<std::string> allocate_object_memory(const GpuObjectDevice& d,
                                                 const VkMemoryRequirements& needs,
                                                 VkMemoryPropertyFlags properties,
                                                 const GpuObjectSteps& steps,
                                                 VkDeviceMemory& memory) {
  // The result is an index into the device's memory types, picked among those whose bit is set in
  // memoryTypeBits: a mask of binary 0110 allows types 1 and 2. An empty result has no VkResult to
  // report, which is why this step's text goes out as it is.
  const auto type = find_memory_type(*d.memory_properties, needs.memoryTypeBits, properties);
  if (!type) return std::unexpected(std::string(steps.no_memory));
  auto allocate = velmor::vulkan::device::vk_struct<VkMemoryAllocateInfo>(
      VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  // The size is the driver's, not the caller's: it may be larger than the bytes asked for, to
  // cover padding.
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = *type;
  if (const VkResult r = d.functions->vkAllocateMemory(d.device, &allocate, nullptr, &memory);
      r != VK_SUCCESS) {
    // The destroy functions free whatever handle is not null, so a failed call must not leave a
    // stray value here.
    memory = VK_NULL_HANDLE;
    return std::unexpected(step_failure(steps.allocate, r));
  }
  return {};
}

// Fills `b` in place, one step at a time, and returns at the first failure with the earlier
// handles still in it. It cleans up nothing itself: create_mapped_buffer passes the half-made
// record to destroy_mapped_buffer.
base::Status<std::string> make_mapped_buffer(const GpuObjectDevice& d, VkDeviceSize size,
                                             VkBufferUsageFlags usage, const GpuObjectSteps& steps,
                                             MappedBuffer& b) {
  const auto& f = *d.functions;
  auto info =
      velmor::vulkan::device::vk_struct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (const VkResult r = f.vkCreateBuffer(d.device, &info, nullptr, &b.buffer); r != VK_SUCCESS) {
    b.buffer = VK_NULL_HANDLE;
    return std::unexpected(step_failure(steps.create, r));
  }
  VkMemoryRequirements needs{};
  // The requirements can only be asked of an existing buffer, so the buffer is made before its
  // memory.
  f.vkGetBufferMemoryRequirements(d.device, b.buffer, &needs);
  // Host-visible allows the mapping below; host-coherent lets the processor read and write through
  // it with no flush or invalidate calls.
  VELMOR_TRY_STATUS(allocate_object_memory(
      d, needs, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, steps,
      b.memory));
  // Offset 0 meets any alignment, as the allocation serves this one buffer.
  if (const VkResult r = f.vkBindBufferMemory(d.device, b.buffer, b.memory, 0); r != VK_SUCCESS) {
    return std::unexpected(step_failure(steps.bind, r));
  }
  void* mapped = nullptr;
  if (const VkResult r = f.vkMapMemory(d.device, b.memory, 0, VK_WHOLE_SIZE, 0, &mapped);
      r != VK_SUCCESS) {
    return std::unexpected(step_failure(steps.last, r));
  }
  // Set only once mapping worked, because destroy_mapped_buffer takes a non-null pointer as the
  // sign that it must unmap.
  b.mapped = static_cast<std::uint8_t*>(mapped);
  // This is the size of the allocation and can exceed the size asked for; code that needs the
  // exact data length must keep its own count.
  b.mapped_size = needs.size;
  return {};
}

// Follows the same pattern as make_mapped_buffer, with a view as the last step in place of a
// mapping; the handles made before a failure stay in `s` for create_sampled_image to destroy.
base::Status<std::string> make_sampled_image(const GpuObjectDevice& d, std::uint32_t width,
                                             std::uint32_t height, const GpuObjectSteps& steps,
                                             VkImageUsageFlags usage, SampledImage& s) {
  const auto& f = *d.functions;
  auto info =
      velmor::vulkan::device::vk_struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {width, height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // The image starts without defined contents, so a barrier must move it to a usable layout before
  // the first copy or sampling.
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (const VkResult r = f.vkCreateImage(d.device, &info, nullptr, &s.image); r != VK_SUCCESS) {
    s.image = VK_NULL_HANDLE;
    return std::unexpected(step_failure(steps.create, r));
  }
  VkMemoryRequirements needs{};
  f.vkGetImageMemoryRequirements(d.device, s.image, &needs);
  // Device-local memory need not be visible to the host, so pixels get in through GPU commands and
  // not through a pointer.
  VELMOR_TRY_STATUS(
      allocate_object_memory(d, needs, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, steps, s.memory));
  if (const VkResult r = f.vkBindImageMemory(d.device, s.image, s.memory, 0); r != VK_SUCCESS) {
    return std::unexpected(step_failure(steps.bind, r));
  }
  // A view may only be made once the image is bound to its memory, hence its place after the bind.
  auto view = velmor::vulkan::device::vk_struct<VkImageViewCreateInfo>(
      VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  view.image = s.image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = VK_FORMAT_R8G8B8A8_UNORM;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (const VkResult r = f.vkCreateImageView(d.device, &view, nullptr, &s.view); r != VK_SUCCESS) {
    s.view = VK_NULL_HANDLE;
    return std::unexpected(step_failure(steps.last, r));
  }
  return {};
}

}  // namespace

// The returned record is a plain value without a destructor: copies share the same handles, and
// the caller must destroy exactly one of them.
base::Result<MappedBuffer, std::string> create_mapped_buffer(const GpuObjectDevice& device,
                                                             VkDeviceSize size,
                                                             VkBufferUsageFlags usage,
                                                             const GpuObjectSteps& steps) {
  MappedBuffer b;
  if (auto made = make_mapped_buffer(device, size, usage, steps, b); !made) {
    destroy_mapped_buffer(device, b);
    return std::unexpected(made.error());
  }
  return b;
}

// Works on a half-made record too, as each handle is tested first. The GPU must be done with the
// buffer. Only the functions and the device are used, so memory_properties may be null.
void destroy_mapped_buffer(const GpuObjectDevice& device, MappedBuffer& b) {
  const auto& f = *device.functions;
  if (b.mapped) f.vkUnmapMemory(device.device, b.memory);
  if (b.buffer) f.vkDestroyBuffer(device.device, b.buffer, nullptr);
  if (b.memory) f.vkFreeMemory(device.device, b.memory, nullptr);
  // Clearing the record makes a second call do nothing instead of freeing the handles twice.
  b = MappedBuffer{};
}

base::Result<SampledImage, std::string> create_sampled_image(const GpuObjectDevice& device,
                                                             std::uint32_t width,
                                                             std::uint32_t height,
                                                             const GpuObjectSteps& steps,
                                                             VkImageUsageFlags usage) {
  SampledImage s;
  if (auto made = make_sampled_image(device, width, height, steps, usage, s); !made) {
    destroy_sampled_image(device, s);
    return std::unexpected(made.error());
  }
  return s;
}

// Goes against the order of making: the view refers to the image and the image to the memory, so
// the memory is freed last. As with buffers, null handles are skipped and the emptied record can
// be passed again.
void destroy_sampled_image(const GpuObjectDevice& device, SampledImage& s) {
  const auto& f = *device.functions;
  if (s.view) f.vkDestroyImageView(device.device, s.view, nullptr);
  if (s.image) f.vkDestroyImage(device.device, s.image, nullptr);
  if (s.memory) f.vkFreeMemory(device.device, s.memory, nullptr);
  s = SampledImage{};
}

// Only fills the structure. The caller records it with vkCmdPipelineBarrier and picks stages there
// that match the two access masks.
VkImageMemoryBarrier image_barrier(VkImage image, VkAccessFlags from_access,
                                   VkAccessFlags to_access, VkImageLayout from_layout,
                                   VkImageLayout to_layout) {
  auto b = velmor::vulkan::device::vk_struct<VkImageMemoryBarrier>(
      VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  b.srcAccessMask = from_access;
  b.dstAccessMask = to_access;
  b.oldLayout = from_layout;
  b.newLayout = to_layout;
  // Zero would name a real queue family; the ignored value says that no ownership moves between
  // families.
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  return b;
}

}  // namespace velmor::present::vulkan
