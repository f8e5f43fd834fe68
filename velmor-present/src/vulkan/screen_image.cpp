// Screen images and their staging buffers.
#include "velmor-present/src/vulkan/screen_image.hpp"

#include "velmor-present/src/vulkan/vulkan_log.hpp"

namespace velmor::present::vulkan {
namespace {

// Builds and tears down the image of one screen slot, together with its per-frame staging buffers
// and the descriptor set that samples it. Creation runs image, then staging, then set, because the
// set's write needs the finished view. Each result goes into the record at once, so a failure
// hands the partly filled record to the same destroy function that callers use.
GpuObjectDevice object_device(const ScreenImageDevice& d) {
  return {d.functions, d.device, d.memory_properties};
}

constexpr GpuObjectSteps STAGING_STEPS{
    "creating a staging buffer", "no host-visible memory for a staging buffer",
    "allocating staging memory", "binding staging memory", "mapping staging memory"};
constexpr GpuObjectSteps SCREEN_IMAGE_STEPS{
    "creating a screen image", "no device-local memory for a screen image",
    "allocating image memory", "binding image memory", "creating a screen image view"};

base::Status<std::string> make_screen_image_set(const ScreenImageDevice& d, ScreenImage& s) {
  const auto& f = *d.functions;
  auto allocate = velmor::vulkan::device::vk_struct<VkDescriptorSetAllocateInfo>(
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  allocate.descriptorPool = d.pool;
  allocate.descriptorSetCount = 1;
  allocate.pSetLayouts = &d.set_layout;
  if (const VkResult r = f.vkAllocateDescriptorSets(d.device, &allocate, &s.set); r != VK_SUCCESS) {
    // Back to null after a failed allocation, so that the cleanup's test of the handle skips the
    // free.
    s.set = VK_NULL_HANDLE;
    return std::unexpected(step_failure("allocating a descriptor set", r));
  }
  const VkDescriptorImageInfo image{d.sampler, s.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  auto write = velmor::vulkan::device::vk_struct<VkWriteDescriptorSet>(
      VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
  write.dstSet = s.set;
  write.dstBinding = 0;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &image;
  f.vkUpdateDescriptorSets(d.device, 1, &write, 0, nullptr);
  return {};
}

}  // namespace

base::Result<ScreenImage, std::string> create_screen_image(const ScreenImageDevice& device,
                                                           std::uint32_t width,
                                                           std::uint32_t height) {
  ScreenImage s;
  s.width = width;
  s.height = height;
  auto made = [&]() -> base::Status<std::string> {
    VELMOR_TRY(const SampledImage image,
               create_sampled_image(object_device(device), width, height, SCREEN_IMAGE_STEPS));
    s.image = image.image;
    s.memory = image.memory;
    s.view = image.view;
    // Widening the width first keeps the whole product in 64 bits. At four bytes a pixel, 400 x
    // 240 gives 384000 bytes for each staging buffer.
    const VkDeviceSize bytes = VkDeviceSize{width} * height * 4;
    for (StagingBuffer& staging : s.staging) {
      VELMOR_TRY(staging, create_mapped_buffer(object_device(device), bytes,
                                               VK_BUFFER_USAGE_TRANSFER_SRC_BIT, STAGING_STEPS));
    }
    return make_screen_image_set(device, s);
  }();
  if (!made) {
    // Members after the failing step still hold their null defaults here.
    destroy_screen_image(device, s);
    return std::unexpected(made.error());
  }
  return s;
}

void destroy_screen_image(const ScreenImageDevice& device, ScreenImage& s) {
  const auto& f = *device.functions;
  const VkDevice d = device.device;
  // The pool must have been created with the free-descriptor-set flag for this call. The set goes
  // before the view it refers to.
  if (s.set) (void)f.vkFreeDescriptorSets(d, device.pool, 1, &s.set);
  SampledImage image{s.image, s.memory, s.view};
  destroy_sampled_image(object_device(device), image);
  for (StagingBuffer& staging : s.staging) destroy_mapped_buffer(object_device(device), staging);
  // Clearing the handles also resets the upload flags, so the record reads as one that has no
  // picture yet.
  s = ScreenImage{};
}

}  // namespace velmor::present::vulkan
