// The Vulkan renderer made on lavapipe under the validation layer: through the Gpu, on its own
// device and on a shared one, over properties and format features made up in the context, and
// with each step of its making failed through the function table.
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-vulkan/src/device/create_device.hpp"
#include "velmor-vulkan/src/device/device_query.hpp"
#include "velmor-vulkan/src/device/vulkan_context.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer_factory.hpp"

namespace velmor::vulkan::renderer {
namespace {

using velmor::testing::ScopedEnv;
using velmor::testing::vulkan::take_validation_errors;

constexpr std::uint64_t RENDERER_GIB = 0x40000000;
constexpr const char* RENDERER_LOG_TARGET = "velmor_gpu::raster::hardware";

// Format features as a made-up driver answers them: the real ones with some bits taken away.
struct RendererFormatEdits {
  // The function that was in the table before the edit; the edited one calls it for the true
  // answer.
  PFN_vkGetPhysicalDeviceFormatProperties real = nullptr;
  std::vector<std::pair<VkFormat, VkFormatFeatureFlags>> removed;
};
// Global because a Vulkan entry point gets no pointer to data of the caller's own.
RendererFormatEdits renderer_format_edits;

// Asks the driver first, then clears the listed bits for the matching format. Only the features of
// optimally tiled images change; linear and buffer features pass through.
VKAPI_ATTR void VKAPI_CALL renderer_edited_format_properties(VkPhysicalDevice gpu, VkFormat format,
                                                             VkFormatProperties* out) {
  renderer_format_edits.real(gpu, format, out);
  for (const auto& [f, bits] : renderer_format_edits.removed) {
    if (f == format) out->optimalTilingFeatures &= ~bits;
  }
}

constexpr VkFormatFeatureFlags DEPTH_ATTACHMENT = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;

class VulkanRendererTest : public velmor::testing::vulkan::VulkanTest {
 protected:
  // The lines logged while the GPU is picked are taken and thrown away at the end, so a test sees
  // only what its own renderers log.
  void SetUp() override {
    VulkanTest::SetUp();
    velmor::testing::keep_log_lines(RENDERER_LOG_TARGET);
    log::set_filter("info");
    auto made = device::pick_gpu();
    ASSERT_TRUE(made) << made.error();
    context = *made;
    (void)velmor::testing::take_log_lines(RENDERER_LOG_TARGET);
  }
  void TearDown() override {
    // The context goes first, while its table may still point at the edited function. Clearing the
    // edits before that would leave the function with a null real to call.
    context.reset();
    renderer_format_edits = {};
  }

  // The context's format answers with the bits taken away.
  void remove_format_features(std::vector<std::pair<VkFormat, VkFormatFeatureFlags>> removed) {
    auto& entry = context->instance.v10.vkGetPhysicalDeviceFormatProperties;
    // Saved only the first time. On a second call the entry is already the edited function, and
    // saving that would make it call itself without end.
    if (entry != &renderer_edited_format_properties) renderer_format_edits.real = entry;
    renderer_format_edits.removed = std::move(removed);
    entry = &renderer_edited_format_properties;
  }

  // An ASSERT can't be used in a function that returns a value, so a failure is noted here and
  // null returned; callers assert on the pointer.
  std::unique_ptr<VulkanRenderer> make(bool shared = false) {
    auto made = VulkanRenderer::create(context, shared, std::nullopt);
    EXPECT_TRUE(made) << made.error();
    return made ? std::move(*made) : nullptr;
  }

  std::shared_ptr<gpu::VulkanContext> context;
};

using RendererThroughGpu = velmor::testing::vulkan::VulkanTest;

// The status texts of Gpu::create_renderer, on a device of the renderer's own.
TEST_F(RendererThroughGpu, StatusTexts) {
  struct Case {
    const char* cpu_shaders;  // null: unset
    std::string_view ending;
  };
  for (const auto& c :
       {Case{nullptr, ") at 1x"}, Case{"", ") at 1x, vertices shaded on the CPU,"}}) {
    SCOPED_TRACE(c.ending);
    const ScopedEnv cpu("VELMOR_CPU_SHADERS", c.cpu_shaders);
    // Unset for the test, so that a value from the outer environment can't change where vertices
    // are shaded.
    const ScopedEnv gpu_switch("VELMOR_GPU_SHADERS", nullptr);
    gpu::Gpu gpu;
    VulkanRendererFactory factory;
    const auto status = gpu.create_renderer(1, nullptr, std::nullopt, factory);
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->starts_with("llvmpipe (")) << *status;
    EXPECT_TRUE(status->ends_with(c.ending)) << *status;
    ASSERT_NE(gpu.renderer, nullptr);
    EXPECT_FALSE(gpu.renderer->presents_straight());
  }
}

// On the presenter's device: shown straight; a second renderer is made there before the first
// goes, and the device outlives both.
TEST_F(RendererThroughGpu, OnASharedDevice) {
  const ScopedEnv cpu("VELMOR_CPU_SHADERS", nullptr);
  auto entry = device::load_vulkan();
  ASSERT_TRUE(entry) << entry.error();
  auto own = device::pick_gpu(*entry);
  ASSERT_TRUE(own) << own.error();
  // A device made by the presenter's way in, on the same GPU and family.
  auto shared = device::create_device(*entry, (*own)->instance, (*own)->physical_device,
                                      (*own)->queue_family, {});
  ASSERT_TRUE(shared) << shared.error();
  // Both contexts now name one instance: only the second one destroys it.
  (*own)->instance.handle = VK_NULL_HANDLE;
  own->reset();

  gpu::Gpu gpu;
  VulkanRendererFactory factory;
  const auto first = gpu.create_renderer(2, *shared, std::nullopt, factory);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->ends_with(") at 2x, shown straight from the GPU,")) << *first;
  const gpu::HardwareRenderer* old = gpu.renderer.get();
  // One reference is held by this test and one by the renderer.
  EXPECT_EQ(shared->use_count(), 2);
  const auto second = gpu.create_renderer(3, *shared, std::nullopt, factory);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->ends_with(") at 3x, shown straight from the GPU,")) << *second;
  // The first renderer is still alive while the second is made, so the two can't have the same
  // address. The count of 2 below then shows that the first has released the device.
  EXPECT_NE(gpu.renderer.get(), old);
  EXPECT_EQ(shared->use_count(), 2);
  gpu.renderer.reset();
  EXPECT_EQ(shared->use_count(), 1);
  // The last reference: this destroys the device and the instance, so anything either renderer
  // left behind is reported before the messages are taken.
  shared->reset();
  EXPECT_EQ(take_validation_errors(), std::vector<std::string>{});
}

// What a new renderer holds: one batch recording with the blank image's barrier in it, three
// idle, the fixed objects, and the seam's answers.
TEST_F(VulkanRendererTest, MadeOnLavapipe) {
  // With the switch unset the renderer shades vertices on the GPU here, which the checks on
  // shades_vertices_on_gpu() and translates_shaders() rely on.
  const ScopedEnv cpu("VELMOR_CPU_SHADERS", nullptr);
  auto r = make();
  ASSERT_NE(r, nullptr);
  const RendererTraits& t = r->traits();
  EXPECT_EQ(t.device_name, std::string(context->properties.deviceName));
  EXPECT_TRUE(r->shades_vertices_on_gpu());
  EXPECT_TRUE(r->translates_shaders());
  EXPECT_FALSE(r->presents_straight());
  EXPECT_EQ(r->max_image_side(), context->properties.limits.maxImageDimension2D);
  EXPECT_EQ(r->can_blit_rgba8(), t.color_blits);
  EXPECT_TRUE(t.dynamic_blend);
  EXPECT_TRUE(r->dynamic_blend_functions().has_value());
  EXPECT_NE(r->dynamic_blend_functions()->set_blend_equation, nullptr);
  EXPECT_TRUE(r->dynamic_logic_op_functions().has_value());
  EXPECT_NE(r->push_descriptors().push, nullptr);
  EXPECT_NE(t.depth_format, VK_FORMAT_UNDEFINED);
  EXPECT_GE(t.uniform_align, 16U);
  EXPECT_EQ(r->scale(), 1U);
  EXPECT_EQ(r->cache_path(), nullptr);
  EXPECT_FALSE(r->cache_dirty());

  EXPECT_TRUE(r->batches().recording());
  EXPECT_EQ(r->batches().idle(), 3U);
  EXPECT_EQ(r->batches().in_flight(), 0U);
  // The serial belongs to the batch still open. It is 0 until the first submit and 1 after it, as
  // checked at the end.
  EXPECT_EQ(r->batches().batch_serial(), 0U);
  EXPECT_NE(r->batches().upload().mapped, nullptr);
  EXPECT_NE(r->blank_image().view, VK_NULL_HANDLE);
  EXPECT_NE(r->default_sampler(), VK_NULL_HANDLE);
  for (VkShaderModule m : {r->modules().vertex, r->modules().fragment, r->modules().fragment_depth,
                           r->modules().generic_vertex}) {
    EXPECT_NE(m, VK_NULL_HANDLE);
  }
  // The begun batch goes through with the image's barrier.
  ASSERT_TRUE(r->submit_batch());
  ASSERT_TRUE(r->wait_for_batch());
  EXPECT_EQ(r->batches().batch_serial(), 1U);
}

// Every binding of the set takes a pushed descriptor of its kind and stage: the layout is a
// push-descriptor layout as the draws use it.
TEST_F(VulkanRendererTest, EveryBindingTakesAPushedDescriptor) {
  auto r = make();
  ASSERT_NE(r, nullptr);
  const GpuBuffer& upload = r->batches().upload();
  // The renderer's own sampler, blank image and upload buffer serve for every binding, so the test
  // makes no Vulkan objects.
  const VkDescriptorImageInfo image{r->default_sampler(), r->blank_image().view,
                                    VK_IMAGE_LAYOUT_GENERAL};
  // Offset 0 meets any alignment a device may ask of uniform or storage buffers.
  const VkDescriptorBufferInfo buffer{upload.buffer, 0, 256};
  std::array<VkWriteDescriptorSet, 9> writes{};
  for (std::uint32_t b = 0; b < writes.size(); ++b) {
    auto& w = writes[b];
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstBinding = b;
    w.descriptorCount = 1;
    // Bindings 0 to 2 take images with samplers, 3 and 8 uniform buffers, and 4 to 7 storage
    // buffers. A wrong kind shows up as a validation message.
    if (b < 3) {
      w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      w.pImageInfo = &image;
    } else {
      w.descriptorType =
          b == 3 || b == 8 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      w.pBufferInfo = &buffer;
    }
  }
  // Pushed into the command buffer of the batch already open, so no descriptor pool or set is
  // needed.
  r->push_descriptors().push(r->batches().command_buffer(), VK_PIPELINE_BIND_POINT_GRAPHICS,
                             r->pipeline_layout(), 0, static_cast<std::uint32_t>(writes.size()),
                             writes.data());
  ASSERT_TRUE(r->submit_batch());
  ASSERT_TRUE(r->wait_for_batch());
  EXPECT_EQ(take_validation_errors(), std::vector<std::string>{});
}

// Properties made up in the context: where vertices are shaded, the picture budgets and the
// upload alignment follow them.
TEST_F(VulkanRendererTest, MadeUpProperties) {
  struct Case {
    const char* name;
    VkPhysicalDeviceType type;
    const char* cpu_switch;
    const char* gpu_switch;
    bool gpu_shaders;
    std::uint64_t picture_bytes;
  };
  // An integrated GPU shades on the CPU unless the GPU switch is set, and even an empty value sets
  // it. With both switches set the CPU one wins, also on a discrete GPU.
  const std::vector<Case> cases = {
      {"discrete", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, nullptr, nullptr, true, 4 * RENDERER_GIB},
      {"integrated", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, nullptr, nullptr, false,
       2 * RENDERER_GIB},
      {"integrated, GPU switch", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, nullptr, "", true,
       2 * RENDERER_GIB},
      {"both switches", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "", "1", false, 4 * RENDERER_GIB},
  };
  // Copies to go back to after each case: all the renderers made here share the one context, and
  // the edits would otherwise carry over.
  const VkPhysicalDeviceProperties real = context->properties;
  const VkPhysicalDeviceMemoryProperties real_memory = context->memory_properties;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv cpu("VELMOR_CPU_SHADERS", c.cpu_switch);
    const ScopedEnv gpu_switch("VELMOR_GPU_SHADERS", c.gpu_switch);
    context->properties.deviceType = c.type;
    // The uniform alignment of 256 is taken over as it is, while the storage alignment of 1 is
    // raised to 16.
    context->properties.limits.minUniformBufferOffsetAlignment = 256;
    context->properties.limits.minStorageBufferOffsetAlignment = 1;
    // Of the 4,096 allocations allowed, the picture budget is expected to take 2,048 entries.
    context->properties.limits.maxMemoryAllocationCount = 4096;
    // With 16 GiB of device-local memory, the picture budget is 4 GiB on a discrete GPU and 2 GiB
    // on an integrated one.
    context->memory_properties.memoryHeaps[0].size = 16 * RENDERER_GIB;
    context->memory_properties.memoryHeaps[0].flags |= VK_MEMORY_HEAP_DEVICE_LOCAL_BIT;
    auto r = make();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->shades_vertices_on_gpu(), c.gpu_shaders);
    EXPECT_EQ(r->traits().picture_budget.bytes, c.picture_bytes);
    EXPECT_EQ(r->traits().picture_budget.entries, 2048U);
    EXPECT_EQ(r->traits().uniform_align, 256U);
    EXPECT_EQ(r->traits().storage_align, 16U);
    context->properties = real;
    context->memory_properties = real_memory;
  }
}

TEST_F(VulkanRendererTest, ScaleRequests) {
  struct Case {
    std::uint32_t max_image_size;
    std::vector<std::uint32_t> requests;
    std::vector<std::uint32_t> scales;
  };
  // A request of 0 becomes 1, and one too high is lowered to the largest scale the image side
  // allows: 20 becomes 16 at 16,384, 8 at 8,192 and 1 at 2,047. These limits agree with the side
  // divided by 1,024, rounded down.
  const std::vector<Case> cases = {
      {16384, {0, 20, 20, 16, 2}, {1, 16, 16, 16, 2}},
      {8192, {20, 4}, {8, 4}},
      {2047, {20, 0}, {1, 1}},
  };
  const VkPhysicalDeviceProperties real = context->properties;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_image_size);
    context->properties.limits.maxImageDimension2D = c.max_image_size;
    auto r = make();
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->can_blit_rgba8());
    // The requests go to the same renderer one after another, so each starts from the scale the
    // last one left. The repeated 20 checks a request that changes nothing.
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      EXPECT_EQ(r->reset_surfaces(c.requests[i]), c.scales[i]) << c.requests[i];
      EXPECT_EQ(r->scale(), c.scales[i]);
    }
    context->properties = real;
  }
  // Without RGBA8 blits the scale never changes.
  remove_format_features({{VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_FEATURE_BLIT_DST_BIT}});
  auto r = make();
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(r->can_blit_rgba8());
  EXPECT_EQ(r->reset_surfaces(4), 1U);
}

TEST_F(VulkanRendererTest, DepthFormats) {
  const auto d24s8 = static_cast<VkFormat>(device::FORMAT_D24S8);
  const auto d32s8 = static_cast<VkFormat>(device::FORMAT_D32S8);
  // Unset, so that the choice of format in each case follows from the format features alone.
  const ScopedEnv float_depth("VELMOR_FLOAT_DEPTH", nullptr);
  {
    SCOPED_TRACE("neither");
    // With neither format usable as a depth attachment, making the renderer must fail with the
    // fixed error and not fall back on another format.
    remove_format_features({{d24s8, DEPTH_ATTACHMENT}, {d32s8, DEPTH_ATTACHMENT}});
    const auto made = VulkanRenderer::create(context, false, std::nullopt);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), NO_DEPTH_FORMAT);
  }
  const std::string floats =
      "depth buffers are drawn in 32-bit floats standing for the console's 24 bits";
  const std::string no_blits =
      "the GPU can't blit depth buffers, they are scaled on the CPU on their way to and from "
      "memory";
  struct Case {
    const char* name;
    std::vector<std::pair<VkFormat, VkFormatFeatureFlags>> removed;
    const char* depth_blits;  // the switch; null: unset
    VkFormat format;
    bool blits;
    std::vector<std::string> lines;
  };
  // D24S8 is chosen whenever it can be an attachment, and D32S8 takes its place with a log line.
  // Missing one blit feature has the same result as switching depth blits off: the format stays
  // and the scaling on the CPU is logged.
  const std::vector<Case> cases = {
      {"D24S8", {}, nullptr, d24s8, true, {}},
      {"D32S8 alone", {{d24s8, DEPTH_ATTACHMENT}}, nullptr, d32s8, true, {floats}},
      {"without blits",
       {{d24s8, VK_FORMAT_FEATURE_BLIT_SRC_BIT}},
       nullptr,
       d24s8,
       false,
       {no_blits}},
      {"blits switched off", {}, "0", d24s8, false, {no_blits}},
      {"blits switched on", {}, "1", d24s8, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv blits("VELMOR_DEPTH_BLITS", c.depth_blits);
    // This also undoes the edits of the case before, and of the block above that took both formats
    // away.
    remove_format_features(c.removed);
    (void)velmor::testing::take_log_lines(RENDERER_LOG_TARGET);
    auto r = make();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->traits().depth_format, c.format);
    EXPECT_EQ(r->traits().depth_blits, c.blits);
    // The pipeline cache's timing line comes with every renderer.
    auto lines = velmor::testing::take_log_lines(RENDERER_LOG_TARGET);
    // That line is dropped before the comparison because its text holds a measured time and can't
    // be matched exactly.
    std::erase_if(lines, [](const std::string& l) { return l.starts_with("pipelines: "); });
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
}  // namespace velmor::vulkan::renderer
