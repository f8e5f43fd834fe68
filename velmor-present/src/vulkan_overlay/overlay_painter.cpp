// The overlay painter's creation, its textures' lifetimes and its teardown.
#include "velmor-present/src/vulkan_overlay/overlay_painter.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "velmor-present/src/vulkan/vulkan_log.hpp"

namespace velmor::present::vulkan_overlay {

using vulkan::step_failure;

// Builds the descriptor layout, pool, samplers and pipeline the overlay draws with, and controls
// when its GPU objects die. Textures live in a map by id; a freed one leaves the map at once but
// moves to a slot's garbage, which is destroyed when that slot's next recording starts. Texture
// updates and frees of frames that are not drawn wait in pending lists, and the last upload's
// updates are kept so that an unsubmitted recording can be repeated. Moving a painter hands over
// its handles, and a null device_ marks one that owns nothing.
VkDeviceSize overlay_buffer_capacity(VkDeviceSize bytes) {
  // Past 2^63 no power of two is left; no device makes such a buffer anyway.
  if (bytes > (VkDeviceSize{1} << 63)) return bytes;
  // An exact power of two stays as it is: 65,536 is kept, 65,537 becomes 131,072, and 10 is raised
  // to the minimum.
  return std::max(OVERLAY_MIN_BUFFER, std::bit_ceil(bytes));
}

base::Result<MappedBuffer, std::string> create_overlay_buffer(const GpuObjectDevice& device,
                                                              VkDeviceSize size,
                                                              VkBufferUsageFlags usage) {
  static constexpr vulkan::GpuObjectSteps STEPS{
      "creating an overlay buffer", "no host memory for an overlay buffer",
      "allocating an overlay buffer", "binding an overlay buffer", "mapping an overlay buffer"};
  return vulkan::create_mapped_buffer(device, size, usage, STEPS);
}

base::Result<OverlayPainter, std::string> OverlayPainter::create(
    const velmor::vulkan::device::DeviceFunctions10& functions, VkDevice device,
    VkRenderPass render_pass, std::uint32_t slots, bool srgb) {
  const auto& f = functions;
  // A failure below drops the half-made painter, whose destructor destroys what was made.
  OverlayPainter p;
  p.functions_ = &functions;
  p.device_ = device;
  p.srgb_ = srgb ? 1 : 0;
  p.slots_.resize(slots);

  const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                             VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  auto layout = velmor::vulkan::device::vk_struct<VkDescriptorSetLayoutCreateInfo>(
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  layout.bindingCount = 1;
  layout.pBindings = &binding;
  if (const VkResult r = f.vkCreateDescriptorSetLayout(device, &layout, nullptr, &p.set_layout_);
      r != VK_SUCCESS) {
    // destroy() decides by this handle whether there is a layout to destroy, so a failed call must
    // leave it null.
    p.set_layout_ = VK_NULL_HANDLE;
    return std::unexpected(step_failure("creating the overlay descriptor layout", r));
  }
  VELMOR_TRY_STATUS(p.add_pool());

  for (const VkFilter filter : {VK_FILTER_NEAREST, VK_FILTER_LINEAR}) {
    auto info = velmor::vulkan::device::vk_struct<VkSamplerCreateInfo>(
        VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    info.magFilter = filter;
    info.minFilter = filter;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.minLod = 0.0F;
    info.maxLod = 0.0F;
    // The reference makes the handle land in the painter at once, so if the linear sampler fails,
    // the nearest one is already owned and is destroyed with the painter.
    VkSampler& sampler = filter == VK_FILTER_NEAREST ? p.nearest_ : p.linear_;
    if (const VkResult r = f.vkCreateSampler(device, &info, nullptr, &sampler); r != VK_SUCCESS) {
      sampler = VK_NULL_HANDLE;
      return std::unexpected(step_failure("creating an overlay sampler", r));
    }
  }

  // The pipeline is built from the set layout, so the layout has to exist by now.
  VELMOR_TRY(p.pipeline_, create_overlay_pipeline(f, device, render_pass, p.set_layout_));
  return p;
}

// The member defaults leave device_ null, so the destroy() inside the assignment returns without
// touching anything.
OverlayPainter::OverlayPainter(OverlayPainter&& other) noexcept {
  *this = std::move(other);
}

OverlayPainter& OverlayPainter::operator=(OverlayPainter&& other) noexcept {
  if (this == &other) return *this;
  // The old objects go first, while functions_ and device_ still belong to them.
  destroy();
  functions_ = other.functions_;
  // With its device_ null, the source's destructor returns at once and the handles keep a single
  // owner.
  device_ = std::exchange(other.device_, VK_NULL_HANDLE);
  slots_ = std::move(other.slots_);
  pending_updates_ = std::move(other.pending_updates_);
  pending_frees_ = std::move(other.pending_frees_);
  last_updates_ = std::move(other.last_updates_);
  textures_ = std::move(other.textures_);
  set_layout_ = std::exchange(other.set_layout_, VK_NULL_HANDLE);
  pools_ = std::move(other.pools_);
  pipeline_ = std::exchange(other.pipeline_, {});
  nearest_ = std::exchange(other.nearest_, VK_NULL_HANDLE);
  linear_ = std::exchange(other.linear_, VK_NULL_HANDLE);
  index_offset_ = other.index_offset_;
  srgb_ = other.srgb_;
  return *this;
}

OverlayPainter::~OverlayPainter() {
  destroy();
}

GpuObjectDevice OverlayPainter::object_device() const {
  return {functions_, device_, memory_properties_};
}

base::Status<std::string> OverlayPainter::add_pool() {
  const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, OVERLAY_POOL_SETS};
  auto info = velmor::vulkan::device::vk_struct<VkDescriptorPoolCreateInfo>(
      VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  // destroy_object gives sets back one at a time, which Vulkan permits only for pools made with
  // this flag.
  info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  info.maxSets = OVERLAY_POOL_SETS;
  info.poolSizeCount = 1;
  info.pPoolSizes = &size;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (const VkResult r = functions_->vkCreateDescriptorPool(device_, &info, nullptr, &pool);
      r != VK_SUCCESS) {
    return std::unexpected(step_failure("creating the overlay descriptor pool", r));
  }
  // A texture names its pool by its index in pools_, so the order of the pools must not change
  // while textures live.
  pools_.push_back({pool, 0});
  return {};
}

void OverlayPainter::retire(std::uint32_t slot, RetiredObject object) {
  slots_[slot].garbage.push_back(std::move(object));
}

void OverlayPainter::destroy_object(RetiredObject& object) {
  if (auto* texture = std::get_if<OverlayTexture>(&object)) {
    vulkan::destroy_sampled_image(object_device(), texture->image);
    if (texture->set != VK_NULL_HANDLE) {
      OverlayPool& pool = pools_[texture->pool];
      (void)functions_->vkFreeDescriptorSets(device_, pool.pool, 1, &texture->set);
      // The count goes down together with the freed set, so live keeps matching the sets in use.
      --pool.live;
      texture->set = VK_NULL_HANDLE;
    }
  } else {
    vulkan::destroy_mapped_buffer(object_device(), std::get<OverlayBuffer>(object).buffer);
  }
}

void OverlayPainter::destroy_slot_garbage(std::uint32_t slot) {
  // A frame's recording starts here: what an earlier frame uploaded was submitted.
  last_updates_.clear();
  for (RetiredObject& object : slots_[slot].garbage) destroy_object(object);
  slots_[slot].garbage.clear();
}

void OverlayPainter::free_textures(std::uint32_t slot, const OverlayOutput& output) {
  const auto free_one = [&](std::uint64_t id) {
    const auto found = textures_.find(id);
    if (found == textures_.end()) return;
    // The texture is copied into the garbage before the erase ends the map's entry. An id listed
    // twice is no longer found the second time and is ignored.
    retire(slot, found->second);
    textures_.erase(found);
  };
  // Older frees go first, and the exchange leaves the pending list empty for the next frame.
  for (const std::uint64_t id : std::exchange(pending_frees_, {})) free_one(id);
  for (const std::uint64_t id : output.texture_frees) free_one(id);
}

// Appending keeps the order of the frames, which matters because a partial update depends on the
// full definition before it.
void OverlayPainter::defer_textures(const OverlayOutput& output) {
  pending_updates_.insert(pending_updates_.end(), output.texture_updates.begin(),
                          output.texture_updates.end());
  pending_frees_.insert(pending_frees_.end(), output.texture_frees.begin(),
                        output.texture_frees.end());
}

// With updates A and B in the last upload and C deferred since, the pending list becomes A, B, C.
// It must be called before the next destroy_slot_garbage, which clears last_updates_; a second
// call finds that list empty and changes nothing.
void OverlayPainter::retry_updates() {
  if (last_updates_.empty()) return;
  auto again = std::exchange(last_updates_, {});
  again.insert(again.end(), std::make_move_iterator(pending_updates_.begin()),
               std::make_move_iterator(pending_updates_.end()));
  pending_updates_ = std::move(again);
}

void OverlayPainter::destroy() {
  if (device_ == VK_NULL_HANDLE) return;
  const auto& f = *functions_;
  // Garbage and live textures go before the pools, since destroy_object frees their descriptor
  // sets into pools that must still exist.
  for (std::uint32_t s = 0; s < slots_.size(); ++s) destroy_slot_garbage(s);
  for (OverlaySlot& slot : slots_) {
    if (slot.has_buffer) vulkan::destroy_mapped_buffer(object_device(), slot.buffer.buffer);
    slot.has_buffer = false;
  }
  for (auto& [id, texture] : textures_) {
    // destroy_object takes the variant, so it works on a copy; the map's own entries keep stale
    // handles until the clear() below.
    RetiredObject object = texture;
    destroy_object(object);
  }
  textures_.clear();
  vulkan::destroy_screen_pipeline(f, device_, pipeline_);
  for (VkSampler* sampler : {&nearest_, &linear_}) {
    if (*sampler) f.vkDestroySampler(device_, *sampler, nullptr);
    *sampler = VK_NULL_HANDLE;
  }
  for (const OverlayPool& pool : pools_) f.vkDestroyDescriptorPool(device_, pool.pool, nullptr);
  pools_.clear();
  if (set_layout_) f.vkDestroyDescriptorSetLayout(device_, set_layout_, nullptr);
  set_layout_ = VK_NULL_HANDLE;
  // This makes a second call, and the destructor after an explicit destroy(), return at the first
  // line.
  device_ = VK_NULL_HANDLE;
}

}  // namespace velmor::present::vulkan_overlay
