// The renderer's draw recording: host vertices and GPU-shaded draws' blocks into the batch, the
// renderings draws go into, and what a batch's beginning and submission do to them.
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {

HardwareResult<HostVertexOffsets> VulkanRenderer::upload_host_vertices(
    std::span<const gpu::Screen> vertices, std::span<const std::uint32_t> indices, float width,
    float height, const gpu::DepthMap& depth) {
  // The namespace in front picks the free function; the bare name would find this member again.
  return renderer::upload_host_vertices(batches_->upload(), upload_used_, host_vertices_, vertices,
                                        indices, width, height, depth);
}

HardwareResult<std::array<UploadRange, 4>> VulkanRenderer::stage_shading(
    const gpu::MemoryContext& memory, const gpu::GpuShadedVertices& draw, float depth_scale,
    float depth_offset, const gpu::shader::ShaderUnit* geometry) {
  // An in-between draw reuses the inputs its paired draw uploaded; any other forgets them.
  const auto mode = static_cast<DrawMode>(draw_mode_ & 3);
  // Filled in anew for each draw, since the upload buffer and the batch serial are those of the
  // current batch. The mask above keeps the low two bits of draw_mode_, so the mode is 0 to 3: a
  // value of 6 would count as 2.
  const ShadingTarget target{.upload = batches_->upload(),
                             .used = upload_used_,
                             .uniform_align = traits_.uniform_align,
                             .storage_align = traits_.storage_align,
                             .batch_serial = batches_->batch_serial(),
                             .mode = mode};
  // Has to come before the call below, which is handed shading_ and would otherwise still find the
  // earlier pair's inputs there.
  if (mode != DrawMode::InBetween) shading_.paired.reset();
  return renderer::stage_shading(memory, draw, depth_scale, depth_offset, target, shading_,
                                 geometry);
}

void VulkanRenderer::begin_rendering(std::size_t color_surface, bool has_depth,
                                     std::size_t depth_surface) {
  // Surfaces are named by their index in surfaces_, so the list goes along with the target. The
  // depth index is passed on even when has_depth is false.
  renderings_->begin_rendering(surfaces_, RenderTarget{.color_surface = color_surface,
                                                       .has_depth = has_depth,
                                                       .depth_surface = depth_surface});
}

void VulkanRenderer::flush_draws(FlushSite site) {
  renderings_->flush_draws(surfaces_, site, timing_ != nullptr);
}

HardwareStatus VulkanRenderer::Hooks::batch_begun(VkCommandBuffer command_buffer) {
  // A command buffer begins with no pipeline bound. If the remembered one were kept, the first
  // draw of the batch could go without its bind. The check lets a batch begin while there are no
  // renderings.
  if (renderer_.renderings_) renderer_.renderings_->reset_bound_pipeline();
  if (renderer_.timing_) return renderer_.timing_->batch_begun(command_buffer);
  return {};
}

void VulkanRenderer::Hooks::batch_ending(VkCommandBuffer command_buffer) {
  if (renderer_.timing_) renderer_.timing_->batch_ending(command_buffer);
}

HardwareStatus VulkanRenderer::Hooks::batch_results(const GpuBatch& batch, BatchCounters counters) {
  // The batch's command buffer tells the timing which batch the counters belong to. Without timing
  // the result is plain success.
  if (renderer_.timing_) return renderer_.timing_->batch_results(batch.command_buffer, counters);
  return {};
}

void VulkanRenderer::Hooks::waited(bool for_work, double milliseconds) {
  if (renderer_.timing_) renderer_.timing_->waited(for_work, milliseconds);
}

HardwareStatus VulkanRenderer::Hooks::flush_draws() {
  // Calls the renderer's own flush_draws, not this hook, and names submission as the reason. That
  // function returns nothing, so the hook reports success either way.
  if (renderer_.renderings_) renderer_.flush_draws(FlushSite::Submit);
  return {};
}

}  // namespace velmor::vulkan::renderer
