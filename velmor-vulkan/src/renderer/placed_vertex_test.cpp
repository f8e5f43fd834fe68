// The placed vertices' program on lavapipe: one triangle of host vertices drawn with it and a
// test program that writes each attribute it hands on to an attachment of its own, read back
// and compared with the attributes interpolated by hand.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "testing/vulkan/validation_listener.hpp"
#include "velmor-vulkan/src/device/create_device.hpp"
#include "velmor-vulkan/src/device/vulkan_context.hpp"
#include "velmor-vulkan/src/renderer/shader_modules.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {
namespace {

// The generated header names the type without its namespace.
using std::uint32_t;
#include "renderer_shaders/placed_probe_frag.h"

// Draws one triangle through the renderer's own vertex module into six float images and checks the
// pixels against values computed on the CPU. The fixture makes the renderer, then the test calls
// make_pipeline before draw, which binds that pipeline and fills the read-back buffer. The check
// afterwards walks that buffer with read and compares it with probe_interpolated. Both sides take
// their attribute values from probe_attribute, so a changed formula moves the input and the
// expectation together. The handles live in the fixture, where TearDown releases them even when an
// assertion ended the test early.
constexpr std::uint32_t PROBE_SIDE = 8;
constexpr std::uint32_t PROBE_ATTACHMENTS = 6;
// Six attributes of four floats each, 96 bytes in all; the vertex stride and the attribute offsets
// in make_pipeline rest on this.
constexpr std::uint32_t HOST_FLOATS = 24;  // of a host vertex
constexpr VkFormat PROBE_FORMAT = VK_FORMAT_R32G32B32A32_SFLOAT;

using ProbeVertex = std::array<float, HOST_FLOATS>;

// The window's upper left half, inside it: lavapipe gives NaN for window-space attributes of
// clipped triangles. w differs per vertex, so perspective shows.
constexpr std::array<std::array<float, 2>, 3> PROBE_NDC = {{{-1, -1}, {1, -1}, {-1, 1}}};
// Were these equal, interpolation with and without perspective would agree, and a wrongly
// qualified shader output would go unnoticed.
constexpr std::array<float, 3> PROBE_W = {1.0F, 2.0F, 4.0F};

// Steps by 0.25 per float and 1.5 per vertex, so the floats of one vertex all differ and a swapped
// component shows up. Float 5 of vertex 2 is 1.25 + 3 = 4.25. These values are exact in a float,
// so the inputs themselves add no rounding error.
float probe_attribute(std::size_t vertex, std::size_t index) {
  return 0.25F * static_cast<float>(index) + 1.5F * static_cast<float>(vertex);
}

// Builds clip-space positions by multiplying the wanted window position by w, which the
// perspective divide takes out again. Vertex 1 becomes (2, -2, 1, 2) and lands on (1, -1) at depth
// 0.5. Floats 4 to 23 carry the attributes.
std::array<ProbeVertex, 3> probe_triangle() {
  std::array<ProbeVertex, 3> v{};
  for (std::size_t i = 0; i < 3; ++i) {
    v[i][0] = PROBE_NDC[i][0] * PROBE_W[i];
    v[i][1] = PROBE_NDC[i][1] * PROBE_W[i];
    v[i][2] = 0.5F * PROBE_W[i];
    v[i][3] = PROBE_W[i];
    for (std::size_t k = 4; k < HOST_FLOATS; ++k) v[i][k] = probe_attribute(i, k);
  }
  return v;
}

// The window-space weights of the three vertices at a pixel's centre.
std::array<double, 3> probe_weights(std::uint32_t x, std::uint32_t y) {
  // The centre is half a pixel in, scaled to -1..1: x = 0 gives 0.5 / 8 * 2 - 1 = -0.875. For
  // pixel (0, 0) the weights come out as 0.875, 0.0625 and 0.0625, which sum to 1.
  const double nx = (x + 0.5) / PROBE_SIDE * 2 - 1;
  const double ny = (y + 0.5) / PROBE_SIDE * 2 - 1;
  return {1 - (nx + 1) / 2 - (ny + 1) / 2, (nx + 1) / 2, (ny + 1) / 2};
}

// The attribute at a pixel's centre, interpolated in window space or with perspective.
double probe_interpolated(std::uint32_t x, std::uint32_t y, std::size_t index, bool perspective) {
  // Perspective divides each weight by its vertex's w and then normalises by the sum of the new
  // weights. For float 4 at pixel (0, 0) the vertices hold 1, 2.5 and 4: in window space the
  // result is 1.28125, with perspective 1.015625 / 0.921875, about 1.102. The gap is far above the
  // test's tolerance. Without perspective the weights already sum to 1, so the division changes
  // nothing.
  const std::array<double, 3> l = probe_weights(x, y);
  double sum = 0;
  double weights = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const double weight = perspective ? l[i] / PROBE_W[i] : l[i];
    sum += weight * probe_attribute(i, index);
    weights += weight;
  }
  return sum / weights;
}

// Holds one renderer per test along with the Vulkan objects the test makes beside it. Those
// objects belong to the fixture and not to the renderer, so they have to be destroyed while its
// device still exists.
class PlacedVertices : public velmor::testing::vulkan::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    auto made = device::pick_gpu();
    ASSERT_TRUE(made) << made.error();
    context = *made;
    auto r = VulkanRenderer::create(context, false, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    renderer = std::move(*r);
  }
  // Runs after a failed set-up as well, hence the checks for a missing renderer, pipeline or probe
  // module. The order matters: the device goes idle first, since Vulkan forbids destroying objects
  // that pending work uses, then the fixture's objects go, then the renderer and lastly its
  // context.
  void TearDown() override {
    const RendererDevice& d = renderer ? renderer->device() : RendererDevice{};
    if (renderer) {
      d.v10.vkDeviceWaitIdle(d.device);
      if (pipeline) d.v10.vkDestroyPipeline(d.device, pipeline, nullptr);
      if (probe) d.v10.vkDestroyShaderModule(d.device, probe, nullptr);
      for (auto& image : images) destroy_image(d, image);
      destroy_buffer(d, read_back);
    }
    renderer.reset();
    context.reset();
  }

  // Makes a pipeline by hand from the renderer's vertex module and the probe fragment module, with
  // the renderer's layout. A failed assertion leaves only this helper, not the test, which is why
  // the test checks the pipeline handle afterwards. The create structures point at locals, so
  // these must stay alive until the create call at the end.
  void make_pipeline() {
    const RendererDevice& d = renderer->device();
    // The generated array holds 32-bit words while the call takes bytes; sizeof gives the length
    // in bytes, so pointer and size agree.
    auto module = create_shader_module(
        d, {reinterpret_cast<const std::uint8_t*>(velmor_renderer_placed_probe_frag),
            sizeof velmor_renderer_placed_probe_frag});
    ASSERT_TRUE(module) << module.error();
    probe = *module;

    std::array<VkPipelineShaderStageCreateInfo, 2> stages{};
    for (auto& s : stages) {
      s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
      s.pName = "main";
    }
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = renderer->modules().vertex;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = probe;

    const VkVertexInputBindingDescription binding{0, HOST_FLOATS * 4, VK_VERTEX_INPUT_RATE_VERTEX};
    std::array<VkVertexInputAttributeDescription, 6> attributes{};
    for (std::uint32_t i = 0; i < attributes.size(); ++i) {
      // Location i reads the four floats at byte 16 * i of the single binding, so location 3
      // starts at byte 48, which is float 12.
      attributes[i] = {i, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16 * i};
    }
    auto input = device::vk_struct<VkPipelineVertexInputStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    input.vertexBindingDescriptionCount = 1;
    input.pVertexBindingDescriptions = &binding;
    input.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
    input.pVertexAttributeDescriptions = attributes.data();
    auto assembly = device::vk_struct<VkPipelineInputAssemblyStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    const VkViewport viewport{0, 0, PROBE_SIDE, PROBE_SIDE, 0, 1};
    const VkRect2D scissor{{0, 0}, {PROBE_SIDE, PROBE_SIDE}};
    auto viewports = device::vk_struct<VkPipelineViewportStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    viewports.viewportCount = 1;
    viewports.pViewports = &viewport;
    viewports.scissorCount = 1;
    viewports.pScissors = &scissor;
    auto raster = device::vk_struct<VkPipelineRasterizationStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    // Without culling the triangle's winding does not matter, and the test need not depend on
    // which side counts as front.
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.lineWidth = 1.0F;
    auto multisample = device::vk_struct<VkPipelineMultisampleStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    std::array<VkPipelineColorBlendAttachmentState, PROBE_ATTACHMENTS> blends{};
    // A zeroed write mask would let no component through and leave the images at their clear
    // value.
    for (auto& b : blends) b.colorWriteMask = 0xF;
    auto blend = device::vk_struct<VkPipelineColorBlendStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blend.attachmentCount = PROBE_ATTACHMENTS;
    blend.pAttachments = blends.data();
    std::array<VkFormat, PROBE_ATTACHMENTS> formats{};
    formats.fill(PROBE_FORMAT);
    // With dynamic rendering there is no render pass object; the attachment formats chained here
    // must match the images that draw binds.
    auto rendering = device::vk_struct<VkPipelineRenderingCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
    rendering.colorAttachmentCount = PROBE_ATTACHMENTS;
    rendering.pColorAttachmentFormats = formats.data();

    auto info = device::vk_struct<VkGraphicsPipelineCreateInfo>(
        VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    info.pNext = &rendering;
    info.stageCount = static_cast<std::uint32_t>(stages.size());
    info.pStages = stages.data();
    info.pVertexInputState = &input;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewports;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blend;
    info.layout = renderer->pipeline_layout();
    ASSERT_EQ(
        d.v10.vkCreateGraphicsPipelines(d.device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline),
        VK_SUCCESS);
  }

  // Draws the triangle and copies every attachment into `read_back`, one after the other.
  void draw() {
    const RendererDevice& d = renderer->device();
    Batches& batches = renderer->batches();
    for (auto& image : images) {
      auto made = create_image(d, batches,
                               ImageShape{.width = PROBE_SIDE,
                                          .height = PROBE_SIDE,
                                          .format = PROBE_FORMAT,
                                          .usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                                   VK_IMAGE_USAGE_TRANSFER_SRC_BIT});
      ASSERT_TRUE(made) << made.error();
      image = *made;
    }
    // Six images of 8 by 8 pixels at 16 bytes each make 6144 bytes.
    auto buffer =
        create_host_buffer(d, std::uint64_t{PROBE_ATTACHMENTS} * PROBE_SIDE * PROBE_SIDE * 16,
                           VK_BUFFER_USAGE_TRANSFER_DST_BIT, true);
    ASSERT_TRUE(buffer) << buffer.error();
    read_back = *buffer;

    // The vertices go at the start of the batch's upload buffer.
    const GpuBuffer& upload = batches.upload();
    const auto vertices = probe_triangle();
    std::memcpy(upload.mapped, vertices.data(), sizeof vertices);
    // Memory that is not coherent must be flushed before the device can see the host's writes. The
    // whole-size range avoids having to round the length to the device's atom size.
    if (upload.non_coherent) {
      auto range = device::vk_struct<VkMappedMemoryRange>(VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
      range.memory = upload.memory;
      range.size = VK_WHOLE_SIZE;
      ASSERT_EQ(d.v10.vkFlushMappedMemoryRanges(d.device, 1, &range), VK_SUCCESS);
    }

    const VkCommandBuffer cb = batches.command_buffer();
    batches.emit_barrier();
    std::array<VkRenderingAttachmentInfo, PROBE_ATTACHMENTS> attachments{};
    for (std::size_t i = 0; i < PROBE_ATTACHMENTS; ++i) {
      auto& a = attachments[i];
      a.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
      a.imageView = images[i].view;
      // The general layout serves both the rendering and the copies below, so no layout change is
      // recorded between them.
      a.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
      // The attachment structures start zeroed, so the clear colour is zero and pixels outside the
      // triangle hold zero.
      a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
      a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    }
    auto rendering = device::vk_struct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
    rendering.renderArea = {{0, 0}, {PROBE_SIDE, PROBE_SIDE}};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = PROBE_ATTACHMENTS;
    rendering.pColorAttachments = attachments.data();
    d.v13.vkCmdBeginRendering(cb, &rendering);
    d.v10.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    const VkDeviceSize offset = 0;
    d.v10.vkCmdBindVertexBuffers(cb, 0, 1, &upload.buffer, &offset);
    d.v10.vkCmdDraw(cb, 3, 1, 0, 0);
    d.v13.vkCmdEndRendering(cb);
    // The copies read what the rendering wrote, so a barrier is asked for and recorded between the
    // two, after the rendering has ended.
    batches.request_barrier();
    batches.emit_barrier();
    for (std::uint32_t i = 0; i < PROBE_ATTACHMENTS; ++i) {
      VkBufferImageCopy copy{};
      // Each image takes 8 * 8 * 16 = 1024 bytes, so image 2 starts at 2048. Row length and image
      // height stay 0, which Vulkan takes as tightly packed; read counts on that.
      copy.bufferOffset = std::uint64_t{i} * PROBE_SIDE * PROBE_SIDE * 16;
      copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      copy.imageExtent = {PROBE_SIDE, PROBE_SIDE, 1};
      d.v10.vkCmdCopyImageToBuffer(cb, images[i].image, VK_IMAGE_LAYOUT_GENERAL, read_back.buffer,
                                   1, &copy);
    }
    batches.request_barrier();
    batches.emit_barrier();
    ASSERT_TRUE(batches.submit_batch());
    // The read-back buffer has its final contents only once the batch has finished, so the wait
    // must come before the invalidate and before any read.
    ASSERT_TRUE(batches.wait_for_batch());
    if (read_back.non_coherent) {
      auto range = device::vk_struct<VkMappedMemoryRange>(VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
      range.memory = read_back.memory;
      range.size = VK_WHOLE_SIZE;
      ASSERT_EQ(d.v10.vkInvalidateMappedMemoryRanges(d.device, 1, &range), VK_SUCCESS);
    }
  }

  // Indexes the buffer as attachment, row, column, component. Attachment 1, pixel (2, 3),
  // component 1 is float ((8 + 3) * 8 + 2) * 4 + 1 = 361, at byte 1444. There is no range check,
  // so arguments must stay within the probe's constants.
  [[nodiscard]] float read(std::uint32_t attachment, std::uint32_t x, std::uint32_t y,
                           std::uint32_t component) const {
    float value = 0;
    const std::size_t at =
        ((std::size_t{attachment} * PROBE_SIDE + y) * PROBE_SIDE + x) * 4 + component;
    std::memcpy(&value, read_back.mapped + at * 4, 4);
    return value;
  }

  // Declared before the renderer, so that it would also outlive it under plain member destruction.
  std::shared_ptr<gpu::VulkanContext> context;
  std::unique_ptr<VulkanRenderer> renderer;
  // This and the pipeline stay null until make_pipeline succeeds in making them, and TearDown
  // relies on that to skip what was not made.
  VkShaderModule probe = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  std::array<GpuImage, PROBE_ATTACHMENTS> images{};
  GpuBuffer read_back;
};

TEST_F(PlacedVertices, EachAttributeReachesItsLocation) {
  make_pipeline();
  ASSERT_NE(pipeline, VK_NULL_HANDLE);
  draw();
  // Per attachment: the host vertex's float each component shows, or none (zero).
  struct Shown {
    std::array<int, 4> floats;
    bool perspective;
  };
  // The rows are the probe's attachments and the entries are indices into the host vertex. Float
  // 14 is compared without perspective and has an attachment to itself, so the neighbouring
  // components 12, 13 and 15 close up in attachment 2.
  const std::array<Shown, PROBE_ATTACHMENTS> shown = {{
      {{4, 5, 6, 7}, true},
      {{8, 9, 10, 11}, true},
      {{12, 13, 15, -1}, true},   // the third texture coordinate and texture 0's w
      {{14, -1, -1, -1}, false},  // the window depth, already divided
      {{16, 17, 18, 19}, true},
      {{20, 21, 22, -1}, true},
  }};
  // The first weight equals (7 - x - y) / 8, so pixels with x + y = 7 sit on the diagonal edge and
  // are left out along with those beyond it. That leaves 28 pixels per attachment, with four
  // components checked in each.
  for (std::uint32_t a = 0; a < PROBE_ATTACHMENTS; ++a) {
    for (std::uint32_t y = 0; y < PROBE_SIDE; ++y) {
      for (std::uint32_t x = 0; x < PROBE_SIDE; ++x) {
        // Pixels whose centre lies inside the triangle, off its edges.
        if (probe_weights(x, y)[0] <= 0) continue;
        for (std::uint32_t c = 0; c < 4; ++c) {
          const int index = shown[a].floats[c];
          const double expected =
              index < 0
                  ? 0.0
                  : probe_interpolated(x, y, static_cast<std::size_t>(index), shown[a].perspective);
          // The expectation is computed in double while the images hold 32-bit floats, so a small
          // tolerance is needed.
          EXPECT_NEAR(read(a, x, y, c), expected, 1e-3)
              << "attachment " << a << " pixel " << x << "," << y << " component " << c;
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmor::vulkan::renderer
