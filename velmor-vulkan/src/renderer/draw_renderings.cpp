// Renderings opened and ended around the recorded draws, and the twin draws' pass.
#include "velmor-vulkan/src/renderer/draw_renderings.hpp"

#include "velmor-base/src/result.hpp"
#include "velmor-vulkan/src/device/vulkan_functions.hpp"

namespace velmor::vulkan::renderer {
namespace {

// LOAD and STORE keep what the image already holds, so draws to one target can be split over
// several renderings. The view may be null: open_rendering then leaves the result unreferenced.
VkRenderingAttachmentInfo loaded_attachment(VkImageView view) {
  auto a =
      device::vk_struct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  a.imageView = view;
  a.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
  a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  return a;
}

const Surface& surface_at(std::span<const Surface> surfaces, std::uint64_t index) {
  base::check(index < surfaces.size(), "a draw names a surface past the list");
  return surfaces[index];
}

}  // namespace

void DrawRenderings::open_rendering(VkImageView color, VkImageView depth, VkExtent2D extent) {
  ++batches_.counters.renderings;
  recorder_.forget_state();
  // Left pending while the draws are recorded, and emitted by a caller once the rendering has
  // ended.
  batches_.request_barrier();
  const VkRenderingAttachmentInfo color_attachment = loaded_attachment(color);
  const VkRenderingAttachmentInfo depth_attachment = loaded_attachment(depth);
  auto info = device::vk_struct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  info.renderArea = {{0, 0}, extent};
  info.layerCount = 1;
  info.colorAttachmentCount = 1;
  info.pColorAttachments = &color_attachment;
  // Without depth both pointers stay null and the rendering has colour alone; with it, one view
  // serves both aspects.
  if (depth != VK_NULL_HANDLE) {
    info.pDepthAttachment = &depth_attachment;
    info.pStencilAttachment = &depth_attachment;
  }
  device_.v13.vkCmdBeginRendering(batches_.command_buffer(), &info);
}

void DrawRenderings::begin_rendering(std::span<const Surface> surfaces,
                                     const RenderTarget& target) {
  const Surface& color = surface_at(surfaces, target.color_surface);
  const VkImageView depth =
      target.has_depth ? surface_at(surfaces, target.depth_surface).image.view : VK_NULL_HANDLE;
  open_rendering(color.image.view, depth, {color.scale * color.width, color.scale * color.height});
  // Set here but not for a twin rendering: flush_draws takes a held target as the sign that a
  // rendering is open and has to be ended.
  render_target_ = target;
}

bool DrawRenderings::open_twin_rendering(std::span<const Surface> surfaces,
                                         const RenderTarget& target) {
  const Surface& color = surface_at(surfaces, target.color_surface);
  if (!color.twin) return false;
  VkImageView depth = VK_NULL_HANDLE;
  if (target.has_depth) {
    const Surface& d = surface_at(surfaces, target.depth_surface);
    // Both twins are checked before open_rendering is called, so a false return has counted
    // nothing and leaves no rendering to end.
    if (!d.twin) return false;
    depth = d.twin->view;
  }
  open_rendering(color.twin->view, depth,
                 {color.twin_scale * color.width, color.twin_scale * color.height});
  return true;
}

void DrawRenderings::record_draw(const DrawCall& draw, VkBuffer first, VkBuffer second) {
  const VkCommandBuffer cb = batches_.command_buffer();
  GpuTiming* timing = batches_.recording() ? batches_.timing() : nullptr;
  const std::optional<DrawQuery> query = timing ? timing->begin_draw(cb) : std::nullopt;
  recorder_.record_draw(cb, draw, first, second, batches_.counters);
  // A query exists only if timing was non-null, so the pointer needs no second test.
  if (query) timing->end_draw(cb, *query);
}

void DrawRenderings::flush_draws(std::span<const Surface> surfaces, FlushSite site, bool timing) {
  const VkCommandBuffer cb = batches_.command_buffer();
  if (render_target_) {
    render_target_.reset();
    if (timing) count_rendering_ended(site);
    device_.v13.vkCmdEndRendering(cb);
  }
  // An empty queue returns before the barrier request below, so such a flush leaves the barrier
  // state as it was.
  if (twin_draws_.empty()) return;
  const TimingCategory before = batches_.set_timing_category(TimingCategory::Draw);

  const VkBuffer upload = batches_.upload().buffer;
  // The open twin rendering's targets, when `rendering` (a plain pair: GCC 12 cannot see an
  // optional's payload set on every path here).
  bool rendering = false;
  RenderTarget open{};
  for (const DrawCall& draw : twin_draws_) {
    const RenderTarget target = render_target_of(draw);
    // Draws to targets A, A, B, A open three renderings: the second draw shares the first one's,
    // but the return to A needs a new one, since the queue's order is kept.
    if (!rendering || !open.same_targets(target)) {
      if (rendering) {
        device_.v13.vkCmdEndRendering(cb);
        // Goes between one rendering's end and the next one's beginning, so the next loads see
        // what the last one stored.
        batches_.request_barrier();
        batches_.emit_barrier();
        rendering = false;
      }
      // A twin missing: the draw is lost, and the next one opens a rendering of its own.
      if (!open_twin_rendering(surfaces, target)) continue;
      open = target;
      rendering = true;
    }
    record_draw(draw, upload, upload);
  }
  if (rendering) device_.v13.vkCmdEndRendering(cb);
  // Requested even when every queued draw was skipped, and left pending for whatever is recorded
  // next.
  batches_.request_barrier();
  twin_draws_.clear();
  batches_.set_timing_category(before);
}

}  // namespace velmor::vulkan::renderer
