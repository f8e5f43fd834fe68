// The compile statistics: a group's 25th build logs its numbers and starts the group again.
#include "velmor-vulkan/src/renderer/compile_stats.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "velmor-vulkan/src/renderer/compile_request.hpp"
#include "velmor-vulkan/testing/renderer/fake_pipeline_driver.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Checks the compile statistics from both ends: the first test feeds times straight to
// `add_compile_time` and compares the log text, the second sends builds through `run_request` and
// looks at which group they reached. The numbers are process-wide, so each test empties both
// groups before it adds anything.
constexpr const char* COMPILE_TIMES_LOG = "velmor_gpu::pipelines";

TEST(CompileTimes, TheTwentyFifthOfAGroupLogsAndRestarts) {
  velmor::testing::keep_log_lines(COMPILE_TIMES_LOG);
  // The statistics line is logged at info level.
  log::set_filter("info");
  for (const CompileGroup g : {CompileGroup::Translated, CompileGroup::Other}) {
    static_cast<void>(take_compile_times(g));
  }
  (void)velmor::testing::take_log_lines(COMPILE_TIMES_LOG);

  // The smallest time that counts as over 100 ms; with one decimal it prints as 100.0.
  const std::uint64_t slow = 100'001;
  add_compile_time(CompileGroup::Other, slow);
  add_compile_time(CompileGroup::Other, 100'000);  // not over 100 ms
  for (int i = 0; i < 22; ++i) add_compile_time(CompileGroup::Other, 1'000);
  add_compile_time(CompileGroup::Translated, 5'000);
  // There are 25 builds so far, but only 24 in `Other` (1 + 1 + 22) and one in `Translated`; the
  // groups are counted apart, so nothing is logged.
  EXPECT_TRUE(velmor::testing::take_log_lines(COMPILE_TIMES_LOG).empty());
  add_compile_time(CompileGroup::Other, 1'000);
  // (100,001 + 100,000 + 23 x 1,000) / 25 us
  EXPECT_EQ(velmor::testing::take_log_lines(COMPILE_TIMES_LOG),
            std::vector<std::string>{"compile times, 25 interpreted pipelines: mean 8.9 ms, "
                                     "slowest 100.0 ms, 1 over 100 ms"});
  EXPECT_EQ(take_compile_times(CompileGroup::Other).count, 0u);
  // Taking the numbers also resets them, so the loop below reaches its 25th build exactly at its
  // end.
  const CompileTimes translated = take_compile_times(CompileGroup::Translated);
  EXPECT_EQ(translated.count, 1u);
  EXPECT_EQ(translated.slowest_us, 5'000u);

  for (int i = 0; i < 25; ++i) add_compile_time(CompileGroup::Translated, 2'000);
  EXPECT_EQ(velmor::testing::take_log_lines(COMPILE_TIMES_LOG),
            std::vector<std::string>{"compile times, 25 translated pipelines: mean 2.0 ms, "
                                     "slowest 2.0 ms, 0 over 100 ms"});
}

// A build counts into the group of its key.
TEST(CompileTimes, BuildsCountIntoTheirKeysGroup) {
  test::fake_pipeline_driver().reset();
  for (const CompileGroup g : {CompileGroup::Translated, CompileGroup::Other}) {
    static_cast<void>(take_compile_times(g));
  }
  CreationHandles handles;
  handles.device = test::fake_pipeline_device(0);
  PipelineKey k;
  k.vertex = VertexStage::translated(0x77);
  static_cast<void>(
      run_request(BuildPipeline{.key = k, .vertex_module = 0x77, .prebuilt = false}, handles));
  k.vertex = VertexStage::interpreted();
  static_cast<void>(
      run_request(BuildPipeline{.key = k, .vertex_module = 0x12, .prebuilt = false}, handles));
  static_cast<void>(
      run_request(BuildPipeline{.key = k, .vertex_module = 0x12, .prebuilt = false}, handles));
  // The durations are measured by the clock, so only the counts are compared; three builds are too
  // few for a group to log and reset itself.
  EXPECT_EQ(take_compile_times(CompileGroup::Translated).count, 1u);
  EXPECT_EQ(take_compile_times(CompileGroup::Other).count, 2u);
  test::fake_pipeline_driver().reset();
}

}  // namespace
}  // namespace velmor::vulkan::renderer
