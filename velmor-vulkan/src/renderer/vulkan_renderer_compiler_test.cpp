// The renderer's compiler threads on lavapipe under the validation layer: the stand-ins built
// ahead, nothing queued while waiting for shaders, and a renderer dropped mid-build.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/fixtures/scoped_env.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-base/src/thread_name.hpp"
#include "velmor-vulkan/src/device/create_device.hpp"
#include "velmor-vulkan/src/device/vulkan_context.hpp"
#include "velmor-vulkan/src/renderer/stand_in_warm_up.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"
#include "velmor-vulkan/testing/renderer/compiler_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

using velmor::testing::ScopedEnv;

// The device's pipeline calls, watched: what was made and destroyed, and what the compiler
// threads built.
struct WatchedPipelineCalls {
  // Guards made, destroyed and keys_built_on_threads, which the compiler threads and the test's
  // thread both touch.
  std::mutex mutex;
  // The device's real functions, which the wrappers call on to. They are read without the lock, so
  // they must be set before a renderer starts its threads.
  PFN_vkCreateGraphicsPipelines create = nullptr;
  PFN_vkDestroyPipeline destroy = nullptr;
  // A driver may give a destroyed pipeline's handle to a new one, so the same value can stand here
  // more than once.
  std::vector<VkPipeline> made;
  std::vector<VkPipeline> destroyed;
  int keys_built_on_threads = 0;  // whole pipelines and links, not library parts
  // Builds now under way on compiler threads; atomic so that a test can poll it without the lock.
  std::atomic<int> building{0};
  std::atomic<int> delay_ms{0};
};
// A global because a Vulkan function pointer carries no user data. The tests share it, which is
// why SetUp clears it.
WatchedPipelineCalls watched_pipeline_calls;

bool makes_a_library_part(const VkGraphicsPipelineCreateInfo& info) {
  for (const auto* next = static_cast<const VkBaseInStructure*>(info.pNext); next != nullptr;
       next = next->pNext) {
    if (next->sType == VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_LIBRARY_CREATE_INFO_EXT) return true;
  }
  return false;
}

// Passes the call on and notes the pipelines that came of it. The thread's name tells a compiler
// thread from the drawing one, so the counts depend on those threads bearing COMPILER_THREAD_NAME.
VKAPI_ATTR VkResult VKAPI_CALL
watched_create_graphics_pipelines(VkDevice device, VkPipelineCache cache, std::uint32_t count,
                                  const VkGraphicsPipelineCreateInfo* infos,
                                  const VkAllocationCallbacks* allocator, VkPipeline* out) {
  WatchedPipelineCalls& w = watched_pipeline_calls;
  const bool on_thread = base::thread_name() == COMPILER_THREAD_NAME;
  if (on_thread) {
    // Raised before the sleep, so a test that sees it above 0 has caught a build that still has
    // the delay or the driver's call to go through, or is just ending.
    ++w.building;
    std::this_thread::sleep_for(std::chrono::milliseconds(w.delay_ms.load()));
  }
  const VkResult r = w.create(device, cache, count, infos, allocator, out);
  {
    std::lock_guard lock(w.mutex);
    for (std::uint32_t i = 0; i < count; ++i) {
      // A failed call is not counted, and neither is an entry that came back null.
      if (r != VK_SUCCESS || out[i] == VK_NULL_HANDLE) continue;
      w.made.push_back(out[i]);
      if (on_thread && !makes_a_library_part(infos[i])) ++w.keys_built_on_threads;
    }
  }
  // Lowered after the lists are written: once this reads 0, the finished builds are in them.
  if (on_thread) --w.building;
  return r;
}

VKAPI_ATTR void VKAPI_CALL watched_destroy_pipeline(VkDevice device, VkPipeline pipeline,
                                                    const VkAllocationCallbacks* allocator) {
  WatchedPipelineCalls& w = watched_pipeline_calls;
  {
    std::lock_guard lock(w.mutex);
    // Destroying a null handle is allowed in Vulkan and does nothing; it is left out since made
    // holds no nulls.
    if (pipeline != VK_NULL_HANDLE) w.destroyed.push_back(pipeline);
  }
  w.destroy(device, pipeline, allocator);
}

// Puts the wrappers into the context's function table before a renderer is made from it, so its
// threads find them there from the start.
class RendererCompiler : public velmor::testing::vulkan::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    auto made = device::pick_gpu();
    ASSERT_TRUE(made) << made.error();
    context = *made;
    WatchedPipelineCalls& w = watched_pipeline_calls;
    w.made.clear();
    w.destroyed.clear();
    w.keys_built_on_threads = 0;
    w.delay_ms = 0;
    // The real functions are saved before the table is changed; the other way round the wrappers
    // would call themselves.
    w.create = context->v10.vkCreateGraphicsPipelines;
    w.destroy = context->v10.vkDestroyPipeline;
    context->v10.vkCreateGraphicsPipelines = &watched_create_graphics_pipelines;
    context->v10.vkDestroyPipeline = &watched_destroy_pipeline;
  }
  void TearDown() override { context.reset(); }

  // EXPECT and a null return, because a gtest ASSERT cannot be used in a function that returns a
  // value; callers test for null.
  std::unique_ptr<VulkanRenderer> make() {
    auto made = VulkanRenderer::create(context, false, std::nullopt);
    EXPECT_TRUE(made) << made.error();
    return made ? std::move(*made) : nullptr;
  }

  static int keys_built_on_threads() {
    std::lock_guard lock(watched_pipeline_calls.mutex);
    return watched_pipeline_calls.keys_built_on_threads;
  }

  // Every pipeline made was destroyed, once.
  static void expect_all_destroyed() {
    // To be called once the renderer is gone. Sorting drops the order but keeps the count, so a
    // handle made once and destroyed twice fails, while one made twice and destroyed twice passes.
    WatchedPipelineCalls& w = watched_pipeline_calls;
    std::lock_guard lock(w.mutex);
    std::vector<VkPipeline> made = w.made;
    std::vector<VkPipeline> destroyed = w.destroyed;
    std::sort(made.begin(), made.end());
    std::sort(destroyed.begin(), destroyed.end());
    EXPECT_EQ(made, destroyed);
  }

  std::shared_ptr<gpu::VulkanContext> context;
};

TEST_F(RendererCompiler, WarmUpBuildsEachStandInOnce) {
  struct Case {
    const char* cpu_shaders;
    std::size_t keys;
  };
  // VELMOR_CPU_SHADERS set to 1 halves the list, from 32 keys to 16; the key list is asked for
  // with true in the first case and false in the second.
  for (const Case c : {Case{nullptr, 32}, Case{"1", 16}}) {
    const ScopedEnv cpu("VELMOR_CPU_SHADERS", c.cpu_shaders);
    const ScopedEnv wait("VELMOR_WAIT_FOR_SHADERS", nullptr);
    // SetUp runs once for both cases, so the count starts over here. The made and destroyed lists
    // run on and still have to match after each case.
    watched_pipeline_calls.keys_built_on_threads = 0;
    auto r = make();
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->traits().dynamic_blend);
    // Still the full number even if threads have finished some, as a job counts until its result
    // is drained on this thread.
    EXPECT_EQ(r->pipelines().jobs_outstanding(), c.keys);
    ASSERT_TRUE(test::eventually([&] {
      r->drain_compile_results();
      return r->pipelines().jobs_outstanding() == 0;
    }));
    EXPECT_EQ(static_cast<std::size_t>(keys_built_on_threads()), c.keys);
    const auto keys = stand_in_warm_up_keys(c.cpu_shaders == nullptr);
    for (const PipelineKey& k : keys) EXPECT_TRUE(r->pipelines().pipelines().contains(k));
    EXPECT_EQ(r->pipelines().pipelines().size(), c.keys);
    EXPECT_TRUE(r->pipelines().asked().empty());
    r.reset();
    expect_all_destroyed();
  }
}

TEST_F(RendererCompiler, WaitingForShadersQueuesNothingAndBuildsOnTheDraw) {
  const ScopedEnv wait("VELMOR_WAIT_FOR_SHADERS", "1");
  auto r = make();
  ASSERT_NE(r, nullptr);
  // The threads are there even when draws wait for shaders; it is the warm-up that is left out.
  ASSERT_TRUE(r->pipelines().compiler()->has_threads());
  EXPECT_EQ(r->pipelines().jobs_outstanding(), 0u);
  {
    const auto& queue = r->pipelines().compiler()->queue();
    // The compiler threads take their work from this queue, so it is looked at under its own lock.
    std::lock_guard lock(queue->mutex);
    EXPECT_TRUE(queue->warm_up.empty());
    EXPECT_TRUE(queue->pipeline_requests.empty());
  }
  PipelineKey k = stand_in_warm_up_keys(false).front();
  k.fragment[WORD_STAND_IN] = 0;
  auto drawn = r->pipeline_for(k, false);
  ASSERT_TRUE(drawn) << drawn.error();
  EXPECT_EQ(r->pipelines().pipelines().at(k), *drawn);
  EXPECT_EQ(r->pipelines().jobs_outstanding(), 0u);
  EXPECT_EQ(keys_built_on_threads(), 0);
  r.reset();
  expect_all_destroyed();
}

// Each thread ends the build it is in; the pipelines sent but never taken are destroyed.
TEST_F(RendererCompiler, DroppedWhileThreadsBuild) {
  const ScopedEnv wait("VELMOR_WAIT_FOR_SHADERS", nullptr);
  // Long enough that the threads cannot get through all 32 keys before the renderer is dropped.
  watched_pipeline_calls.delay_ms = 20;
  auto r = make();
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(test::eventually([] { return watched_pipeline_calls.building.load() > 0; }));
  r.reset();
  // Dropping the renderer must wait for its threads; a build still running here would use a device
  // about to go.
  EXPECT_EQ(watched_pipeline_calls.building.load(), 0);
  EXPECT_GT(keys_built_on_threads(), 0);
  EXPECT_LT(keys_built_on_threads(), 32);
  expect_all_destroyed();
}

}  // namespace
}  // namespace velmor::vulkan::renderer
