// The renderer's answers about its surfaces to the Gpu, the draw routine and the core's memory
// watch, and their reset after a restore.
#include <mutex>

#include "velmor-vulkan/src/renderer/surface_selection.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {

void VulkanRenderer::invalidate_overlapping_surfaces(std::size_t index, std::uint32_t first,
                                                     std::uint32_t end, bool spare,
                                                     std::size_t other) {
  renderer::invalidate_overlapping_surfaces(surfaces_, index, first, end, spare, other);
}

// The surfaces are reset first and the tapes after them. Nothing is submitted or written back, so
// bytes that only the GPU held are given up.
void VulkanRenderer::forget_recordings() {
  for (Surface& s : surfaces_) s.forget_recordings();
  restart_tapes();
}

// An index past the end gives nullopt. A kept_value counts as a copy by being present, so a value
// of 0 still sets keeps_copy. Only the tape now being recorded is asked for taped, not the one
// handed over for replay.
std::optional<gpu::SurfaceView> VulkanRenderer::surface_view(std::size_t surface) const {
  if (surface >= surfaces_.size()) return std::nullopt;
  const Surface& s = surfaces_[surface];
  return gpu::SurfaceView{.dirty = s.dirty.has_value(),
                          .keeps_copy = !s.kept.empty() || s.kept_value.has_value(),
                          .taped = tapes_[current_tape_].holds(surface),
                          .rows = s.height,
                          .base = s.address,
                          .width = s.width,
                          .bytes_per_pixel = s.bytes_per_pixel()};
}

bool VulkanRenderer::write_matches_contents(std::size_t surface, std::uint64_t first,
                                            std::uint64_t end, base::Bytes bytes) const {
  return surface < surfaces_.size() && surfaces_[surface].write_matches_contents(first, end, bytes);
}

std::vector<std::size_t> VulkanRenderer::dirty_surfaces() const {
  return renderer::dirty_surfaces(surfaces_);
}

std::vector<std::size_t> VulkanRenderer::dirty_surfaces_overlapping(std::uint32_t start,
                                                                    std::uint32_t length) {
  return renderer::dirty_overlapping(
      surfaces_, renderer::surfaces_overlapping(surfaces_, start, length), start, length);
}

// Splits the listed surfaces by what a CPU fill needs: the returned ones must be written back
// before the fill runs, and indices past the end are skipped.
std::vector<std::size_t> VulkanRenderer::surfaces_overlapping_range(
    const std::vector<std::size_t>& surfaces, std::uint32_t start, std::uint32_t length,
    std::uint32_t pattern_width) {
  // The sum is made in 64 bits so that a fill near the top of the address space doesn't wrap:
  // 0xFFFFFFF0 + 0x20 gives 0x100000010, not 0x10.
  const std::uint64_t fill_end = std::uint64_t{start} + length;
  SurfaceList refused;
  for (const std::size_t i : surfaces) {
    if (i < surfaces_.size() &&
        fill_needs_write_back(surfaces_[i], start, length, fill_end, pattern_width)) {
      refused.push_back(i);
    }
  }
  // This comes after the loop because it needs the whole refused list. A surface that isn't
  // refused may get the fill's bytes marked stale here, so the call changes surfaces as well as
  // answering.
  mark_stale_or_keep(surfaces_, refused, start, length);
  return refused;
}

std::vector<std::size_t> VulkanRenderer::depth_surfaces_overlapping(std::uint32_t start,
                                                                    std::uint32_t len) const {
  return renderer::depth_surfaces_overlapping(surfaces_, start, len);
}

std::vector<std::size_t> VulkanRenderer::dirty_overlapping(const std::vector<std::size_t>& surfaces,
                                                           std::uint32_t start,
                                                           std::uint32_t len) const {
  return renderer::dirty_overlapping(surfaces_, surfaces, start, len);
}

std::vector<std::string> VulkanRenderer::describe_surfaces(
    const std::vector<std::size_t>& surfaces) const {
  return renderer::describe_surfaces(surfaces_, surfaces);
}

std::vector<std::size_t> VulkanRenderer::surfaces_with_dirty_rows(
    std::span<const gpu::GuestRange> ranges) const {
  return dirty_color_surfaces(surfaces_, ranges);
}

// Clears only the valid flag and leaves the dirty rows as they are. An index past the end is
// ignored.
void VulkanRenderer::clear_write_back_pending(std::size_t surface) {
  if (surface < surfaces_.size()) surfaces_[surface].valid = false;
}

// The order matters: the open batch is submitted and waited for, the device goes idle, and only
// then are the images and buffers destroyed, since the GPU may use them until that point.
void VulkanRenderer::drop_surfaces() {
  if (surfaces_.empty() && surface_textures_.empty() && twin_textures_.empty()) return;
  // Errors are dropped: the device-wide wait below covers what they left.
  (void)batches_->submit_batch();
  (void)batches_->wait_for_batch();
  {
    // Vulkan wants no other thread using the device's queues during vkDeviceWaitIdle, hence the
    // lock. The inner scope releases it before the destruction starts.
    const std::lock_guard lock(*queue_lock_);
    device_.v10.vkDeviceWaitIdle(device_.device);
  }
  if (renderings_) renderings_->forget();
  destroy_surface_textures();
  // The handles live in the Surface entries, so the objects have to be destroyed before the list
  // is cleared.
  for (Surface& s : surfaces_) destroy_surface_objects(device_, s);
  surfaces_.clear();
  // Their steps name the surfaces and the images just destroyed.
  restart_tapes();
}

}  // namespace velmor::vulkan::renderer
