// The presenter's shader modules and pipelines.
#include "velmor-present/src/vulkan/screen_pipeline.hpp"

#include <array>

#include "velmor-present/src/shaders/shaders.hpp"
#include "velmor-present/src/vulkan/vulkan_log.hpp"
#include "velmor-vulkan/src/device/shader_module.hpp"

namespace velmor::present::vulkan {

// Turns SPIR-V bytes into a graphics pipeline with its layout, and words each failure as text. The
// screen variant fills a shape with a fixed vertex program, the caller's fragment program, one
// push range and unblended colour writes, then hands it to the general maker, which builds both
// modules, the layout and the pipeline in that order. The modules last only until that call
// returns, while the layout and pipeline pass to the caller as a pair, to be given back through
// the destroy function.
base::Result<VkShaderModule, std::string> create_shader_module(
    const velmor::vulkan::device::DeviceFunctions10& functions, VkDevice device,
    std::span<const std::uint8_t> spirv) {
  auto made = velmor::vulkan::device::create_shader_module(functions, device, spirv);
  if (made) return *made;
  // A bad length is told apart by a flag and gets a fixed text; the other failures carry a
  // VkResult, which is worded below.
  if (made.error().not_whole_words) return std::unexpected(std::string(NOT_WHOLE_WORDS));
  return std::unexpected(step_failure("creating a shader module", made.error().result));
}

// The push range starts at offset 0 and reaches the fragment stage alone, so a vkCmdPushConstants
// call for this pipeline has to name that same stage and stay within push_size.
base::Result<ScreenPipeline, std::string> create_screen_pipeline(
    const velmor::vulkan::device::DeviceFunctions10& functions, VkDevice device,
    VkRenderPass render_pass, VkDescriptorSetLayout set_layout,
    std::span<const std::uint8_t> fragment, std::uint32_t push_size) {
  PipelineShape shape;
  shape.vertex = shaders::screen_vert();
  shape.fragment = fragment;
  shape.set_layout = set_layout;
  shape.push = {VK_SHADER_STAGE_FRAGMENT_BIT, 0, push_size};
  // The zeroed blend state leaves blending off, but a zero write mask would also drop all colour
  // output, so the four channels have to be switched on.
  shape.blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                               VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  return create_pipeline(functions, device, render_pass, shape);
}

// The spans and pointers in the shape need to live only as long as this call. On success the
// caller owns both returned handles; on failure nothing made here is left behind.
base::Result<ScreenPipeline, std::string> create_pipeline(
    const velmor::vulkan::device::DeviceFunctions10& functions, VkDevice device,
    VkRenderPass render_pass, const PipelineShape& shape) {
  const auto& f = functions;
  VELMOR_TRY(const VkShaderModule vertex_module,
             vulkan::create_shader_module(f, device, shape.vertex));
  auto fragment_module = vulkan::create_shader_module(f, device, shape.fragment);
  if (!fragment_module) {
    // The guard below does not exist yet, so the vertex module has to be destroyed by hand on this
    // path.
    f.vkDestroyShaderModule(device, vertex_module, nullptr);
    return std::unexpected(fragment_module.error());
  }
  // Both modules go once the pipeline exists or failed.
  struct Modules {
    const velmor::vulkan::device::DeviceFunctions10& f;
    VkDevice device;
    VkShaderModule vertex, fragment;
    ~Modules() {
      f.vkDestroyShaderModule(device, vertex, nullptr);
      f.vkDestroyShaderModule(device, fragment, nullptr);
    }
  } const modules{f, device, vertex_module, *fragment_module};

  ScreenPipeline p;
  auto layout_info = velmor::vulkan::device::vk_struct<VkPipelineLayoutCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &shape.set_layout;
  // The layout carries one range whatever the shape says, and Vulkan wants its size to be above
  // zero and a multiple of four.
  layout_info.pushConstantRangeCount = 1;
  layout_info.pPushConstantRanges = &shape.push;
  if (const VkResult r = f.vkCreatePipelineLayout(device, &layout_info, nullptr, &p.layout);
      r != VK_SUCCESS) {
    return std::unexpected(step_failure(shape.layout_step, r));
  }

  std::array<VkPipelineShaderStageCreateInfo, 2> stages{};
  for (auto& s : stages) {
    s = velmor::vulkan::device::vk_struct<VkPipelineShaderStageCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    // Both SPIR-V programs must therefore export an entry point of this name.
    s.pName = "main";
  }
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = modules.vertex;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = modules.fragment;

  // Its zero counts declare no bindings or attributes. When it is used, the vertex program has to
  // make its positions without vertex buffers.
  const auto no_vertex_input =
      velmor::vulkan::device::vk_struct<VkPipelineVertexInputStateCreateInfo>(
          VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  auto assembly = velmor::vulkan::device::vk_struct<VkPipelineInputAssemblyStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  assembly.topology = shape.topology;
  auto viewport = velmor::vulkan::device::vk_struct<VkPipelineViewportStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  // Only the counts are given, since both states are dynamic: each command buffer has to set the
  // viewport and scissor before it draws.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  auto raster = velmor::vulkan::device::vk_struct<VkPipelineRasterizationStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0F;
  auto multisample = velmor::vulkan::device::vk_struct<VkPipelineMultisampleStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  // Has to agree with the sample count of the render pass's colour attachment.
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  auto blend = velmor::vulkan::device::vk_struct<VkPipelineColorBlendStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  blend.attachmentCount = 1;
  blend.pAttachments = &shape.blend;
  const std::array<VkDynamicState, 2> dynamic_states = {VK_DYNAMIC_STATE_VIEWPORT,
                                                        VK_DYNAMIC_STATE_SCISSOR};
  auto dynamic = velmor::vulkan::device::vk_struct<VkPipelineDynamicStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dynamic.dynamicStateCount = static_cast<std::uint32_t>(dynamic_states.size());
  dynamic.pDynamicStates = dynamic_states.data();

  auto info = velmor::vulkan::device::vk_struct<VkGraphicsPipelineCreateInfo>(
      VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  info.stageCount = static_cast<std::uint32_t>(stages.size());
  info.pStages = stages.data();
  info.pVertexInputState = shape.vertex_input ? shape.vertex_input : &no_vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = p.layout;
  info.renderPass = render_pass;
  info.subpass = 0;
  if (const VkResult r =
          f.vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &p.pipeline);
      r != VK_SUCCESS) {
    // The layout is not handed out on this path, so it is freed here; the guard takes care of the
    // modules.
    f.vkDestroyPipelineLayout(device, p.layout, nullptr);
    return std::unexpected(step_failure(shape.pipeline_step, r));
  }
  return p;
}

void destroy_screen_pipeline(const velmor::vulkan::device::DeviceFunctions10& functions,
                             VkDevice device, ScreenPipeline& pipeline) {
  // Null handles are skipped, so a default record may be passed in, and clearing the record makes
  // a second call do nothing. The GPU must have finished with the pipeline by now.
  if (pipeline.pipeline) functions.vkDestroyPipeline(device, pipeline.pipeline, nullptr);
  if (pipeline.layout) functions.vkDestroyPipelineLayout(device, pipeline.layout, nullptr);
  pipeline = ScreenPipeline{};
}

}  // namespace velmor::present::vulkan
