// Screen images and their staging buffers.
#include "velmor-gpu/src/backend/vulkan/screen_image.hpp"

#include "velmor-gpu/src/backend/vulkan/vulkan_log.hpp"

namespace velmor::gpu::backend::vulkan {
namespace {

// Builds the GPU objects for showing a screen: a sampled RGBA image in device-local memory, mapped
// staging buffers to fill it from, and a descriptor set through which a shader reads it. They are
// made in that order, because the set refers to the image's view. The first failure ends the work,
// and everything made up to then is destroyed before the error is returned. The pool, sampler, set
// layout and device come from the caller and are only borrowed.
base::Status<std::string> make_screen_staging(const ScreenImageDevice& d, VkDeviceSize size,
                                              StagingBuffer& s) {
  static constexpr MappedBufferTexts TEXTS{
      "creating a staging buffer", "no host-visible memory for a staging buffer",
      "allocating staging memory", "binding staging memory", "mapping staging memory"};
  return make_mapped_buffer(*d.functions, d.device, *d.memory_properties, size,
                            VK_BUFFER_USAGE_TRANSFER_SRC_BIT, TEXTS, s);
}

// Makes the image, then its memory, then the view. The image must be bound to memory before a view
// of it may be created. On failure the handles already made stay in `s` for the caller to destroy.
base::Status<std::string> make_screen_image_objects(const ScreenImageDevice& d, ScreenImage& s) {
  const auto& f = *d.functions;
  auto info = device::vk_struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {s.width, s.height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  // The image is the target of copies and is then read by a shader; any other use needs its flag
  // added here.
  info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // The image starts without defined contents, so it needs a layout transition before the first
  // copy into it.
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (const VkResult r = f.vkCreateImage(d.device, &info, nullptr, &s.image); r != VK_SUCCESS) {
    s.image = VK_NULL_HANDLE;
    return std::unexpected(step_failure("creating a screen image", r));
  }
  VkMemoryRequirements needs{};
  f.vkGetImageMemoryRequirements(d.device, s.image, &needs);
  if (auto made = allocate_memory(
          f, d.device, *d.memory_properties, needs, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
          "no device-local memory for a screen image", "allocating image memory", s.memory);
      !made) {
    return made;
  }
  if (const VkResult r = f.vkBindImageMemory(d.device, s.image, s.memory, 0); r != VK_SUCCESS) {
    return std::unexpected(step_failure("binding image memory", r));
  }
  auto view = device::vk_struct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  view.image = s.image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = VK_FORMAT_R8G8B8A8_UNORM;
  // Colour only, from mip level 0 for one level and from layer 0 for one layer, matching the
  // counts the image was created with.
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (const VkResult r = f.vkCreateImageView(d.device, &view, nullptr, &s.view); r != VK_SUCCESS) {
    s.view = VK_NULL_HANDLE;
    return std::unexpected(step_failure("creating a screen image view", r));
  }
  return {};
}

// Needs `s.view`, so it runs after the image objects are made. The set is written once here, and
// later frames can reuse it as long as the view lives.
base::Status<std::string> make_screen_image_set(const ScreenImageDevice& d, ScreenImage& s) {
  const auto& f = *d.functions;
  auto allocate = device::vk_struct<VkDescriptorSetAllocateInfo>(
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  allocate.descriptorPool = d.pool;
  allocate.descriptorSetCount = 1;
  allocate.pSetLayouts = &d.set_layout;
  if (const VkResult r = f.vkAllocateDescriptorSets(d.device, &allocate, &s.set); r != VK_SUCCESS) {
    s.set = VK_NULL_HANDLE;
    return std::unexpected(step_failure("allocating a descriptor set", r));
  }
  // This layout is a promise about the time of drawing: the image must have been moved to it
  // before a draw uses the set.
  const VkDescriptorImageInfo image{d.sampler, s.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  auto write = device::vk_struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
  write.dstSet = s.set;
  write.dstBinding = 0;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &image;
  // Vulkan reads `write` and `image` during this call only, so both may be locals.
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
  // The lambda gives every early return one common exit, so clean-up is written once below.
  auto made = [&]() -> base::Status<std::string> {
    VELMOR_TRY_STATUS(make_screen_image_objects(device, s));
    // Four bytes per pixel, with the width widened first so that the product is computed in 64
    // bits: 400 by 240 gives 384,000 bytes.
    const VkDeviceSize bytes = VkDeviceSize{width} * height * 4;
    for (StagingBuffer& staging : s.staging)
      VELMOR_TRY_STATUS(make_screen_staging(device, bytes, staging));
    return make_screen_image_set(device, s);
  }();
  if (!made) {
    destroy_screen_image(device, s);
    return std::unexpected(made.error());
  }
  return s;
}

// Releases users before what they use: the set before the view, the view before the image, the
// image before its memory. Null handles are skipped, so it also serves a half-built image. The GPU
// must have finished with all of it, and the pool must allow single sets to be freed.
void destroy_screen_image(const ScreenImageDevice& device, ScreenImage& s) {
  const auto& f = *device.functions;
  const VkDevice d = device.device;
  if (s.set) (void)f.vkFreeDescriptorSets(d, device.pool, 1, &s.set);
  if (s.view) f.vkDestroyImageView(d, s.view, nullptr);
  if (s.image) f.vkDestroyImage(d, s.image, nullptr);
  if (s.memory) f.vkFreeMemory(d, s.memory, nullptr);
  for (StagingBuffer& staging : s.staging) destroy_mapped_buffer(f, d, staging);
  // Clearing the record makes a second call harmless.
  s = ScreenImage{};
}

}  // namespace velmor::gpu::backend::vulkan
