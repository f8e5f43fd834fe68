// Pipelines of the draws made by lavapipe under the validation layer: linked from library
// parts, asked of the parts before and after they exist, and made whole with static blending.
// Lavapipe compiles each pipeline with LLVM: one renderer for the suite and few keys.
#include "velmor-vulkan/src/renderer/pipeline_creation.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "testing/fixtures/scoped_env.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-vulkan/src/device/create_device.hpp"
#include "velmor-vulkan/src/device/vulkan_context.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {
namespace {

class PipelinesOnLavapipe : public velmor::testing::vulkan::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    if (renderer) return;
    auto made = device::pick_gpu();
    ASSERT_TRUE(made) << made.error();
    // Requests built on the draw and no stand-ins built ahead: the parts are these tests' own.
    const velmor::testing::ScopedEnv wait("VELMOR_WAIT_FOR_SHADERS", "1");
    auto r = VulkanRenderer::create(*made, false, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    renderer = std::move(*r);
  }
  static void TearDownTestSuite() { renderer.reset(); }

  static PipelineKey lavapipe_key() {
    PipelineKey k;
    k.write_mask = 15;
    k.depth = true;
    k.fragment[0] = 0x00F000F0;
    return k;
  }

  static std::unique_ptr<VulkanRenderer> renderer;
};
std::unique_ptr<VulkanRenderer> PipelinesOnLavapipe::renderer;

TEST_F(PipelinesOnLavapipe, ADrawsPipelineIsLinkedFromParts) {
  ASSERT_TRUE(renderer->traits().pipeline_libraries) << "lavapipe offers pipeline libraries";
  DrawPipelines& p = renderer->pipelines();
  const CreationHandles& h = p.setup().handles;
  const PipelineKey k = lavapipe_key();
  auto asked = create_pipeline(h.device, renderer->modules().vertex, h.fragment_module, k,
                               FAIL_ON_COMPILE, h.library_cache.get());
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error(), PART_NOT_MADE);
  EXPECT_TRUE(h.library_cache->made.empty());

  auto drawn = renderer->pipeline_for(k, false);
  ASSERT_TRUE(drawn) << drawn.error();
  EXPECT_NE(*drawn, VK_NULL_HANDLE);
  EXPECT_TRUE(p.asked().contains(k));
  EXPECT_EQ(h.library_cache->made.size(), 4u);
  EXPECT_TRUE(p.stand_ins().empty());

  // With blending dynamic another mask needs no new part: the cache links it at once.
  ASSERT_TRUE(renderer->traits().dynamic_blend);
  PipelineKey other = k;
  other.write_mask = 7;
  auto linked = p.pipeline_from_driver_cache(other);
  ASSERT_TRUE(linked);
  EXPECT_NE(*linked, *drawn);
  EXPECT_EQ(h.library_cache->made.size(), 4u);
  EXPECT_TRUE(p.pipelines().contains(other));
}

TEST_F(PipelinesOnLavapipe, AWholePipelineWithStaticBlending) {
  const CreationHandles& h = renderer->pipelines().setup().handles;
  PipelineDevice device = h.device;
  device.dynamic_flags = 0;
  PipelineKey k = lavapipe_key();
  k.blend = 0x76540302;  // factors 4 to 7, equations reverse subtract and min
  k.write_mask = 0xB;
  if (renderer->traits().logic_op) k.logic_op = 11;  // xor
  auto made = create_pipeline(device, renderer->modules().vertex, h.fragment_module, k, 0, nullptr);
  ASSERT_TRUE(made) << made.error();
  device.functions.vkDestroyPipeline(device.device, *made, nullptr);
}

}  // namespace
}  // namespace velmor::vulkan::renderer
