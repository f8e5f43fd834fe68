// Draws recorded with their descriptors and the state that changed since the last one.
#include "velmor-vulkan/src/renderer/draw_recorder.hpp"

#include <bit>

#include "velmor-vulkan/src/device/vulkan_functions.hpp"
#include "velmor-vulkan/src/renderer/pipeline_creation.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Each draw is reduced to a RecordedState snapshot, which record_state compares group by group
// with the one kept in recorded_, emitting the groups that differ. Packed register words are split
// with bits() and turned into Vulkan's enums on the way. record_draw then pushes the descriptors,
// binds the buffers its vertex source needs and issues the draw. The comparison holds only while
// the command buffer still has the state of the last draw, so forget_state() has to be called
// whenever that stops being true.
constexpr std::array<VkCompareOp, 8> REGISTER_COMPARE_OPS = {
    VK_COMPARE_OP_NEVER,   VK_COMPARE_OP_ALWAYS,
    VK_COMPARE_OP_EQUAL,   VK_COMPARE_OP_NOT_EQUAL,
    VK_COMPARE_OP_LESS,    VK_COMPARE_OP_LESS_OR_EQUAL,
    VK_COMPARE_OP_GREATER, VK_COMPARE_OP_GREATER_OR_EQUAL,
};

// `count` must stay below 32, as a shift by the full width is undefined. bits(0x1AF60701, 16, 4)
// shifts down to 0x1AF6 and keeps 6.
constexpr std::uint32_t bits(std::uint32_t word, std::uint32_t first, std::uint32_t count) {
  return (word >> first) & ((1U << count) - 1);
}

RecordedState state_of(const DrawCall& d) {
  RecordedState s;
  s.pipeline = d.pipeline;
  const DrawViewport& v = d.viewport;
  // Comparing bits makes a NaN equal to itself, where a float comparison would emit the viewport
  // again at every draw; 0.0 and -0.0 count as different.
  for (std::size_t i = 0; const float f : {v.x, v.y, v.width, v.height, v.min_depth, v.max_depth}) {
    s.viewport[i++] = std::bit_cast<std::uint32_t>(f);
  }
  s.cull_mode = d.cull_mode;
  s.scissor = d.scissor;
  s.depth_test = d.depth_test;
  s.depth_compare = d.depth_compare;
  s.depth_write = d.depth_write;
  s.stencil_test_on = d.stencil_test_on;
  s.stencil_test = d.stencil_test;
  s.stencil_op = d.stencil_op;
  s.depth_buffer_writable = d.depth_buffer_writable;
  for (std::size_t i = 0; i < 4; ++i) {
    s.blend_constant[i] = std::bit_cast<std::uint32_t>(d.blend_constant[i]);
  }
  s.blend_enable = d.blend_enable;
  s.blend_word = d.blend_word;
  s.color_mask = d.color_mask;
  s.logic_op = d.logic_op;
  return s;
}

// A field added to DrawScissor has to be compared here too, or a change in it alone would not be
// emitted.
bool same_scissor(const DrawScissor& a, const DrawScissor& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Bindings 0-4, and 5-8 for GPU-shaded draws.
struct DescriptorWrites {
  // The writes hold pointers into `images` and `buffers` of the same object, so a filled object
  // must not be copied or moved and then used after the original is gone.
  std::array<VkDescriptorImageInfo, 3> images{};
  std::array<VkDescriptorBufferInfo, 6> buffers{};
  std::array<VkWriteDescriptorSet, 9> writes{};
  std::uint32_t count = 0;

  void image(std::uint32_t binding, const VkDescriptorImageInfo& info) {
    images[binding] = info;
    VkWriteDescriptorSet& w = next(binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
    w.pImageInfo = &images[binding];
  }
  void buffer(std::uint32_t binding, VkDescriptorType type, VkBuffer buffer, UploadRange range) {
    // Buffer bindings start at 3, so bindings 3 to 8 take slots 0 to 5.
    VkDescriptorBufferInfo& info = buffers[binding - 3];
    info = {buffer, range.offset, range.size};
    next(binding, type).pBufferInfo = &info;
  }

 private:
  VkWriteDescriptorSet& next(std::uint32_t binding, VkDescriptorType type) {
    // Writes are packed in call order. The array has room for nine, which is exactly what a
    // GPU-shaded draw uses.
    VkWriteDescriptorSet& w = writes[count++];
    w = device::vk_struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    w.dstBinding = binding;
    w.descriptorCount = 1;
    w.descriptorType = type;
    return w;
  }
};

void fill_writes(DescriptorWrites& out, const DrawCall& d, VkBuffer first, VkBuffer second) {
  for (std::uint32_t unit = 0; unit < 3; ++unit) {
    out.image(unit, {handle_from_bits<VkSampler>(d.samplers[unit]),
                     handle_from_bits<VkImageView>(d.views[unit]), VK_IMAGE_LAYOUT_GENERAL});
  }
  out.buffer(3, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, first,
             {d.fragment_uniforms, FRAGMENT_UNIFORM_BYTES});
  out.buffer(4, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, first, {d.luts, LUT_BYTES});
  // Host-vertex draws stop here with five writes; the shading ranges are read only for GPU-shaded
  // ones.
  if (d.vertex_source != VERTEX_SOURCE_GPU) return;
  // The Shading block is read as storage by the interpreting shader and as uniforms by
  // translated programs.
  out.buffer(5, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, first, d.shading[SHADING_PROGRAM]);
  out.buffer(6, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, second, d.shading[SHADING_BLOCK]);
  out.buffer(7, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, first, d.shading[SHADING_INPUTS]);
  out.buffer(8, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, second, d.shading[SHADING_BLOCK]);
}

}  // namespace

// The register's order is not Vulkan's (code 1 is ALWAYS, while Vulkan's 1 is LESS), so a plain
// cast would be wrong. The mask keeps the index inside the table: 9 is read as 1.
VkCompareOp vulkan_compare_op(std::uint32_t code) {
  return REGISTER_COMPARE_OPS[code & 7];
}

void DrawRecorder::record_draw(VkCommandBuffer cb, const DrawCall& draw, VkBuffer first,
                               VkBuffer second, BatchCounters& counters) {
  DescriptorWrites writes;
  fill_writes(writes, draw, first, second);
  const RecordedState now = state_of(draw);
  // record_state compares against recorded_, so the snapshot is replaced only afterwards. Swapping
  // the two would make every draw look unchanged.
  record_state(cb, draw, now);
  recorded_ = now;
  device_.extensions.vkCmdPushDescriptorSetKHR(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, setup_.layout,
                                               0, writes.count, writes.writes.data());
  ++counters.draws;

  VkDeviceSize index_at = draw.index_offset;
  if (draw.vertex_source == VERTEX_SOURCE_HOST) {
    const VkDeviceSize vertex_at = draw.vertex_offset;
    device_.v10.vkCmdBindVertexBuffers(cb, 0, 1, &second, &vertex_at);
  } else {
    // GPU-shaded draws bind no vertex buffer and take their indices from the shading ranges;
    // index_offset applies to host draws alone.
    index_at = draw.shading[SHADING_INDICES].offset;
  }
  device_.v10.vkCmdBindIndexBuffer(cb, first, index_at, VK_INDEX_TYPE_UINT32);
  device_.v10.vkCmdDrawIndexed(cb, draw.count, 1, 0, 0, 0);
}

void DrawRecorder::record_state(VkCommandBuffer cb, const DrawCall& d, const RecordedState& now) {
  const RecordedState* last = recorded_ ? &*recorded_ : nullptr;
  const auto& v10 = device_.v10;
  const auto& v13 = device_.v13;
  const auto& ext = device_.extensions;

  if (!last || last->pipeline != now.pipeline) {
    v10.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                          handle_from_bits<VkPipeline>(d.pipeline));
  }
  if (!last || last->viewport != now.viewport) {
    const DrawViewport& v = d.viewport;
    const VkViewport viewport{v.x, v.y, v.width, v.height, v.min_depth, v.max_depth};
    v10.vkCmdSetViewport(cb, 0, 1, &viewport);
  }
  if (!last || last->cull_mode != now.cull_mode) v13.vkCmdSetCullMode(cb, d.cull_mode);
  if (!last || !same_scissor(last->scissor, now.scissor)) {
    const VkRect2D scissor{
        {static_cast<std::int32_t>(d.scissor.x), static_cast<std::int32_t>(d.scissor.y)},
        {d.scissor.width, d.scissor.height}};
    v10.vkCmdSetScissor(cb, 0, 1, &scissor);
  }
  // The three depth settings go out together when one of them changes. The compare code is already
  // Vulkan's here, unlike the stencil's, which goes through the table.
  if (!last || last->depth_test != now.depth_test || last->depth_compare != now.depth_compare ||
      last->depth_write != now.depth_write) {
    v13.vkCmdSetDepthTestEnable(cb, d.depth_test);
    v13.vkCmdSetDepthCompareOp(cb, static_cast<VkCompareOp>(d.depth_compare));
    v13.vkCmdSetDepthWriteEnable(cb, d.depth_write);
  }
  if (!last || last->stencil_test_on != now.stencil_test_on ||
      last->stencil_test != now.stencil_test || last->stencil_op != now.stencil_op ||
      last->depth_buffer_writable != now.depth_buffer_writable) {
    constexpr VkStencilFaceFlags FACES = VK_STENCIL_FACE_FRONT_AND_BACK;
    const std::uint32_t test = d.stencil_test;
    const std::uint32_t op = d.stencil_op;
    v13.vkCmdSetStencilTestEnable(cb, d.stencil_test_on);
    // The register's operation codes are Vulkan's.
    v13.vkCmdSetStencilOp(cb, FACES, static_cast<VkStencilOp>(bits(op, 0, 3)),
                          static_cast<VkStencilOp>(bits(op, 8, 3)),
                          static_cast<VkStencilOp>(bits(op, 4, 3)),
                          vulkan_compare_op(bits(test, 4, 3)));
    v10.vkCmdSetStencilCompareMask(cb, FACES, bits(test, 24, 8));
    // The write mask also depends on whether the depth buffer is writable, which is why that flag
    // is part of the condition above. For a test word of 0xA1B2C311 the compare mask is 0xA1, the
    // reference 0xB2 and the write mask 0xC3, or 0 when not writable.
    v10.vkCmdSetStencilWriteMask(cb, FACES, d.depth_buffer_writable ? bits(test, 8, 8) : 0);
    v10.vkCmdSetStencilReference(cb, FACES, bits(test, 16, 8));
  }
  if (!last || last->blend_constant != now.blend_constant) {
    v10.vkCmdSetBlendConstants(cb, d.blend_constant.data());
  }
  // This leaves before the logic op as well, so dynamic_logic_op has an effect only together with
  // dynamic_blend.
  if (!setup_.dynamic_blend) return;
  // A word that changes while blending is off is not emitted, though the snapshot keeps it.
  // Nothing is lost: turning blending on changes blend_enable, and that emits the current word.
  const bool both_blend = last && last->blend_enable != 0 && now.blend_enable != 0;
  if (!last || last->blend_enable != now.blend_enable ||
      (both_blend && last->blend_word != now.blend_word) || last->color_mask != now.color_mask) {
    const VkBool32 enable = d.blend_enable != 0 ? VK_TRUE : VK_FALSE;
    ext.vkCmdSetColorBlendEnableEXT(cb, 0, 1, &enable);
    // With blending off the equation is built from zero, so it does not depend on a leftover word.
    const std::uint32_t w = d.blend_enable != 0 ? d.blend_word : 0;
    const VkColorBlendEquationEXT equation{
        .srcColorBlendFactor = vulkan_blend_factor(bits(w, 16, 4)),
        .dstColorBlendFactor = vulkan_blend_factor(bits(w, 20, 4)),
        .colorBlendOp = vulkan_blend_op(bits(w, 0, 3)),
        .srcAlphaBlendFactor = vulkan_blend_factor(bits(w, 24, 4)),
        .dstAlphaBlendFactor = vulkan_blend_factor(bits(w, 28, 4)),
        .alphaBlendOp = vulkan_blend_op(bits(w, 8, 3)),
    };
    ext.vkCmdSetColorBlendEquationEXT(cb, 0, 1, &equation);
    const VkColorComponentFlags mask = d.color_mask;
    ext.vkCmdSetColorWriteMaskEXT(cb, 0, 1, &mask);
  }
  if (setup_.dynamic_logic_op && (!last || last->logic_op != now.logic_op)) {
    // NO_LOGIC_OP is never passed to vulkan_logic_op; the disabled state gets COPY.
    const bool on = d.logic_op != NO_LOGIC_OP;
    ext.vkCmdSetLogicOpEnableEXT(cb, on ? VK_TRUE : VK_FALSE);
    ext.vkCmdSetLogicOpEXT(cb, on ? vulkan_logic_op(d.logic_op) : VK_LOGIC_OP_COPY);
  }
}

}  // namespace velmor::vulkan::renderer
