// Translated vertex shaders on lavapipe, under the validation layer: their SPIR-V makes a shader
// module and a graphics pipeline over the interface's two bindings.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/shader_asm/random_program.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-gpu/src/shader/glsl/compile.hpp"
#include "velmor-gpu/src/shader/glsl/translate.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-vulkan/src/device/create_device.hpp"

namespace velmor::vulkan::device {
namespace {

using TranslatedPipeline = testing::vulkan::VulkanTest;
namespace sa = velmor::testing::shader_asm;

// Runs shader assembly through the whole translator and hands the SPIR-V to build_pipeline, so a
// shader passes only if the driver accepts the result. The stages are assemble, decode, translate
// to GLSL, compile to words. The function returns a value, so it can't use ASSERT: a failed stage
// is recorded with EXPECT and yields an empty vector.
std::vector<std::uint32_t> translated_words(std::string_view source) {
  gpu::shader::ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(source));
  const gpu::shader::Program program = gpu::shader::Program::decode(unit);
  std::array<std::uint32_t, gpu::shader::SEMANTICS> semantics{};
  // The identity mapping: entry 0 holds 0, entry 1 holds 1 and so on.
  for (std::uint32_t i = 0; i < semantics.size(); ++i) semantics[i] = i;
  const auto text = gpu::shader::glsl::translate(program, 0, semantics);
  EXPECT_TRUE(text.has_value()) << text.error();
  // EXPECT_TRUE doesn't leave the function, so this return keeps the failed result from being
  // dereferenced below.
  if (!text) return {};
  const auto words = gpu::shader::glsl::compile(*text);
  EXPECT_TRUE(words.has_value()) << words.error();
  return words.value_or(std::vector<std::uint32_t>{});
}

// A vertex-only pipeline with rasterisation discarded: the driver compiles the shader whole.
void build_pipeline(const gpu::VulkanContext& c, const std::vector<std::uint32_t>& words) {
  const auto& f = c.v10;
  auto module_info =
      vk_struct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  // Vulkan wants the size in bytes while the vector counts 32-bit words: 100 words give 400.
  module_info.codeSize = words.size() * 4;
  module_info.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  // ASSERT_EQ leaves only build_pipeline; the calling test goes on to its next shader.
  ASSERT_EQ(f.vkCreateShaderModule(c.device, &module_info, nullptr, &module), VK_SUCCESS);

  VkDescriptorSetLayoutBinding bindings[2] = {};
  // The layout must declare each resource the shader uses with the same number and type: a storage
  // buffer at 7 and a uniform buffer at 8, both in set 0. If the translator's numbering changes,
  // this has to follow.
  bindings[0].binding = 7;
  bindings[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  bindings[0].descriptorCount = 1;
  bindings[0].stageFlags = VK_SHADER_STAGE_VERTEX_BIT;
  bindings[1].binding = 8;
  bindings[1].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  bindings[1].descriptorCount = 1;
  bindings[1].stageFlags = VK_SHADER_STAGE_VERTEX_BIT;
  auto set_info = vk_struct<VkDescriptorSetLayoutCreateInfo>(
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  set_info.bindingCount = 2;
  set_info.pBindings = bindings;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  ASSERT_EQ(f.vkCreateDescriptorSetLayout(c.device, &set_info, nullptr, &set_layout), VK_SUCCESS);
  auto layout_info =
      vk_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &set_layout;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  ASSERT_EQ(f.vkCreatePipelineLayout(c.device, &layout_info, nullptr, &layout), VK_SUCCESS);

  // A subpass without attachments is enough, because nothing is rasterised; a render pass still
  // needs at least one subpass.
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  auto pass_info = vk_struct<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
  pass_info.subpassCount = 1;
  pass_info.pSubpasses = &subpass;
  VkRenderPass pass = VK_NULL_HANDLE;
  ASSERT_EQ(f.vkCreateRenderPass(c.device, &pass_info, nullptr, &pass), VK_SUCCESS);

  auto stage = vk_struct<VkPipelineShaderStageCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
  stage.stage = VK_SHADER_STAGE_VERTEX_BIT;
  stage.module = module;
  stage.pName = "main";
  // Left with zero counts: no vertex buffers or attributes are declared, so the shader must not
  // expect its data from fixed vertex input.
  auto vertex_input = vk_struct<VkPipelineVertexInputStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  auto assembly = vk_struct<VkPipelineInputAssemblyStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  auto raster = vk_struct<VkPipelineRasterizationStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  // With discard on, the viewport, depth-stencil and colour blend states may stay null in the
  // pipeline info, and no fragment shader is needed.
  raster.rasterizerDiscardEnable = VK_TRUE;
  // The zero left by vk_struct won't do: without the wide-lines feature a static line width has to
  // be 1.0.
  raster.lineWidth = 1.0F;
  auto multisample = vk_struct<VkPipelineMultisampleStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  auto info =
      vk_struct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  info.stageCount = 1;
  info.pStages = &stage;
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.layout = layout;
  info.renderPass = pass;
  VkPipeline pipeline = VK_NULL_HANDLE;
  // EXPECT rather than ASSERT, so that a refused pipeline still reaches the cleanup below.
  EXPECT_EQ(f.vkCreateGraphicsPipelines(c.device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline),
            VK_SUCCESS);
  // After a failed creation the handle is null, which Vulkan's destroy functions ignore. All five
  // objects must go before the context does, since the validation layer reports what is left on a
  // device when it is destroyed.
  f.vkDestroyPipeline(c.device, pipeline, nullptr);
  f.vkDestroyRenderPass(c.device, pass, nullptr);
  f.vkDestroyPipelineLayout(c.device, layout, nullptr);
  f.vkDestroyDescriptorSetLayout(c.device, set_layout, nullptr);
  f.vkDestroyShaderModule(c.device, module, nullptr);
}

TEST_F(TranslatedPipeline, StraightAndDispatcherShadersBuildPipelines) {
  auto context = pick_gpu();
  ASSERT_TRUE(context) << context.error();
  // Straight-line code first: no jumps, loops or calls.
  build_pipeline(**context, translated_words(R"(
    dp4 o0.x, c0, v0
    dp4 o0.y, c1, v0
    dp4 o0.z, c2, v0
    dp4 o0.w, c3, v0
    mul o1, c4, v1
    litp o2, v2
    end
  )"));
  // Adds indexed constants through aL and a0, a loop with an early exit, and a subroutine placed
  // after the main program's end.
  build_pipeline(**context, translated_words(R"(
    mova a0.x, v1
    loop i0, last
    mad r0, v0, c1[aL], r0
    breakc x
    last:
    cmp r0, v0, lt, ge
    callu b1, sub, sub_end
    mov o0, r0
    end
    sub:
    mov o1, c2[a0.x]
    sub_end:
  )"));
  // The loop above nests and is structured; a backward jump keeps this one on the dispatcher.
  build_pipeline(**context, translated_words(R"(
    mov r0, c0
    top:
    add r0, c1, r0
    cmp c2, r0, lt, lt
    jmpc x, top
    mov o0, r0
    end
  )"));
  // A few seeded programs with flow, as titles would bring them.
  for (int seed = 0; seed < 4; ++seed) {
    // Fixed seeds put the generator in the same state on each run, so a failing program can be
    // produced again as long as random_program draws only from rng.
    std::mt19937_64 rng(0x70697065U + static_cast<std::uint64_t>(seed));
    build_pipeline(**context, translated_words(sa::random_program(rng)));
  }
}

}  // namespace
}  // namespace velmor::vulkan::device
