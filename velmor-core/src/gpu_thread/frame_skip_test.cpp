// Frame skip on an injected clock: which frames get the skip flag, the time in whole
// microseconds, and the report every 120 frame ends.
#include "velmor-core/src/gpu_thread/frame_skip.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/gpu/null_gpu_device.hpp"
#include "velmor-base/src/log.hpp"

namespace velmor::core::gpu_thread {
// Named so that the files of a unity build do not share helpers.
namespace frame_skip_test {

// Each job takes word 0 nanoseconds of the injected clock.
class TimedGpu final : public velmor::testing::NullGpuDevice {
 public:
  explicit TimedGpu(std::uint64_t& clock) : clock_(clock) {}
  void execute(const gpu::GpuJob& job) override { clock_ += job.command.words[0]; }
  bool skipping_frame() const override { return skipping; }
  void set_skipping_frame(bool skip) override { skipping = skip; }
  bool skipping = false;

 private:
  std::uint64_t& clock_;
};

class FrameSkipping : public ::testing::Test {
 protected:
  // A frame of `lists` command lists of `ns` each, then its frame end; answers the skip flag.
  bool frame(std::uint32_t ns, int lists = 1) {
    for (int i = 0; i < lists; ++i) skip.run(gpu, {nullptr, nullptr, {0, {ns}}, 0, 5});
    skip.run(gpu, {nullptr, nullptr, {7, {}}, 0, gpu::NO_INTERRUPT});
    return gpu.skipping;
  }

  std::uint64_t clock = 0;
  TimedGpu gpu{clock};
  FrameSkip skip{20.0, [this] { return clock; }};
};

TEST_F(FrameSkipping, ASlowFrameSkipsTheNextButNeverTwoRunning) {
  struct Step {
    std::uint32_t ns;
    int lists;
    bool skipped;
  };
  const Step steps[] = {
      {25'000'000, 1, true},                           // over 20 ms: the next frame is skipped
      {25'000'000, 1, false},                          // slow again, but the one before was skipped
      {5'000'000, 5, true},                            // 25 ms in five lists
      {1'000'000, 1, false},  {20'000'000, 1, false},  // exactly the threshold is not over it
      {20'001'000, 1, true},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(frame(s.ns, s.lists), s.skipped) << s.ns << " x " << s.lists;
    EXPECT_EQ(skip.frame_microseconds(), 0u);
  }
  EXPECT_EQ(skip.frame_ends(), 6u);
  EXPECT_EQ(skip.skipped(), 3u);
  EXPECT_EQ(skip.longest_microseconds(), 25'000u);
}

TEST_F(FrameSkipping, TimeCountsInWholeMicroseconds) {
  skip.run(gpu, {nullptr, nullptr, {0, {1'999}}, 0, 5});
  skip.run(gpu, {nullptr, nullptr, {0, {999}}, 0, 5});
  EXPECT_EQ(skip.frame_microseconds(), 1u);
}

TEST_F(FrameSkipping, EveryHundredAndTwentiethFrameEndReports) {
  log::set_filter("info");
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 119; ++i) frame(i == 10 ? 31'240'000 : 1'000'000);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("frame skip:"), std::string::npos);
  ::testing::internal::CaptureStderr();
  frame(25'000'000);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "frame skip: 2 of the last 120 frame ends set it, the longest frame took 31.2 ms"),
            std::string::npos);
  // The report starts both counts again.
  EXPECT_EQ(skip.skipped(), 0u);
  EXPECT_EQ(skip.longest_microseconds(), 0u);
  const char* env = std::getenv("VELMOR_LOG");
  log::set_filter(env != nullptr ? env : "info");
}

}  // namespace frame_skip_test
}  // namespace velmor::core::gpu_thread
