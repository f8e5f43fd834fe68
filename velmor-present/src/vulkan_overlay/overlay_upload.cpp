// The overlay's uploads: texture updates recorded as copies through staging buffers, and the
// frame's meshes written into the slot's buffer.
#include <cstring>
#include <utility>

#include "velmor-present/src/vulkan/vulkan_log.hpp"
#include "velmor-present/src/vulkan_overlay/overlay_painter.hpp"

namespace velmor::present::vulkan_overlay {
using vulkan::image_barrier;
using vulkan::step_failure;

// Records a frame's texture changes into a command buffer and fills the slot's mesh buffer. upload
// joins the updates left by a failed call with the new ones, runs each through apply_update and
// then calls write_meshes. apply_update makes whole textures with create_texture and copies pixels
// through a staging buffer; replaced textures, staging buffers and outgrown mesh buffers go to
// retire with the slot. After a failure the whole list of updates is kept for the next upload.
base::Result<OverlayTexture, std::string> OverlayPainter::create_texture(
    const OverlayTextureUpdate& update) {
  static constexpr vulkan::GpuObjectSteps STEPS{
      "creating an overlay texture", "no device memory for an overlay texture",
      "allocating an overlay texture", "binding an overlay texture",
      "creating an overlay texture view"};
  const auto& f = *functions_;
  OverlayTexture t;
  t.width = update.width;
  t.height = update.height;
  VELMOR_TRY(t.image,
             vulkan::create_sampled_image(object_device(), update.width, update.height, STEPS));

  // Each pool holds OVERLAY_POOL_SETS sets: a full set of pools gets one more.
  std::uint32_t pool = 0;
  while (pool < pools_.size() && pools_[pool].live >= OVERLAY_POOL_SETS) ++pool;
  // No pool had room, so the index is one past the end; after two full pools it is 2, and the pool
  // just added has to land at that index.
  if (pool == pools_.size()) {
    if (auto added = add_pool(); !added) {
      // The image belongs only to the local t until the function returns it, so each failure from
      // here on has to destroy it.
      vulkan::destroy_sampled_image(object_device(), t.image);
      return std::unexpected(added.error());
    }
  }
  auto allocate = velmor::vulkan::device::vk_struct<VkDescriptorSetAllocateInfo>(
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  allocate.descriptorPool = pools_[pool].pool;
  allocate.descriptorSetCount = 1;
  allocate.pSetLayouts = &set_layout_;
  if (const VkResult r = f.vkAllocateDescriptorSets(device_, &allocate, &t.set); r != VK_SUCCESS) {
    vulkan::destroy_sampled_image(object_device(), t.image);
    return std::unexpected(step_failure("allocating an overlay descriptor", r));
  }
  t.pool = pool;
  // Counted only once the allocation has succeeded, so a failed one does not use up a place in the
  // pool.
  ++pools_[pool].live;

  // Filter 0 samples with nearest_ and other values with linear_. The layout named here is the one
  // the image will have when it is drawn: apply_update moves it there after the copy.
  const VkDescriptorImageInfo image{update.filter == 0 ? nearest_ : linear_, t.image.view,
                                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  auto write = velmor::vulkan::device::vk_struct<VkWriteDescriptorSet>(
      VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
  write.dstSet = t.set;
  write.dstBinding = 0;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &image;
  f.vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
  return t;
}

// An update without a position makes the texture anew and then fills it through the same copy path
// as a partial one; an update with a position rewrites a rectangle of an existing texture. Empty
// updates, ones with too few pixels, unknown ids and rectangles that do not fit are skipped as
// successes, so errors come only from creating the texture or the staging buffer.
base::Status<std::string> OverlayPainter::apply_update(VkCommandBuffer commands, std::uint32_t slot,
                                                       const OverlayTextureUpdate& update) {
  const auto& f = *functions_;
  if (update.width == 0 || update.height == 0 || !update.has_enough_pixels()) return {};
  if (!update.position) {
    VELMOR_TRY(OverlayTexture made, create_texture(update));
    if (auto old = textures_.find(update.texture_id); old != textures_.end()) {
      // The new texture takes the old one's place in the map. The old one is retired instead of
      // destroyed here, since commands submitted earlier may still sample it.
      retire(slot, std::exchange(old->second, made));
    } else {
      textures_.emplace(update.texture_id, made);
    }
  }
  const auto found = textures_.find(update.texture_id);
  if (found == textures_.end()) return {};
  OverlayTexture& texture = found->second;
  const OverlayPosition at = update.position.value_or(OverlayPosition{});
  // A rectangle outside the texture would copy past the image.
  if (std::uint64_t{at.x} + update.width > texture.width ||
      std::uint64_t{at.y} + update.height > texture.height) {
    // In a texture 64 wide, x = 60 with width 8 ends at 68 and is dropped, while x = 56 ends at 64
    // and fits. The sums are 64-bit, so a large x cannot wrap round and pass.
    return {};
  }

  // Four bytes a pixel, so 64 by 32 takes 8192 bytes. The width is widened first to keep the
  // product out of 32 bits.
  const VkDeviceSize bytes = VkDeviceSize{update.width} * update.height * 4;
  VELMOR_TRY(const MappedBuffer staging,
             create_overlay_buffer(object_device(), bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
  // Handed over before use, so that no later path can leak it. The copy below still reads it when
  // the commands run, so it must outlive their execution.
  retire(slot, OverlayBuffer{staging, bytes});
  std::memcpy(staging.mapped, update.pixels.data(), bytes);

  // A fresh image has no contents to keep and no earlier reads to wait for, so it starts from
  // UNDEFINED. Otherwise the barrier waits for fragment shader reads and starts from the real
  // layout, which preserves the pixels outside the rectangle.
  const VkImageMemoryBarrier to_transfer = image_barrier(
      texture.image.image, texture.fresh ? 0 : VK_ACCESS_SHADER_READ_BIT,
      VK_ACCESS_TRANSFER_WRITE_BIT,
      texture.fresh ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  f.vkCmdPipelineBarrier(
      commands,
      texture.fresh ? VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT : VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
      VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &to_transfer);
  // Row length and image height stay 0, which means the staging rows are tightly packed.
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageOffset = {static_cast<std::int32_t>(at.x), static_cast<std::int32_t>(at.y), 0};
  copy.imageExtent = {update.width, update.height, 1};
  f.vkCmdCopyBufferToImage(commands, staging.buffer, texture.image.image,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  // Makes the copied pixels visible to the fragment shader and returns the image to the layout its
  // descriptor names.
  const VkImageMemoryBarrier to_read =
      image_barrier(texture.image.image, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  f.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                         &to_read);
  // Cleared at once, because a later update in this same recording may touch the texture; starting
  // from UNDEFINED again could discard what was just copied.
  texture.fresh = false;
  return {};
}

// Packs the vertices of all meshes first and all indices after them, in mesh order, within one
// buffer. The indices are copied unchanged, so they are not rebased for the vertices of earlier
// meshes.
base::Status<std::string> OverlayPainter::write_meshes(std::uint32_t slot,
                                                       const OverlayOutput& output) {
  VkDeviceSize vertex_bytes = 0;
  VkDeviceSize index_bytes = 0;
  for (const OverlayMesh& mesh : output.meshes) {
    vertex_bytes += sizeof(OverlayVertex) * mesh.vertices.size();
    index_bytes += sizeof(std::uint32_t) * mesh.indices.size();
  }
  // With 20-byte vertices, meshes of 4 and 3 vertices put the indices at byte 140. Any such offset
  // is a multiple of 4, as 32-bit indices require.
  index_offset_ = vertex_bytes;
  if (vertex_bytes + index_bytes == 0) return {};
  OverlaySlot& s = slots_[slot];
  if (!s.has_buffer || s.buffer.capacity < vertex_bytes + index_bytes) {
    const VkDeviceSize capacity = overlay_buffer_capacity(vertex_bytes + index_bytes);
    VELMOR_TRY(const MappedBuffer made,
               create_overlay_buffer(
                   object_device(), capacity,
                   VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT));
    // The old buffer is retired only after the new one exists, so a failed creation leaves the
    // slot as it was.
    if (s.has_buffer) retire(slot, s.buffer);
    s.buffer = {made, capacity};
    s.has_buffer = true;
  }
  std::uint8_t* vertices = s.buffer.buffer.mapped;
  std::uint8_t* indices = s.buffer.buffer.mapped + vertex_bytes;
  for (const OverlayMesh& mesh : output.meshes) {
    const std::size_t v = sizeof(OverlayVertex) * mesh.vertices.size();
    const std::size_t i = sizeof(std::uint32_t) * mesh.indices.size();
    // An empty vector may give a null pointer, which memcpy must not receive even for zero bytes.
    if (v != 0) std::memcpy(vertices, mesh.vertices.data(), v);
    if (i != 0) std::memcpy(indices, mesh.indices.data(), i);
    vertices += v;
    indices += i;
  }
  return {};
}

base::Status<std::string> OverlayPainter::upload(
    VkCommandBuffer commands, std::uint32_t slot,
    const VkPhysicalDeviceMemoryProperties& memory_properties, const OverlayOutput& output) {
  // Points at the caller's argument, so it is set only while this call runs and is cleared on
  // success and failure alike.
  memory_properties_ = &memory_properties;
  last_updates_.clear();
  // Pending updates come first: they are older than this frame's.
  std::vector<OverlayTextureUpdate> updates = std::exchange(pending_updates_, {});
  updates.insert(updates.end(), output.texture_updates.begin(), output.texture_updates.end());
  // Run on the spot as a lambda so that an early return from the macro leaves only the lambda, and
  // the cleanup below still happens.
  auto done = [&]() -> base::Status<std::string> {
    for (const OverlayTextureUpdate& update : updates) {
      VELMOR_TRY_STATUS(apply_update(commands, slot, update));
    }
    return write_meshes(slot, output);
  }();
  memory_properties_ = nullptr;
  // The recording is not submitted after a failure: nothing of it reached the textures.
  if (!done) {
    // Updates already recorded are kept too: if the second of three fails, all three are replayed
    // in order next time.
    pending_updates_ = std::move(updates);
    return done;
  }
  // Includes the older pending updates. The list was emptied on entry, so it stays empty after a
  // failure.
  last_updates_ = std::move(updates);
  return {};
}

}  // namespace velmor::present::vulkan_overlay
