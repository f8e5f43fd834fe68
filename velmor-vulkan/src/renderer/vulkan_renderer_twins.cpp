// Surface twins for pictures in between: a twin made on first use and brought up to its
// surface's contents, and frame interpolation switched on and off.
#include <vulkan/vulkan_core.h>

#include <cstdint>

#include "velmor-vulkan/src/device/device_switches.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Brings a surface's twin image up to the surface's contents and turns interpolation on or off.
// refresh_twin creates the twin if needed, then fills it by a clear, a scaling blit or a plain
// copy, and counts which way it went. Pending draws are flushed first so that the fill sees them,
// with barriers around it. A twin marked current costs nothing until that mark is taken away.
constexpr VkImageAspectFlags TWIN_DEPTH_ASPECTS =
    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
constexpr VkImageAspectFlags TWIN_COLOR_ASPECT = VK_IMAGE_ASPECT_COLOR_BIT;

VkOffset3D twin_corner(std::uint32_t width, std::uint32_t height) {
  return {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 1};
}

}  // namespace

// The flag is changed before the flush, so the queued draws are flushed with interpolation already
// off.
void VulkanRenderer::discard_recording(bool keep) {
  interpolating_ = keep;
  if (keep) return;
  // What is queued still draws into twins nobody will show: it goes unrecorded.
  if (batches_->recording()) flush_draws(FlushSite::DiscardRecording);
  drop_current_recording();
}

// Returns true if it recorded a blit and false for a copy, which refresh_twin uses only for its
// counters.
bool VulkanRenderer::record_twin_copy(const Surface& s, VkImage destination) {
  const VkCommandBuffer cb = batches_->command_buffer();
  const bool depth = s.is_depth();
  const VkImageAspectFlags aspects = depth ? TWIN_DEPTH_ASPECTS : TWIN_COLOR_ASPECT;
  if (s.twin_scale != s.scale) {
    VkImageBlit region{};
    region.srcSubresource = {aspects, 0, 0, 1};
    region.srcOffsets[1] = twin_corner(s.width * s.scale, s.height * s.scale);
    region.dstSubresource = {aspects, 0, 0, 1};
    region.dstOffsets[1] = twin_corner(s.width * s.twin_scale, s.height * s.twin_scale);
    device_.v10.vkCmdBlitImage(cb, s.image.image, VK_IMAGE_LAYOUT_GENERAL, destination,
                               VK_IMAGE_LAYOUT_GENERAL, 1, &region,
                               depth ? VK_FILTER_NEAREST : VK_FILTER_LINEAR);
    return true;
  }
  // A copy cannot resize, so this path needs equal scales: 400x240 at scale 2 copies 800x480
  // texels.
  VkImageCopy region{};
  region.srcSubresource = {aspects, 0, 0, 1};
  region.dstSubresource = {aspects, 0, 0, 1};
  region.extent = {s.width * s.scale, s.height * s.scale, 1};
  device_.v10.vkCmdCopyImage(cb, s.image.image, VK_IMAGE_LAYOUT_GENERAL, destination,
                             VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  return false;
}

HardwareStatus VulkanRenderer::refresh_twin(std::size_t index) {
  // The bounds-checked at() comes first; the plain index used further down relies on it.
  if (surfaces_.at(index).twin_current) return {};
  VELMOR_TRY_STATUS(batches_->begin_batch());
  flush_draws(FlushSite::RefreshTwin);
  Surface& s = surfaces_[index];
  if (!s.twin) {
    VELMOR_TRY(s.twin, create_image(device_, *batches_, surface_shape(s, s.twin_scale)));
  }
  set_timing_category(TimingCategory::Twin);
  batches_->request_barrier();
  batches_->emit_barrier();

  const GpuImage& twin = *s.twin;
  // Equal change counts mean nothing has altered the surface since its last clear, so the clear
  // value alone reproduces its contents and no texels need reading.
  if (device::twin_clear() && s.last_clear && s.last_clear->change_count == s.change_count) {
    record_image_clear(twin.image, s.is_depth(), s.last_clear->value);
    ++twin_starts_.clears;
  } else if (record_twin_copy(s, twin.image)) {
    ++twin_starts_.blits;
  } else {
    ++twin_starts_.copies;
  }
  // This barrier is requested but not emitted here; it covers later use of the twin just written.
  batches_->request_barrier();
  texture_barrier_pending_ = true;
  s.twin_current = true;
  ++s.twin_generation;
  return {};
}

}  // namespace velmor::vulkan::renderer
