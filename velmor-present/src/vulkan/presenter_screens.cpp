// The presenter's screen objects: set layouts, pipelines, sampler, descriptor pool and sets,
// the three screen images, and each frame's preparation of the screen slots.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "velmor-present/src/shaders/shaders.hpp"
#include "velmor-present/src/vulkan/push_blocks.hpp"
#include "velmor-present/src/vulkan/vulkan_log.hpp"
#include "velmor-present/src/vulkan/vulkan_presenter.hpp"
#include "velmor-vulkan/src/device/vulkan_context.hpp"

namespace velmor::present::vulkan {
namespace {

// One descriptor, visible to the fragment stage only, with no immutable sampler: the sampler has
// to come with the later descriptor write.
VkDescriptorSetLayoutBinding fragment_binding(std::uint32_t binding, VkDescriptorType type) {
  return {binding, type, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
}

// Returns the raw VkResult so that the caller can name the failed step. On failure the layout is
// null, not an undefined handle.
VkResult make_set_layout(const velmor::vulkan::device::DeviceFunctions10& f, VkDevice device,
                         std::span<const VkDescriptorSetLayoutBinding> bindings,
                         VkDescriptorSetLayout& layout) {
  auto info = velmor::vulkan::device::vk_struct<VkDescriptorSetLayoutCreateInfo>(
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  info.bindingCount = static_cast<std::uint32_t>(bindings.size());
  info.pBindings = bindings.data();
  const VkResult r = f.vkCreateDescriptorSetLayout(device, &info, nullptr, &layout);
  if (r != VK_SUCCESS) layout = VK_NULL_HANDLE;
  return r;
}

// Allocates as many sets as the span has room for, all of one layout. The handles count only when
// the result is VK_SUCCESS.
VkResult allocate_sets(const velmor::vulkan::device::DeviceFunctions10& f, VkDevice device,
                       VkDescriptorPool pool, VkDescriptorSetLayout layout,
                       std::span<VkDescriptorSet> sets) {
  // Vulkan reads one layout per set, not one for the whole call: for six sets this holds six
  // copies of the same handle.
  const std::vector<VkDescriptorSetLayout> layouts(sets.size(), layout);
  auto info = velmor::vulkan::device::vk_struct<VkDescriptorSetAllocateInfo>(
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  info.descriptorPool = pool;
  info.descriptorSetCount = static_cast<std::uint32_t>(sets.size());
  info.pSetLayouts = layouts.data();
  return f.vkAllocateDescriptorSets(device, &info, sets.data());
}

// The write keeps only the pointer to `image`, so that info must stay alive until
// vkUpdateDescriptorSets has been called.
VkWriteDescriptorSet image_write(VkDescriptorSet set, std::uint32_t binding, VkDescriptorType type,
                                 const VkDescriptorImageInfo* image) {
  auto write = velmor::vulkan::device::vk_struct<VkWriteDescriptorSet>(
      VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
  write.dstSet = set;
  write.dstBinding = binding;
  write.descriptorCount = 1;
  write.descriptorType = type;
  write.pImageInfo = image;
  return write;
}

}  // namespace

// Makes three set layouts and one pipeline per kind, each against render_pass_, so
// make_render_pass must have run. A failure returns at once, and the objects already made stay in
// their members.
base::Status<std::string> VulkanPresenter::make_pipelines() {
  const auto& f = functions_.v10;
  constexpr auto COMBINED = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  const VkDescriptorSetLayoutBinding screen[] = {fragment_binding(0, COMBINED)};
  if (const VkResult r = make_set_layout(f, device_, screen, screen_set_layout_); r != VK_SUCCESS) {
    return std::unexpected(step_failure("creating the descriptor set layout", r));
  }
  // The push size given here must equal what record_pieces pushes for this pipeline: 36 bytes for
  // Crop here, 80 for StereoCrop below.
  VELMOR_TRY(pipelines_[0], create_screen_pipeline(f, device_, render_pass_, screen_set_layout_,
                                                   shaders::screen_frag(), sizeof(Crop)));

  // Binding 0 is the top picture, which serves as the left eye, and binding 1 the right eye, as
  // write_stereo_set fills them.
  const VkDescriptorSetLayoutBinding stereo[] = {fragment_binding(0, COMBINED),
                                                 fragment_binding(1, COMBINED)};
  if (const VkResult r = make_set_layout(f, device_, stereo, stereo_set_layout_); r != VK_SUCCESS) {
    return std::unexpected(step_failure("creating the descriptor set layout", r));
  }
  VELMOR_TRY(pipelines_[1], create_screen_pipeline(f, device_, render_pass_, stereo_set_layout_,
                                                   shaders::stereo_frag(), sizeof(StereoCrop)));

  // Two images share one sampler, so they are declared apart from it. Types and numbers must match
  // write_special_set: top at 0, bottom at 1, the sampler at 2.
  const VkDescriptorSetLayoutBinding special[] = {
      fragment_binding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE),
      fragment_binding(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE),
      fragment_binding(2, VK_DESCRIPTOR_TYPE_SAMPLER)};
  if (const VkResult r = make_set_layout(f, device_, special, special_set_layout_);
      r != VK_SUCCESS) {
    return std::unexpected(step_failure("creating the crucible descriptor set layout", r));
  }
  // The Warden's Crucible, chapter and hub programs, in the kinds' order.
  const std::span<const std::uint8_t> special_programs[] = {
      shaders::crucible_frag(), shaders::chapter_frag(), shaders::hub_frag()};
  // Kinds 0 and 1 were made above, hence the offset: i = 2 takes the first program and i = 4 the
  // third. A further pipeline kind needs its own entry in special_programs, or i - 2 runs past the
  // end.
  for (std::size_t i = 2; i < PIPELINE_KINDS; ++i) {
    VELMOR_TRY(pipelines_[i], create_screen_pipeline(f, device_, render_pass_, special_set_layout_,
                                                     special_programs[i - 2], SPECIAL_PUSH_SIZE));
  }
  return {};
}

// Makes the sampler and the pool, then allocates each frame slot's sets. The three set layouts
// must exist already, so this follows make_pipelines.
base::Status<std::string> VulkanPresenter::make_descriptors() {
  const auto& f = functions_.v10;
  auto sampler =
      velmor::vulkan::device::vk_struct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  sampler.magFilter = VK_FILTER_LINEAR;
  sampler.minFilter = VK_FILTER_LINEAR;
  sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  // With linear filtering a sample at the border also reads its neighbours; clamping repeats the
  // edge texel where wrapping would bring in the opposite side of the picture.
  sampler.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler.minLod = 0.0F;
  sampler.maxLod = 0.0F;
  if (const VkResult r = f.vkCreateSampler(device_, &sampler, nullptr, &sampler_);
      r != VK_SUCCESS) {
    sampler_ = VK_NULL_HANDLE;
    return std::unexpected(step_failure("creating the sampler", r));
  }

  // The sets allocated below use 6 + 2 * 2 = 10 combined descriptors, 2 * 2 = 4 sampled images and
  // 2 samplers, in 6 + 2 + 2 = 10 sets. The last two sizes are thus used up exactly, while six
  // combined descriptors and six sets remain in the pool that screen_image_device passes on. Raise
  // these numbers along with any new set.
  const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 16},
                                        {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 4},
                                        {VK_DESCRIPTOR_TYPE_SAMPLER, 2}};
  auto pool = velmor::vulkan::device::vk_struct<VkDescriptorPoolCreateInfo>(
      VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  // Without this flag single sets could not be freed, only the whole pool reset, which would also
  // take the frame slots' sets.
  pool.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  pool.maxSets = 16;
  pool.poolSizeCount = 3;
  pool.pPoolSizes = sizes;
  if (const VkResult r = f.vkCreateDescriptorPool(device_, &pool, nullptr, &descriptor_pool_);
      r != VK_SUCCESS) {
    descriptor_pool_ = VK_NULL_HANDLE;
    return std::unexpected(step_failure("creating the descriptor pool", r));
  }

  // One allocation of six; the first three belong to frame slot 0.
  std::array<VkDescriptorSet, FRAME_SLOTS * SCREEN_SLOTS> surface{};
  if (const VkResult r = allocate_sets(f, device_, descriptor_pool_, screen_set_layout_, surface);
      r != VK_SUCCESS) {
    return std::unexpected(step_failure("allocating descriptor sets", r));
  }
  // With three screens per slot, i = 4 goes to frame slot 4 / 3 = 1, screen 4 % 3 = 1.
  for (std::size_t i = 0; i < surface.size(); ++i) {
    slots_[i / SCREEN_SLOTS].surface_sets[i % SCREEN_SLOTS] = surface[i];
  }
  std::array<VkDescriptorSet, FRAME_SLOTS> stereo{};
  if (const VkResult r = allocate_sets(f, device_, descriptor_pool_, stereo_set_layout_, stereo);
      r != VK_SUCCESS) {
    return std::unexpected(step_failure("allocating descriptor sets", r));
  }
  std::array<VkDescriptorSet, FRAME_SLOTS> special{};
  if (const VkResult r = allocate_sets(f, device_, descriptor_pool_, special_set_layout_, special);
      r != VK_SUCCESS) {
    return std::unexpected(step_failure("allocating crucible descriptor sets", r));
  }
  // Each frame slot has sets of its own, so one can be rewritten while the other slot's frame
  // still reads its sets.
  for (std::size_t i = 0; i < FRAME_SLOTS; ++i) {
    slots_[i].stereo_set = stereo[i];
    slots_[i].special_set = special[i];
  }
  return {};
}

// Bundles what creating and destroying a screen image takes. It points into the presenter, so it
// must not outlive it, and the pool, layout and sampler must exist before it is used to create an
// image.
ScreenImageDevice VulkanPresenter::screen_image_device() const {
  return {&functions_.v10,    device_, &memory_properties_, descriptor_pool_,
          screen_set_layout_, sampler_};
}

// Gives each screen an image before the first picture arrives. It needs the pool and sampler from
// make_descriptors.
base::Status<std::string> VulkanPresenter::make_screen_images() {
  // In slot order: top, bottom, right eye. These are starting sizes only, as prepare_picture
  // remakes an image when a picture of another size comes.
  constexpr std::array<VkExtent2D, SCREEN_SLOTS> SIZES = {{{400, 240}, {320, 240}, {400, 240}}};
  for (std::size_t i = 0; i < SCREEN_SLOTS; ++i) {
    VELMOR_TRY(screens_[i],
               create_screen_image(screen_image_device(), SIZES[i].width, SIZES[i].height));
  }
  return {};
}

// Decides what a screen shows this frame: a renderer's surface, which is sampled directly, the
// presenter's own image, or nothing. Host pixels are only copied to the staging buffer here;
// record_uploads later records the copy to the image. The current frame slot's previous work must
// be finished, because its set and staging buffer are overwritten.
base::Result<PreparedPicture, std::string> VulkanPresenter::prepare_picture(
    ScreenSlot slot, const ScreenPicture& picture) {
  const auto s = static_cast<std::size_t>(slot);
  ScreenImage& image = screens_[s];
  PreparedPicture own{};
  own.kind = PreparedPicture::Kind::own_image;

  if (picture.kind == ScreenPicture::Kind::surface && !picture.absent()) {
    // Forgets the older host picture, so that an empty picture after a surface shows nothing
    // instead of bringing that old picture back.
    image.has_picture = false;
    const VkDescriptorImageInfo info{sampler_, reinterpret_cast<VkImageView>(picture.view),
                                     VK_IMAGE_LAYOUT_GENERAL};
    const VkWriteDescriptorSet write = image_write(
        slots_[frame_slot_].surface_sets[s], 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &info);
    functions_.v10.vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
    return PreparedPicture{PreparedPicture::Kind::surface, picture.area, picture.bounds,
                           info.imageView};
  }
  // No new pixels: the last host picture is shown again, provided it has reached the image and no
  // surface has replaced it since.
  if (picture.width == 0 || picture.height == 0 || picture.pixels.empty()) {
    if (image.uploaded_once && image.has_picture) return own;
    return PreparedPicture{};
  }

  const bool remade = picture.width != image.width || picture.height != image.height;
  if (remade) {
    // The other frame slot's commands may still be reading the old image, which is destroyed
    // below.
    if (const VkResult r = wait_idle(); r != VK_SUCCESS) {
      return std::unexpected(step_failure("waiting for idle", r));
    }
    // The new image is made before the old one is destroyed, so a failed creation leaves the old
    // one in place.
    VELMOR_TRY(ScreenImage made,
               create_screen_image(screen_image_device(), picture.width, picture.height));
    destroy_screen_image(screen_image_device(), image);
    image = made;
  }

  StagingBuffer& staging = image.staging[frame_slot_];
  // Four bytes per pixel: a 400 by 240 picture fills 384000 bytes. Surplus input is cut off by the
  // min below, which keeps the copy inside the buffer.
  const std::size_t full = std::size_t{image.width} * image.height * 4;
  const std::size_t given = std::min(full, picture.pixels.size());
  std::memcpy(staging.mapped, picture.pixels.data(), given);
  // A short picture keeps the previous picture's tail, which the other frame slot's staging
  // holds when the previous picture went there; only read, so its copy may still be running.
  const StagingBuffer& previous = image.staging[1 - frame_slot_];
  // If 380000 of 384000 bytes are given, the last 4000 come from the other slot. Nothing needs
  // copying when this slot was also the latest one written, since the tail is already in place,
  // and a remade image has no earlier picture of its size.
  if (given < full && !remade && image.latest_staging != frame_slot_ && image.has_any_staging) {
    std::memcpy(staging.mapped + given, previous.mapped + given, full - given);
  }
  // Set after the tail copy, because the test above needs the slot of the previous picture.
  image.latest_staging = frame_slot_;
  image.has_any_staging = true;
  // record_uploads looks at this flag and copies from the staging buffer of the same frame slot.
  image.upload_pending = true;
  image.has_picture = true;
  return own;
}

// Pairs a picture's view with the layout its image has when drawn: a surface is read in the
// general layout, an own image in the read-only layout that record_uploads leaves it in.
VkDescriptorImageInfo VulkanPresenter::sampled(const PreparedPicture& picture,
                                               ScreenSlot slot) const {
  if (picture.kind == PreparedPicture::Kind::surface) {
    return {sampler_, picture.view, VK_IMAGE_LAYOUT_GENERAL};
  }
  return {sampler_, screens_[static_cast<std::size_t>(slot)].view,
          VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
}

// Points the current slot's stereo set at the top and right-eye pictures. If either is missing the
// set keeps its old contents, so it must not be drawn with in that frame; record_pieces draws
// stereo only when both crops are usable.
void VulkanPresenter::write_stereo_set(const std::array<PreparedPicture, SCREEN_SLOTS>& prepared) {
  const auto& left = prepared[0];
  const auto& right = prepared[2];
  if (left.kind == PreparedPicture::Kind::nothing || right.kind == PreparedPicture::Kind::nothing) {
    return;
  }
  const VkDescriptorImageInfo images[] = {sampled(left, ScreenSlot::top),
                                          sampled(right, ScreenSlot::right_eye)};
  const VkDescriptorSet set = slots_[frame_slot_].stereo_set;
  const VkWriteDescriptorSet writes[] = {
      image_write(set, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &images[0]),
      image_write(set, 1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &images[1])};
  functions_.v10.vkUpdateDescriptorSets(device_, 2, writes, 0, nullptr);
}

// The same for the top and bottom pictures of the special screens, with record_special as the
// reader.
void VulkanPresenter::write_special_set(const std::array<PreparedPicture, SCREEN_SLOTS>& prepared) {
  const auto& top = prepared[0];
  const auto& bottom = prepared[1];
  if (top.kind == PreparedPicture::Kind::nothing || bottom.kind == PreparedPicture::Kind::nothing) {
    return;
  }
  VkDescriptorImageInfo images[] = {sampled(top, ScreenSlot::top),
                                    sampled(bottom, ScreenSlot::bottom),
                                    {sampler_, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED}};
  // In this set the sampler has a binding of its own, the third entry, and Vulkan uses only the
  // view and layout of a sampled image.
  images[0].sampler = VK_NULL_HANDLE;
  images[1].sampler = VK_NULL_HANDLE;
  const VkDescriptorSet set = slots_[frame_slot_].special_set;
  const VkWriteDescriptorSet writes[] = {
      image_write(set, 0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, &images[0]),
      image_write(set, 1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, &images[1]),
      image_write(set, 2, VK_DESCRIPTOR_TYPE_SAMPLER, &images[2])};
  functions_.v10.vkUpdateDescriptorSets(device_, 3, writes, 0, nullptr);
}

}  // namespace velmor::present::vulkan
