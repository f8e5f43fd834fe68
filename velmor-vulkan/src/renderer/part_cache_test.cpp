// Pipelines linked from library parts over a made-up driver: the order of the parts, questions
// that may not compile, and two threads needing one part while it is built or its build throws.
#include "velmor-vulkan/src/renderer/part_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "velmor-vulkan/src/renderer/pipeline_creation.hpp"
#include "velmor-vulkan/testing/renderer/fake_pipeline_driver.hpp"

namespace velmor::vulkan::renderer {
namespace {

using test::fake_pipeline_driver;
using test::FakeCreate;

// Checks how create_pipeline builds and links library parts, over a fake driver that records the
// create calls and can be told to fail, wait or throw. The fixture's make runs one pipeline
// creation against a PartCache; the tests then read the recorded calls and the cache's `made` and
// `making`. The two-thread tests hold the fragment part build open with an atomic flag, so that a
// second pipeline needs the part meanwhile. The driver is shared by the fixture's tests, hence the
// reset before and after each. The last test compares part keys alone.
constexpr std::uint32_t FRAGMENT_PART = VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_SHADER_BIT_EXT;

PipelineKey part_test_key(VertexStage vertex) {
  PipelineKey k;
  k.write_mask = 15;
  k.vertex = vertex;
  k.fragment[2] = 0x33;
  return k;
}

std::size_t part_builds(const std::vector<FakeCreate>& creates, std::uint32_t library_flag) {
  return static_cast<std::size_t>(std::count_if(creates.begin(), creates.end(), [&](const auto& c) {
    return c.library_flags == library_flag;
  }));
}

class PartCacheFake : public ::testing::Test {
 protected:
  void SetUp() override { fake_pipeline_driver().reset(); }
  void TearDown() override { fake_pipeline_driver().reset(); }

  static HardwareResult<VkPipeline> make(PartCache& parts, VertexStage vertex,
                                         std::uint32_t create_flags = 0) {
    // A placed vertex source gets its own module, so the vertex parts differ between sources while
    // the other two kinds can be shared.
    const VkShaderModule module =
        vertex.kind == VertexKind::Placed ? test::FAKE_PLACED_VERTEX : test::FAKE_GENERIC_VERTEX;
    return create_pipeline(test::fake_pipeline_device(DYNAMIC_BLEND | PIPELINE_LIBRARIES), module,
                           test::FAKE_FRAGMENT, part_test_key(vertex), create_flags, &parts);
  }

  // Fragment part builds wait until `release` is set; `builders` counts those that started.
  static void hold_fragment_builds(std::atomic<bool>& release, std::atomic<int>& builders,
                                   bool throw_first) {
    auto& d = fake_pipeline_driver();
    std::lock_guard lock(d.mutex);
    // The hook keeps references to the test's atomics, so threads that run builds must be joined
    // before those go out of scope.
    d.during = [&release, &builders, throw_first](const FakeCreate& c) {
      if (c.library_flags != FRAGMENT_PART) return;
      // fetch_add gives the old count, so the first builder gets 1 and is the only one that can
      // throw, and only after its release.
      const int n = builders.fetch_add(1) + 1;
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (throw_first && n == 1) throw std::runtime_error("the build was abandoned");
    };
  }
};

TEST_F(PartCacheFake, PartsAreMadeOnceInOrderAndLinked) {
  PartCache parts;
  // A question before the parts exist builds nothing.
  auto asked = make(parts, VertexStage::placed(), FAIL_ON_COMPILE);
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error(), PART_NOT_MADE);
  EXPECT_TRUE(fake_pipeline_driver().taken().empty());

  auto made = make(parts, VertexStage::placed());
  ASSERT_TRUE(made) << made.error();
  auto creates = fake_pipeline_driver().taken();
  // Four parts and the link that joins them. taken() keeps what it returned before, so the next
  // link makes the count 6.
  ASSERT_EQ(creates.size(), 5u);
  const std::uint32_t order[] = {VK_GRAPHICS_PIPELINE_LIBRARY_VERTEX_INPUT_INTERFACE_BIT_EXT,
                                 VK_GRAPHICS_PIPELINE_LIBRARY_PRE_RASTERIZATION_SHADERS_BIT_EXT,
                                 FRAGMENT_PART,
                                 VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_OUTPUT_INTERFACE_BIT_EXT};
  std::vector<VkPipeline> libraries;
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(creates[i].library_flags, order[i]);
    EXPECT_EQ(creates[i].flags, VK_PIPELINE_CREATE_LIBRARY_BIT_KHR);
    libraries.push_back(creates[i].made);
  }
  // Only the stage parts carry shaders.
  EXPECT_EQ(creates[0].vertex, VK_NULL_HANDLE);
  EXPECT_EQ(creates[1].vertex, test::FAKE_PLACED_VERTEX);
  EXPECT_EQ(creates[1].fragment, VK_NULL_HANDLE);
  EXPECT_EQ(creates[2].fragment, test::FAKE_FRAGMENT);
  EXPECT_EQ(creates[2].vertex, VK_NULL_HANDLE);
  // The vertex stage part names no attachments; the fragment ones do.
  EXPECT_TRUE(creates[1].colors.empty());
  EXPECT_EQ(creates[2].colors, std::vector<VkFormat>{VK_FORMAT_R8G8B8A8_UNORM});
  EXPECT_EQ(creates[3].colors, std::vector<VkFormat>{VK_FORMAT_R8G8B8A8_UNORM});
  EXPECT_EQ(creates[4].linked, libraries);
  EXPECT_EQ(creates[4].flags, 0u);
  EXPECT_EQ(creates[4].made, *made);
  EXPECT_EQ(parts.made.size(), 4u);

  // Once every part exists the question links at once, without the fail-on-compile bit.
  auto linked = make(parts, VertexStage::placed(), FAIL_ON_COMPILE);
  ASSERT_TRUE(linked) << linked.error();
  creates = fake_pipeline_driver().taken();
  ASSERT_EQ(creates.size(), 6u);
  EXPECT_EQ(creates[5].linked, libraries);
  EXPECT_EQ(creates[5].flags, 0u);

  // Another vertex source shares the fragment stage and blending parts.
  ASSERT_TRUE(make(parts, VertexStage::interpreted()));
  creates = fake_pipeline_driver().taken();
  EXPECT_EQ(part_builds(creates, FRAGMENT_PART), 1u);
  // The interpreted source adds its own vertex input and vertex stage to the four parts already
  // there: 4 + 2 = 6.
  EXPECT_EQ(parts.made.size(), 6u);
}

TEST_F(PartCacheFake, AFailedPartIsNotKeptAndIsTriedAgain) {
  PartCache parts;
  {
    auto& d = fake_pipeline_driver();
    std::lock_guard lock(d.mutex);
    d.answer = [](const FakeCreate& c) {
      return c.library_flags == FRAGMENT_PART ? VK_ERROR_OUT_OF_HOST_MEMORY : VK_SUCCESS;
    };
  }
  auto failed = make(parts, VertexStage::placed());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not create a pipeline, ERROR_OUT_OF_HOST_MEMORY");
  // Vertex input and vertex stage were made before the fragment stage failed, and blending was not
  // added. `making` must be empty too, or a later request for the part would wait for a build that
  // no longer runs.
  EXPECT_EQ(parts.made.size(), 2u);
  EXPECT_TRUE(parts.making.empty());
  {
    auto& d = fake_pipeline_driver();
    std::lock_guard lock(d.mutex);
    d.answer = [](const FakeCreate& c) {
      // Parts link nothing, so they succeed now and only the final link fails. The two missing
      // parts join the two kept, and all 4 outlast the failed link.
      return c.linked.empty() ? VK_SUCCESS : VK_ERROR_INITIALIZATION_FAILED;
    };
  }
  auto link = make(parts, VertexStage::placed());
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), "could not link a pipeline, ERROR_INITIALIZATION_FAILED");
  EXPECT_EQ(parts.made.size(), 4u);
}

TEST_F(PartCacheFake, TwoThreadsNeedingOneFragmentPartBuildItOnce) {
  PartCache parts;
  std::atomic<bool> release{false};
  std::atomic<int> builders{0};
  hold_fragment_builds(release, builders, false);
  HardwareResult<VkPipeline> first = VK_NULL_HANDLE;
  HardwareResult<VkPipeline> second = VK_NULL_HANDLE;
  std::thread a([&] { first = make(parts, VertexStage::placed()); });
  while (builders.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Started only once the first thread is inside the fragment build, so the second can't become
  // its builder. If it comes late it finds the part made, and the counts below still hold.
  std::thread b([&] { second = make(parts, VertexStage::interpreted()); });
  // Time for the second thread to come to the part being built and wait for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  release = true;
  // Both joins come before the first ASSERT: a failing one returns from the test, and destroying a
  // thread that is still joinable ends the process.
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*first, *second);
  EXPECT_EQ(builders.load(), 1);
  const auto creates = fake_pipeline_driver().taken();
  EXPECT_EQ(part_builds(creates, FRAGMENT_PART), 1u);
  // Two vertex input and two vertex stage parts, and one each of the two shared kinds.
  EXPECT_EQ(parts.made.size(), 6u);
  EXPECT_TRUE(parts.making.empty());
}

TEST_F(PartCacheFake, AThrowingBuildWakesItsWaiters) {
  PartCache parts;
  std::atomic<bool> release{false};
  std::atomic<int> builders{0};
  hold_fragment_builds(release, builders, true);
  bool threw = false;
  HardwareResult<VkPipeline> second = VK_NULL_HANDLE;
  std::thread a([&] {
    // An exception leaving a thread's function would end the process, so it is caught here; the
    // plain bool is read only after the join.
    try {
      (void)make(parts, VertexStage::placed());
    } catch (const std::runtime_error&) {
      threw = true;
    }
  });
  while (builders.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread b([&] { second = make(parts, VertexStage::interpreted()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  release = true;
  a.join();
  b.join();
  EXPECT_TRUE(threw);
  // The waiter found the part unmade and built it itself.
  ASSERT_TRUE(second) << second.error();
  // One build that threw and one that succeeded. The abandoned part must also have left `making`,
  // or the second thread would have waited for good.
  EXPECT_EQ(builders.load(), 2);
  EXPECT_TRUE(parts.making.empty());
  // The fragment stage key ignores the vertex module, so 0 serves here.
  EXPECT_EQ(parts.made.count(part_key(PartKind::FragmentStage, part_test_key(VertexStage::placed()),
                                      0, module_handle(test::FAKE_FRAGMENT), DYNAMIC_BLEND)),
            1u);
}

TEST(PartKeys, BlendingDependsOnlyOnLogicOpAndDepthWhenBlendIsDynamic) {
  PipelineKey a = part_test_key(VertexStage::placed());
  PipelineKey b = a;
  b.blend = 0x01010000;
  b.write_mask = 3;
  // With dynamic blending both keys get mask 15 and no blend word, so the changed blend word and
  // mask 3 don't count; with no flags they do.
  EXPECT_EQ(part_key(PartKind::Blending, a, 1, 2, DYNAMIC_BLEND),
            part_key(PartKind::Blending, b, 1, 2, DYNAMIC_BLEND));
  EXPECT_NE(part_key(PartKind::Blending, a, 1, 2, 0), part_key(PartKind::Blending, b, 1, 2, 0));
  b = a;
  // The logic op has its own flag: under dynamic blending alone op 2 still makes another part, and
  // DYNAMIC_LOGIC_OP makes the keys equal.
  b.logic_op = 2;
  EXPECT_NE(part_key(PartKind::Blending, a, 1, 2, DYNAMIC_BLEND),
            part_key(PartKind::Blending, b, 1, 2, DYNAMIC_BLEND));
  EXPECT_EQ(part_key(PartKind::Blending, a, 1, 2, DYNAMIC_BLEND | DYNAMIC_LOGIC_OP),
            part_key(PartKind::Blending, b, 1, 2, DYNAMIC_BLEND | DYNAMIC_LOGIC_OP));
  b = a;
  // Neither dynamic flag covers depth, so it still splits the blending part.
  b.depth = true;
  EXPECT_NE(part_key(PartKind::Blending, a, 1, 2, DYNAMIC_BLEND),
            part_key(PartKind::Blending, b, 1, 2, DYNAMIC_BLEND));
  // The vertex parts know nothing of the fragment words, the fragment part nothing of the stage.
  b = a;
  b.fragment[5] = 1;
  EXPECT_EQ(part_key(PartKind::VertexStage, a, 1, 2, 0),
            part_key(PartKind::VertexStage, b, 1, 2, 0));
  b = a;
  b.vertex = VertexStage::interpreted();
  // The vertex modules differ too, 1 and 3, and still the fragment part is shared.
  EXPECT_EQ(part_key(PartKind::FragmentStage, a, 1, 2, 0),
            part_key(PartKind::FragmentStage, b, 3, 2, 0));
  EXPECT_NE(part_key(PartKind::VertexInput, a, 1, 2, 0),
            part_key(PartKind::VertexInput, b, 1, 2, 0));
}

}  // namespace
}  // namespace velmor::vulkan::renderer
