// Depth surfaces read as colour: the depth and stencil planes copied into a device-local
// staging buffer, then turned into RGBA8 by a compute pass.
#include <array>
#include <bit>

#include "velmor-vulkan/src/renderer/fixed_shaders.hpp"
#include "velmor-vulkan/src/renderer/surface_copies.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {
namespace {

// In order: the depth values, the stencil bytes, and the colour image written. The first two are
// ranges of one staging buffer.
constexpr std::array<VkDescriptorType, 3> DEPTH_BINDINGS = {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                                            VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                                            VK_DESCRIPTOR_TYPE_STORAGE_IMAGE};
// Seven 32-bit words, as filled in by convert_depth_surface.
constexpr std::uint32_t DEPTH_PUSH_BYTES = 28;
// A yes in the pushed words is all bits set and a no is 0.
constexpr std::uint32_t ALL_ONES = 0xFFFFFFFF;

}  // namespace

// Grows the staging buffer to at least size bytes and never shrinks it; old contents are not kept.
// Growing ends the current batch, so a command buffer fetched before the call must not be used
// after it.
HardwareStatus VulkanRenderer::ensure_depth_staging(std::uint64_t size) {
  if (depth_staging_ && depth_staging_->size >= size) return {};
  // The old buffer may be in a batch in flight: nothing is, once it goes.
  VELMOR_TRY_STATUS(batches_->submit_batch());
  VELMOR_TRY_STATUS(batches_->wait_for_batch());
  VELMOR_TRY_STATUS(batches_->begin_batch());
  if (depth_staging_) destroy_buffer(device_, *depth_staging_);
  // Emptied before the new buffer is made: if that fails, no destroyed handle is left behind to be
  // used or destroyed again.
  depth_staging_.reset();
  // Rounded up to a power of two so that slightly larger surfaces fit later: 1920000 bytes become
  // 2097152.
  VELMOR_TRY(GpuBuffer buffer, create_device_buffer(device_, std::bit_ceil(size),
                                                    VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                                        VK_BUFFER_USAGE_STORAGE_BUFFER_BIT));
  depth_staging_ = buffer;
  return {};
}

// Region and first_row come in unscaled pixels and are multiplied by the scale of the image read,
// so the destination has to be at that same scale. Without a current twin, use_twin reads the
// surface's own image.
HardwareStatus VulkanRenderer::convert_depth_surface(std::size_t index, std::uint32_t first_row,
                                                     std::uint32_t bytes, VkImageView destination,
                                                     std::uint32_t region_width,
                                                     std::uint32_t region_height, bool use_twin) {
  const Surface& s = surfaces_.at(index);
  const bool from_twin = use_twin && s.twin && s.twin_current;
  const std::uint32_t scale = from_twin ? s.twin_scale : s.scale;
  const std::uint32_t w = s.width * scale;
  const std::uint32_t h = s.height * scale;
  const std::uint64_t pixels = std::uint64_t{w} * h;
  // Four bytes of depth and one of stencil a pixel: 480 by 800 is 384000 pixels, so 1920000 bytes.
  // It comes before the command buffer and the staging reference are taken, as growing replaces
  // both.
  VELMOR_TRY_STATUS(ensure_depth_staging(5 * pixels));
  VELMOR_TRY(const ComputePass* pass,
             built_in_pass(passes_.depth_convert, shaders::depth_convert_comp(), DEPTH_BINDINGS,
                           DEPTH_PUSH_BYTES));
  VELMOR_TRY_STATUS(batches_->begin_batch());
  flush_draws(FlushSite::DepthConvert);
  set_timing_category(TimingCategory::Depth);
  batches_->emit_barrier();
  const VkCommandBuffer cb = batches_->command_buffer();
  const GpuBuffer& staging = *depth_staging_;
  // Asked for before the copy but emitted after it, so that the pass sees the copied planes.
  batches_->request_barrier();
  record_read_back(device_, cb, from_twin ? *s.twin : s.image, true, w, h, staging.buffer, 0);
  batches_->emit_barrier();
  reset_bound_pipeline();
  // The stencil bytes follow the depth plane, their range rounded up to whole 32-bit words. With
  // 25 pixels they start at 100 and take 28 bytes, ending at 128, the size 125 was rounded up to.
  const std::array<PassBinding, 3> bindings = {
      PassBinding{.type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                  .buffer = staging.buffer,
                  .offset = 0,
                  .range = 4 * pixels},
      PassBinding{.type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                  .buffer = staging.buffer,
                  .offset = 4 * pixels,
                  .range = (pixels + 3) / 4 * 4},
      PassBinding{.type = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, .view = destination},
  };
  // The order is the shader's push layout. The last flag is needed because a copied D32 depth
  // plane holds floats, while a D24 one holds integers.
  const std::array<std::uint32_t, 7> words = {
      region_width * scale,
      region_height * scale,
      w,
      h,
      first_row * scale,
      bytes == 4 ? ALL_ONES : 0,
      traits_.depth_format == VK_FORMAT_D32_SFLOAT_S8_UINT ? ALL_ONES : 0,
  };
  batches_->request_barrier();
  record_compute_pass(device_, push_.push, cb, *pass, bindings, words,
                      groups_of_8(region_width * scale), groups_of_8(region_height * scale));
  return {};
}

}  // namespace velmor::vulkan::renderer
