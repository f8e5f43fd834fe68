// The overlay's pipeline.
#include "velmor-present/src/vulkan_overlay/overlay_pipeline.hpp"

#include <array>

#include "velmor-present/src/overlay_output.hpp"
#include "velmor-present/src/shaders/shaders.hpp"

namespace velmor::present::vulkan_overlay {

// Builds the graphics pipeline that draws overlay meshes. It describes the vertex layout, fills a
// PipelineShape with the shaders, the texture set layout, the push block and the blend state, and
// hands that to vulkan::create_pipeline, whose result or error goes straight back to the caller.
// The shape refers to locals of this function by pointer, so the pipeline has to be created before
// it returns.
base::Result<OverlayPipeline, std::string> create_overlay_pipeline(
    const velmor::vulkan::device::DeviceFunctions10& functions, VkDevice device,
    VkRenderPass render_pass, VkDescriptorSetLayout set_layout) {
  const VkVertexInputBindingDescription binding{0, sizeof(OverlayVertex),
                                                VK_VERTEX_INPUT_RATE_VERTEX};
  // Locations 0 to 2 must match the vertex shader's inputs. Colour bytes arrive as floats from 0
  // to 1, so 255 reads as 1.0.
  const std::array<VkVertexInputAttributeDescription, 3> attributes = {{
      {0, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(OverlayVertex, position)},
      {1, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(OverlayVertex, uv)},
      {2, 0, VK_FORMAT_R8G8B8A8_UNORM, offsetof(OverlayVertex, colour)},
  }};
  auto input = velmor::vulkan::device::vk_struct<VkPipelineVertexInputStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  input.vertexBindingDescriptionCount = 1;
  input.pVertexBindingDescriptions = &binding;
  input.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
  input.pVertexAttributeDescriptions = attributes.data();

  vulkan::PipelineShape shape;
  shape.vertex = shaders::overlay_vert();
  shape.fragment = shaders::overlay_frag();
  shape.set_layout = set_layout;
  // One range covers both stages, so a push into it has to name both stage flags.
  shape.push = {VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(OverlayFrame)};
  shape.vertex_input = &input;
  shape.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  // Premultiplied colours: colour = src + dst (1 - src alpha), alpha = src (1 - dst alpha) + dst.
  shape.blend.blendEnable = VK_TRUE;
  shape.blend.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
  shape.blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  shape.blend.colorBlendOp = VK_BLEND_OP_ADD;
  // Alpha gathers coverage: a source alpha of 0.5 over a stored 0.5 gives 0.5 * (1 - 0.5) + 0.5 =
  // 0.75.
  shape.blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
  shape.blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  shape.blend.alphaBlendOp = VK_BLEND_OP_ADD;
  shape.blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                               VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  shape.layout_step = "creating the overlay pipeline layout";
  shape.pipeline_step = "creating the overlay pipeline";
  return vulkan::create_pipeline(functions, device, render_pass, shape);
}

}  // namespace velmor::present::vulkan_overlay
