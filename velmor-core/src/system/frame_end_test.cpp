// The end of frame over a recording GPU, and the shared page's date-time records.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "testing/renderer/recording_renderer.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/services/gsp/gsp_test_support.hpp"
#include "velmor-core/testing/system/fake_gpu_test_support.hpp"
#include "velmor-memory/config.hpp"

namespace velmor::core {
namespace {

using memory::CLOCK_TICKS_PER_SECOND;
using memory::guest_clock_ms;
using memory::write_shared_page_clock;

// Checks what the end of a frame leaves behind: the clock records in the shared page, the GPU jobs
// and interrupts, the saved hints and the screen cadence. The clock tests call the page functions
// directly, while the others put a fake GPU under a System and run end_frame or run_frame. The
// cadence tests choose which surface the renderer matches at each frame end, and the gaps between
// changes of that surface decide the result. Cadence state carries over from frame to frame, so
// the order of the frames matters.
TEST(SharedPageClock, BothRecordsHoldTheClockAndNothingElseChanges) {
  constexpr std::uint64_t BASE = 3'000'000'000'000;
  std::vector<std::uint8_t> page(0x1000, 0xAA);
  write_shared_page_clock(page, BASE, CLOCK_TICKS_PER_SECOND);
  for (const std::size_t offset : {0x20u, 0x40u}) {
    const base::Bytes record(page.data() + offset, 0x20);
    EXPECT_EQ(base::read_le<std::uint64_t>(record, 0), BASE + 1000);
    EXPECT_EQ(base::read_le<std::uint64_t>(record, 8), CLOCK_TICKS_PER_SECOND);
    EXPECT_EQ(base::read_le<std::uint32_t>(record, 0x10), 0x0FFB0FF0u);
    EXPECT_EQ(base::read_le<std::uint32_t>(record, 0x14), 0u);
    EXPECT_EQ(base::read_le<std::uint64_t>(record, 0x18), 0u);
  }
  // The two records cover 0x20 to 0x5F, so these are the bytes just outside them; the 0xAA fill
  // would show a stray write.
  EXPECT_EQ(page[0x1F], 0xAA);
  EXPECT_EQ(page[0x60], 0xAA);
}

TEST(SharedPageClock, TheRemainderCountsInWholeMilliseconds) {
  struct Case {
    std::uint64_t ticks;
    std::uint64_t ms;
  };
  // 268,111 ticks are 999.99 us: no whole millisecond yet; 268,112 reach one.
  for (const Case c : {Case{0, 0}, Case{268'111, 0}, Case{268'112, 1},
                       Case{CLOCK_TICKS_PER_SECOND * 3 + 268'112, 3001}}) {
    // In the last case three whole seconds give 3000 ms and the 268,112 ticks left over give one
    // more, so the clock reads 3101 from a base of 100.
    EXPECT_EQ(guest_clock_ms(100, c.ticks), 100 + c.ms) << c.ticks;
  }
}

TEST(FrameEnd, TheClockTheGpuAndTheVblanks) {
  SystemConfig config;
  // A fixed base makes the result exact: one second of ticks must give 3,000,000,001,000 in both
  // records.
  config.fixed_clock_ms = 3'000'000'000'000;
  auto system = System::create(config);
  testing::FakeGpu& fake = testing::install_fake_gpu(*system, false);
  system->cpu.ticks = memory::CLOCK_TICKS_PER_SECOND;
  // Set to a nonzero value so that the clearing at the frame's end can be seen.
  system->cpu.exclusive = 1;
  // A block with a deferred command list and a new bottom-screen picture.
  constexpr std::uint32_t BLOCK = 0x10000000;
  services::gsp_testing::map_block(*system, BLOCK);
  memory::GuestMemory& mem = *system->memory;
  // Read as little-endian bytes, 0x0100 is a 0 followed by a 1. After the frame the word at 0x240
  // is 0, its second byte cleared, while the word at 0x800 is 1: its first byte has moved on and
  // its second has dropped to 0.
  mem.write_u32(BLOCK + 0x240, 0x0100);
  mem.write_u32(BLOCK + 0x800, 0x0100);
  mem.write_u32(BLOCK + 0x820, 1);
  services::Gsp& gsp = system->service_states.gsp;
  gsp.gx_deferred = true;
  gsp.screen_seen[1] = {1, 0, 0x1F000000};
  system->end_frame();

  EXPECT_EQ(system->frames, 1u);
  EXPECT_EQ(system->cpu.exclusive, 0);
  const base::MutableBytes wram = system->memory->physical().axi_wram();
  EXPECT_EQ(base::load_le<std::uint64_t>(wram.data() + 0x1020), 3'000'000'001'000u);
  EXPECT_EQ(base::load_le<std::uint64_t>(wram.data() + 0x1040), 3'000'000'001'000u);
  // The GPU's frame end, the bottom screen's picture, then the deferred list.
  const std::vector<testing::RanJob> jobs = fake.jobs();
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].kind, 7u);
  EXPECT_EQ(jobs[1].kind, 5u);
  EXPECT_EQ(jobs[2].kind, 0u);
  // The GPU work comes before the two VBlanks, 2 and 3, which end_frame signals last. The
  // frame-end command is queued with NO_INTERRUPT and leaves no entry.
  EXPECT_EQ(services::gsp_testing::pending_ids(*system), (std::vector<std::uint8_t>{5, 2, 3}));
  EXPECT_EQ(mem.read_u32(BLOCK + 0x240), 0u);
  EXPECT_EQ(mem.read_u32(BLOCK + 0x800), 1u);
  EXPECT_FALSE(gsp.gx_deferred);
  EXPECT_EQ(gsp.screen_seen[1].seen, 0u);
}

TEST(FrameEnd, EveryThe3600thFrameSavesTheHints) {
  std::string name = (std::filesystem::path(::testing::TempDir()) / "velmor-frame-hints-XXXXXX");
  // mkdtemp writes the folder's final name over the X's, so it needs a mutable string of its own.
  ASSERT_NE(::mkdtemp(name.data()), nullptr);
  const std::filesystem::path folder = name;
  const std::filesystem::path file = folder / "title.hints";
  {
    // The inner scope destroys the System before the last check, which relies on the save made at
    // that point.
    auto system = System::create(SystemConfig{});
    (void)testing::install_fake_gpu(*system, false);
    system->hints = hints::Hints::load(folder / "title.so", 0x00100000, 0x00200000);
    // Gives the first save something to write.
    system->hints->note_interpreted_pc(0x00100000, false);
    // The frames run idle: each one skips to its deadline.
    std::vector<std::uint64_t> saved_at;
    // Two full periods of 3600 frames, to show that the save repeats.
    for (int frame = 0; frame < 7200; ++frame) {
      ASSERT_EQ(system->run_frame(), RUN_CONTINUE);
      if (!std::filesystem::exists(file)) continue;
      saved_at.push_back(system->frames);
      // Removing the file makes the next save visible as a new file.
      std::filesystem::remove(file);
      // A new address for the next save to write.
      system->hints->noted = false;
      system->hints->note_interpreted_pc(0x00100004, false);
    }
    // end_frame raises the counter before testing it, so the saves fall on 3600 and 7200
    // themselves.
    EXPECT_EQ(saved_at, (std::vector<std::uint64_t>{3600, 7200}));
    EXPECT_EQ(system->frames, 7200u);
    system->hints->noted = false;
    system->hints->note_interpreted_pc(0x00100008, false);
  }
  // Dropping the System saves what is new.
  EXPECT_TRUE(std::filesystem::exists(file));
  std::filesystem::remove_all(folder);
}

// A top screen in VRAM that the renderer's surface matches; each frame end sees the surface
// the test names.
class ScreenCadenceTest : public ::testing::Test {
 protected:
  std::unique_ptr<System> system = System::create(SystemConfig{});
  // Members are initialised in the order of their declaration, so `system` has to stand above the
  // fake that is installed in it.
  testing::FakeGpu& fake = testing::install_fake_gpu(*system, false);
  velmor::testing::RecordingRenderer renderer;

  void SetUp() override {
    fake.renderer = &renderer;
    fake.stats.records_in_between = true;
    fake.framebuffers[0] = {{0x18000000, 0}, {0, 0}, 0, 0, 0};
    // Without this flag end_frame skips the cadence step altogether.
    system->gpu->interpolating = true;
  }
  // One frame end per surface; the in-between record of each frame passes the tests.
  void frames_showing(std::initializer_list<std::uint64_t> surfaces) {
    for (const std::uint64_t surface : surfaces) {
      renderer.match = gpu::SurfaceMatch{surface, true};
      // These counts pass: one object was given deltas, 2 * 2 reaches the 4 seen, and nothing was
      // refused. That leaves the gap between changes to decide.
      fake.interpolation = gpu::InterpolationCounts{4, 2, 1, 0, 0};
      system->end_frame();
    }
  }
};

// Frame 1 is a change with a gap of 1, frame 2 shows the same surface, and frame 3 changes after a
// gap of 2, which makes it good. A fourth frame on the same surface clears the mark, because
// in_between is reset at the start of the step.
TEST_F(ScreenCadenceTest, EverySecondFrameMakesInBetweenPictures) {
  frames_showing({1, 1, 2});
  EXPECT_TRUE(system->cadence.in_between);
  EXPECT_EQ(system->cadence.in_between_frames, 1u);
  EXPECT_EQ(system->cadence.last_gap, 2u);
  EXPECT_EQ(fake.discards.back(), true);  // the rhythm is kept
  frames_showing({2});
  EXPECT_FALSE(system->cadence.in_between);
}

TEST_F(ScreenCadenceTest, TheFramesCountsDecideTheInBetweenMark) {
  struct Case {
    gpu::InterpolationCounts counts;  // seen, paired, given deltas, refused at 0, above 0
    bool good;
  };
  // With 5 seen and 2 paired, 2 * 2 falls short of 5. With 4 paired, one refusal at hold-off 0
  // passes since 4 * 1 is no more than 4, while two give 8 and fail.
  const Case cases[] = {
      {{4, 2, 1, 0, 0}, true},  {{5, 2, 1, 0, 0}, false},  // under half paired
      {{4, 4, 1, 1, 0}, true},  {{4, 4, 1, 2, 0}, false},  // refusals above a quarter
      {{4, 4, 1, 0, 4}, true},                             // refusals while held off
      {{4, 4, 0, 0, 0}, false},                            // nothing moved
  };
  // The cadence carries over between cases. Surface 1 differs from the 2 that ended the previous
  // case, so the third frame again comes after a gap of 2.
  for (const Case& c : cases) {
    renderer.match = gpu::SurfaceMatch{1, true};
    system->end_frame();
    system->end_frame();
    renderer.match = gpu::SurfaceMatch{2, true};
    fake.interpolation = c.counts;
    system->end_frame();
    EXPECT_EQ(system->cadence.in_between, c.good)
        << c.counts[0] << " " << c.counts[1] << " " << c.counts[2] << " " << c.counts[3] << " "
        << c.counts[4];
  }
}

// The gap is 1 at each frame and the previous gap is never 3, so neither accepted rhythm is met
// and the recording is discarded without being kept.
TEST_F(ScreenCadenceTest, EveryFrameMakesNone) {
  frames_showing({1, 2, 3, 4});
  EXPECT_FALSE(system->cadence.in_between);
  EXPECT_EQ(system->cadence.in_between_frames, 0u);
  EXPECT_EQ(fake.discards, (std::vector<bool>{false, false, false, false}));
}

// The surface changes at frame 1. Frames 2 and 3 are one and two frames later, still within the
// limit; the fourth is three later, which passes it and drops the replay.
TEST_F(ScreenCadenceTest, AStillPictureDropsTheReplay) {
  frames_showing({1, 1, 1});
  system->cadence.replay_ready = true;
  system->cadence.show_replay = true;
  frames_showing({1});
  EXPECT_FALSE(system->cadence.replay_ready);
  EXPECT_FALSE(system->cadence.show_replay);
  EXPECT_EQ(fake.discards.back(), false);
}

// Frame 1 has a gap of 1 and resets the replay slot; frame 3 has a gap of 2 and finishes the
// batch. The replay branch counts the frame but leaves in_between false, since the replay takes
// the place of the in-between picture.
TEST_F(ScreenCadenceTest, WhileRecordingAGoodFrameFinishesTheReplayBatch) {
  fake.recording = true;
  frames_showing({1, 1, 2});
  EXPECT_EQ(fake.replay_batches, 1u);
  EXPECT_TRUE(system->cadence.replay_ready);
  EXPECT_FALSE(system->cadence.in_between);
  EXPECT_EQ(system->cadence.in_between_frames, 1u);
  frames_showing({3});                // a gap of 1
  EXPECT_EQ(fake.replay_resets, 2u);  // the first frame's and this one's
  EXPECT_FALSE(system->cadence.replay_ready);
}

}  // namespace
}  // namespace velmor::core
