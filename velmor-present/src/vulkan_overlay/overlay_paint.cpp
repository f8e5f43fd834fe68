// The overlay's draws inside the render pass, one per mesh that has a texture, a clip rectangle
// inside the framebuffer and indices.
#include <algorithm>

#include "velmor-present/src/vulkan_overlay/overlay_painter.hpp"

namespace velmor::present::vulkan_overlay {

// Records the overlay's draws into a render pass that has already begun. Pipeline, viewport, push
// constants and buffers are set once for the frame, then each drawable mesh gets its own scissor,
// descriptor set and indexed draw. Vertices and indices share the slot's one buffer, with the
// indices starting at index_offset_, so the upload for the same slot and output has to come first.
void OverlayPainter::paint(VkCommandBuffer commands, std::uint32_t slot,
                           const OverlayOutput& output, std::uint32_t width, std::uint32_t height) {
  const OverlaySlot& s = slots_[slot];
  if (!s.has_buffer || width == 0 || height == 0 || output.meshes.empty()) return;
  const auto& f = *functions_;
  f.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_.pipeline);
  const VkViewport viewport{0.0F, 0.0F, static_cast<float>(width), static_cast<float>(height),
                            0.0F, 1.0F};
  f.vkCmdSetViewport(commands, 0, 1, &viewport);
  const OverlayFrame frame{static_cast<float>(width), static_cast<float>(height), srgb_, 0};
  f.vkCmdPushConstants(commands, pipeline_.layout,
                       VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(frame),
                       &frame);
  const VkDeviceSize vertex_offset = 0;
  f.vkCmdBindVertexBuffers(commands, 0, 1, &s.buffer.buffer.buffer, &vertex_offset);
  f.vkCmdBindIndexBuffer(commands, s.buffer.buffer.buffer, index_offset_, VK_INDEX_TYPE_UINT32);

  // Both advance past every mesh, drawn or not, as the upload laid them out.
  std::uint32_t first_index = 0;
  std::int32_t vertex_base = 0;
  for (const OverlayMesh& mesh : output.meshes) {
    const auto index_count = static_cast<std::uint32_t>(mesh.indices.size());
    // Clamping the far edges is enough. On a framebuffer 64 wide, a clip from 10 to 1000 becomes
    // 10 to 64, while one from 70 to 90 fails 70 < 64, which also keeps the unsigned subtraction
    // below from wrapping.
    const std::uint32_t x1 = std::min(mesh.clip.x1, width);
    const std::uint32_t y1 = std::min(mesh.clip.y1, height);
    const auto texture = textures_.find(mesh.texture_id);
    if (texture != textures_.end() && mesh.clip.x0 < x1 && mesh.clip.y0 < y1 && index_count != 0) {
      const VkRect2D scissor{
          {static_cast<std::int32_t>(mesh.clip.x0), static_cast<std::int32_t>(mesh.clip.y0)},
          {x1 - mesh.clip.x0, y1 - mesh.clip.y0}};
      f.vkCmdSetScissor(commands, 0, 1, &scissor);
      f.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_.layout, 0, 1,
                                &texture->second.set, 0, nullptr);
      f.vkCmdDrawIndexed(commands, index_count, 1, first_index, vertex_base, 0);
    }
    // After a quad of 4 vertices and 6 indices, the next mesh starts at index 6 with vertex base
    // 4.
    first_index += index_count;
    vertex_base += static_cast<std::int32_t>(mesh.vertices.size());
  }
}

}  // namespace velmor::present::vulkan_overlay
