// A draw's pipeline with compiler threads over a made-up driver: a missing key is asked for
// once and drawn through its stand-in until its pipeline arrives; waiting for shaders builds
// on the draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "velmor-vulkan/src/renderer/draw_pipelines.hpp"
#include "velmor-vulkan/src/renderer/key_record.hpp"
#include "velmor-vulkan/testing/renderer/compiler_test_support.hpp"
#include "velmor-vulkan/testing/renderer/fake_pipeline_driver.hpp"

namespace velmor::vulkan::renderer {
namespace {

using test::compiler_gate;
using test::fake_pipeline_driver;
using test::FakeCreate;

// Each test builds a DrawPipelines over the fake driver and gives it a compiler through attach().
// Pipeline creations call a hook that passes through a gate shared by the tests, so closing the
// gate holds a compile in progress while the test goes on asking for pipelines. Time comes from a
// variable the tests set, and finished work is seen only once drain_compile_results() has been
// called. Log lines, the driver's list of creations and the records handed to append_records show
// what happened.
constexpr const char* THREADED_PIPELINES_LOG = "velmor_gpu::pipelines";

// The setup takes the address of a free function as its clock, so the time lives at namespace
// scope. SetUp does not rewind it; a test that depends on time sets its own start.
std::chrono::steady_clock::time_point threaded_draw_clock;
std::chrono::steady_clock::time_point threaded_draw_now() {
  return threaded_draw_clock;
}

PipelineKey threaded_draw_key() {
  PipelineKey k;
  k.write_mask = 15;
  k.depth = true;
  k.fragment[0] = 0x00F000F0;
  return k;
}

std::size_t threaded_whole_builds(const PipelineKey& key) {
  const auto creates = fake_pipeline_driver().taken();
  return static_cast<std::size_t>(std::count_if(creates.begin(), creates.end(), [&](const auto& c) {
    return c.whole() && c.flags == 0 && c.words == key.fragment;
  }));
}

// Matches by prefix: a short start counts every line of a kind, a long one pins the wording. A
// count of one for both means that the worded line was the only one of its kind.
std::size_t threaded_lines_starting(const std::vector<std::string>& lines, std::string_view start) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); }));
}

class DrawPipelinesThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_pipeline_driver().reset();
    compiler_gate().open();
    velmor::testing::keep_log_lines(THREADED_PIPELINES_LOG);
    log::set_filter("info");
    (void)velmor::testing::take_log_lines(THREADED_PIPELINES_LOG);
    auto& d = fake_pipeline_driver();
    std::lock_guard lock(d.mutex);
    // The hook is set under the driver's mutex, as compiler threads reach the driver too.
    d.during = [](const FakeCreate&) { compiler_gate().pass(); };
  }
  void TearDown() override {
    // A test that ends early may leave the gate closed, and the gate outlives the fixture, so it
    // is opened again here.
    compiler_gate().open();
    fake_pipeline_driver().reset();
  }

  static DrawPipelineSetup setup() {
    DrawPipelineSetup s;
    s.handles.device = test::fake_pipeline_device(0);
    s.handles.fragment_module = test::FAKE_FRAGMENT;
    s.handles.fragment_depth_module = test::FAKE_FRAGMENT_DEPTH;
    s.vertex_module = test::FAKE_PLACED_VERTEX;
    s.generic_vertex_module = test::FAKE_GENERIC_VERTEX;
    s.cache_path = std::make_shared<const std::filesystem::path>("/c/00040000000F7E00.bin");
    s.now = &threaded_draw_now;
    return s;
  }

  // One compiler thread; the records it writes are kept.
  void attach(DrawPipelines& p) {
    // Handles and cache path are taken from the pipelines' own setup, so both sides work with the
    // same device and file.
    CompilerSetup c;
    c.handles = p.setup().handles;
    c.cache_path = p.setup().cache_path;
    c.append_records = [this](const std::filesystem::path&, std::vector<std::uint8_t> r32,
                              std::vector<std::uint8_t> rstr) {
      // This runs on a compiler thread while the test compares the records, hence the lock. The
      // captured fixture outlives the compiler because each DrawPipelines is local to a test body.
      std::lock_guard lock(records_mutex);
      records_32.insert(records_32.end(), r32.begin(), r32.end());
      records_str.insert(records_str.end(), rstr.begin(), rstr.end());
    };
    p.attach_compiler(CompileHandle::start(std::move(c), 2));
  }

  std::mutex records_mutex;
  std::vector<std::uint8_t> records_32;
  std::vector<std::uint8_t> records_str;
};

TEST_F(DrawPipelinesThreads, AMissingKeyDrawsItsStandInUntilItsPipelineArrives) {
  DrawPipelines p(setup());
  attach(p);
  const PipelineKey k = threaded_draw_key();
  compiler_gate().close();
  threaded_draw_clock = {};
  auto first = p.pipeline_for(k, false);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, p.pipelines().at(stand_in_key(k)));
  EXPECT_FALSE(p.pipelines().contains(k));
  EXPECT_EQ(p.jobs_outstanding(), 1u);
  // Waits until a creation is really held at the gate, so the times below pass during a compile
  // and not before one.
  ASSERT_TRUE(compiler_gate().holding(1));

  // The three steps lie before, at and after the 2.5 s mark. One "still on" line in total shows
  // that nothing is reported at 1000 ms and nothing repeated at 3000 ms.
  for (const int ms : {1000, 2500, 3000}) {
    threaded_draw_clock = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(ms);
    p.drain_compile_results();
    auto drawn = p.pipeline_for(k, false);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(*drawn, *first);
  }
  auto lines = velmor::testing::take_log_lines(THREADED_PIPELINES_LOG);
  EXPECT_EQ(threaded_lines_starting(lines,
                                    "generic stand-in begins: placed vertex stage, asked true, "
                                    "translating false, 1 jobs outstanding, lit false"),
            1u);
  EXPECT_EQ(threaded_lines_starting(lines, "generic stand-in begins"), 1u);
  EXPECT_EQ(threaded_lines_starting(lines,
                                    "generic stand-in still on after 2.5 s: placed vertex stage, "
                                    "asked true, translating false, 1 jobs outstanding"),
            1u);
  EXPECT_EQ(threaded_lines_starting(lines, "generic stand-in still on"), 1u);
  EXPECT_EQ(p.jobs_outstanding(), 1u);

  compiler_gate().open();
  // Polled, because the thread finishes at its own pace and its result is counted off only by a
  // drain.
  ASSERT_TRUE(test::eventually([&] {
    p.drain_compile_results();
    return p.jobs_outstanding() == 0;
  }));
  lines = velmor::testing::take_log_lines(THREADED_PIPELINES_LOG);
  EXPECT_EQ(
      threaded_lines_starting(lines, "generic stand-in ends: its pipeline came after 3000 ms"), 1u);
  auto made = p.pipeline_for(k, false);
  ASSERT_TRUE(made);
  EXPECT_NE(*made, *first);
  EXPECT_EQ(*made, p.pipelines().at(k));
  EXPECT_TRUE(p.stand_ins().empty());
  // The key was asked for five times in all, four of them before its pipeline arrived, and still
  // built once.
  EXPECT_EQ(threaded_whole_builds(k), 1u);

  // Its record goes through the queue to a compiler thread.
  std::vector<std::uint8_t> expected;
  append_key_record(expected, k);
  EXPECT_TRUE(test::eventually([&] {
    std::lock_guard lock(records_mutex);
    return records_32 == expected;
  }));
  EXPECT_TRUE(records_str.empty());
  // Nothing made on the compiler threads was left to destroy.
  static_cast<void>(p.stop_compiler());
  p.destroy_pipelines();
  EXPECT_EQ(fake_pipeline_driver().destroyed.size(), 2u);
}

// Waiting for shaders, requests run on the draw even with threads.
TEST_F(DrawPipelinesThreads, WaitingForShadersBuildsOnTheDraw) {
  DrawPipelineSetup s = setup();
  s.wait_for_shaders = true;
  DrawPipelines p(std::move(s));
  attach(p);
  // Without this check, zero outstanding jobs below could simply mean that there was no thread to
  // give them to.
  ASSERT_TRUE(p.compiler()->has_threads());
  const PipelineKey k = threaded_draw_key();
  auto drawn = p.pipeline_for(k, false);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(*drawn, p.pipelines().at(k));
  EXPECT_EQ(p.jobs_outstanding(), 0u);
  EXPECT_TRUE(p.stand_ins().empty());
  EXPECT_TRUE(p.cache_dirty());
}

}  // namespace
}  // namespace velmor::vulkan::renderer
