// The System's GPU operations over a recording GPU: job routing and
// interrupt order, synced writes, framebuffer addresses, captures and the statistics line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/renderer/recording_renderer.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/services/gsp/gsp_test_support.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"
#include "velmor-core/testing/system/fake_gpu_test_support.hpp"

namespace velmor::core {
namespace {

using testing::FakeGpu;
using testing::install_fake_gpu;

// Runs the System's GPU-facing calls over a fake GPU that records what it was given, then compares
// those records and the System's own state. The first tests follow commands, synced writes,
// framebuffer addresses, captures and the statistics line. The DisplayOptions tests add a
// recording renderer and cover changes of scale, texture packs and the choice of picture for a
// capture. The fake's records add up across calls, so tests that repeat a call compare running
// totals or clear the record first.
constexpr std::uint32_t GUEST_VRAM = 0x1F000000;

// Does nothing when asked to look for changed functions. With it installed as code source, the
// statistics line ends in the interpreted share, which the line taken before it lacks.
class NoNativeCode final : public native_code::CodeSource {
 public:
  void find_changed_functions(std::string_view, std::uint32_t, memory::GuestMemory&) override {}
};

gpu::GpuCommand command(std::uint32_t kind) {
  return {kind, {}};
}

TEST(GpuOperations, QueuedJobsFinishBeforeAnInlineOneAndRaiseFirst) {
  // The variable chooses which kinds run on the thread, so a value from the environment would
  // change the routing expected here.
  unsetenv("VELMOR_GPU_ASYNC");
  auto system = System::create(SystemConfig{});
  FakeGpu& fake = install_fake_gpu(*system, true);
  services::gsp_testing::map_block(*system, 0x10000000);
  system->queue_gx_command(command(0), 1);  // a command list goes to the thread
  system->queue_gx_command(command(2), 5);
  system->queue_gx_command(command(1), 0);  // a fill runs here, after both
  // The queued jobs leave their codes 1 and 5 for later collection. The fill returns its code at
  // once, but queue_gx_command drains the finished ones before raising it, so 0 comes last.
  EXPECT_EQ(services::gsp_testing::pending_ids(*system), (std::vector<std::uint8_t>{1, 5, 0}));
  const std::vector<testing::RanJob> jobs = fake.jobs();
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].kind, 0u);
  EXPECT_EQ(jobs[1].kind, 2u);
  EXPECT_EQ(jobs[2].kind, 1u);
  EXPECT_NE(jobs[0].thread, std::this_thread::get_id());
  EXPECT_EQ(jobs[2].thread, std::this_thread::get_id());
}

TEST(GpuOperations, TheAsyncClassesPickWhatRunsOnTheThread) {
  struct Case {
    const char* mask;
    std::vector<std::uint32_t> on_thread;  // kinds 0 to 7
  };
  // Classes: kind 0 -> 0, 2 -> 1, 5 -> 2, 6 -> 3, 7 -> 4; fills and copies never leave.
  for (const Case& c : {Case{"1", {0}}, Case{"1E", {2, 5, 6, 7}}, Case{"FFFFFFFF", {0, 2, 5, 6, 7}},
                        Case{"0", {}}}) {
    // Set before the System and its GPU are created, so that they start under this mask.
    setenv("VELMOR_GPU_ASYNC", c.mask, 1);
    auto system = System::create(SystemConfig{});
    FakeGpu& fake = install_fake_gpu(*system, true);
    for (std::uint32_t kind = 0; kind < 8; ++kind) system->queue_gx_command(command(kind), 0xFF);
    // Jobs may still be running on the thread; without the wait the record could be read too
    // early.
    system->gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
    std::vector<std::uint32_t> on_thread;
    for (const testing::RanJob& job : fake.jobs()) {
      if (job.thread != std::this_thread::get_id()) on_thread.push_back(job.kind);
    }
    EXPECT_EQ(on_thread, c.on_thread) << c.mask;
    // Whatever the mask, all eight commands must have run, on one thread or the other.
    EXPECT_EQ(fake.jobs().size(), 8u) << c.mask;
  }
  // The environment belongs to the whole process, so the last mask would otherwise reach later
  // tests.
  unsetenv("VELMOR_GPU_ASYNC");
}

TEST(GpuOperations, ASyncedWriteSyncsItsRangeFirst) {
  auto system = System::create(SystemConfig{});
  FakeGpu& fake = install_fake_gpu(*system, false);
  memory::GuestMemory& mem = *system->memory;
  const auto block = mem.physical().alloc(memory::MemoryRegion::Application, 0x1000);
  mem.map(0x08000000, block->phys, 0x1000, 3, memory::MemoryKind::Private);
  const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5};
  system->write_guest_synced(0x08000010, bytes);
  ASSERT_EQ(fake.syncs.size(), 1u);
  EXPECT_EQ(fake.syncs[0].start, 0x08000010u);
  EXPECT_EQ(fake.syncs[0].len, 5u);
  // The first four bytes, 1 to 4, read back as one little-endian word.
  EXPECT_EQ(mem.read_u32(0x08000010), 0x04030201u);
  // An empty write skips both the wait and the sync, so the count stays at 1.
  system->write_guest_synced(0x08000010, {});
  EXPECT_EQ(fake.syncs.size(), 1u);
}

TEST(GpuOperations, FramebufferAddressesBecomeGuestAddresses) {
  auto system = System::create(SystemConfig{});
  FakeGpu& fake = install_fake_gpu(*system, false);
  // Buffer 1 is selected, so the second address of each eye counts: 0x20100000 lies 0x100000 into
  // FCRAM and becomes the linear base plus 0x100000. The stride of 960 comes before the format
  // here but after it in the result.
  fake.framebuffers[0] = {{0x18000000, 0x20100000}, {0x18100000, 0x20200000}, 960, 0, 1};
  // Buffer 0 in VRAM moves from 0x18300000 to 0x1F300000. The missing right eye is 0, which lies
  // in neither memory and stays 0.
  fake.framebuffers[1] = {{0x18300000, 0}, {0, 0}, 0, 2, 0};
  const LcdFramebuffers fb = system->lcd_framebuffers();
  const std::uint32_t linear = system->kernel->linear_base;
  EXPECT_EQ(
      fb, (LcdFramebuffers{linear + 0x100000, linear + 0x200000, 0, 960, 0x1F300000, 0, 2, 0, 0}));
}

TEST(GpuOperations, MemoryCapturesDecodeTheRotatedFramebuffer) {
  auto system = System::create(SystemConfig{});
  FakeGpu& fake = install_fake_gpu(*system, false);
  // A bottom screen of Rgba4 (format word 6) in VRAM, two bytes per pixel, stride 0.
  fake.framebuffers[1] = {{0x18000000, 0}, {0, 0}, 0, 6, 0};
  // At scale 2 the 320 by 240 screen becomes 640 by 480, or 1,228,800 bytes at four bytes a pixel.
  system->gpu->scale = 2;
  // The capture reads through guest addresses, so VRAM has to be mapped where the framebuffer's
  // address will point.
  system->memory->map(GUEST_VRAM, memory::VRAM_BASE, memory::VRAM_SIZE, 3,
                      memory::MemoryKind::Static);
  // Column 0, bottom row first: the last pixel of column 0 is the top-left one.
  base::MutableBytes vram = system->memory->physical().vram();
  // A column holds 240 pixels of two bytes, so its topmost pixel is number 239, at byte 478. The
  // nibble F widens to 0xFF in the capture.
  base::store_le<std::uint16_t>(vram.data() + 239 * 2, 0xF00F);  // red, alpha full
  const ScreenCapture shot = system->capture_screen_memory(LcdScreen::Bottom, false);
  EXPECT_EQ(shot.width, 640u);
  EXPECT_EQ(shot.height, 480u);
  ASSERT_EQ(shot.pixels->size(), 1'228'800u);
  const std::vector<std::uint8_t>& p = *shot.pixels;
  // Top-left pixel, repeated twice across and twice down.
  for (const std::size_t at : {std::size_t{0}, std::size_t{4}, std::size_t{640 * 4}}) {
    EXPECT_EQ(p[at + 0], 0xFF) << at;
    EXPECT_EQ(p[at + 1], 0x00) << at;
    EXPECT_EQ(p[at + 3], 0xFF) << at;
  }
  // Byte 8 starts the third output pixel, which comes from the next guest column. Nothing was
  // written there, so even its alpha is 0.
  EXPECT_EQ(p[8 + 3], 0x00);

  system->gpu->scale = 1;
  system->lcd_force_black = true;
  const ScreenCapture black = system->capture_screen_memory(LcdScreen::Top, false);
  EXPECT_EQ(black.width, 400u);
  EXPECT_EQ(black.pixels->size(), 400u * 240 * 4);
  // Counts all the bytes, alpha included: a screen forced to black is fully zero, not opaque
  // black.
  EXPECT_EQ(std::count(black.pixels->begin(), black.pixels->end(), 0), 400 * 240 * 4);
  EXPECT_FALSE(system->capture_screen_rendered(LcdScreen::Top, false).has_value());
}

TEST(GpuOperations, TheStatisticsLine) {
  auto system = System::create(SystemConfig{});
  FakeGpu& fake = install_fake_gpu(*system, false);
  EXPECT_EQ(system->stats_line(),
            "frame 0 | 0 threads | 0 modules | 0 draws | 0 transfers | 0 fills | gpu 0.0ns");
  // The first three values appear as draws, transfers and fills, and 1.25 s of GPU time prints as
  // 1.3s.
  fake.stats = {7, 3, 2, std::chrono::nanoseconds(1'250'000'000), true};
  system->frames = 12;
  (void)system->kernel->create_thread("main", 0x00100000, 0x10000000, 0, 0x30, 0);
  system->cadence.in_between_frames = 4;
  system->code_source = std::make_unique<NoNativeCode>();
  // No instruction has been counted yet, and the share still prints as 0.00%.
  EXPECT_EQ(system->stats_line(),
            "frame 12 | 1 threads | 0 modules | 7 draws | 3 transfers | 2 fills | gpu 1.3s | in "
            "between 4 | interpreted 0.00%");
  // One interpreted instruction out of four in total gives 25.00%.
  system->interpreted_instructions = 1;
  system->native_instructions = 3;
  EXPECT_TRUE(system->stats_line().ends_with(" | interpreted 25.00%"));
}

// A System over a fake GPU with a fake hardware renderer at scale 1.
class DisplayOptions : public ::testing::Test {
 protected:
  DisplayOptions() {
    gpu.renderer = &renderer;
    gpu.stats.records_in_between = true;
    renderer.match = velmor::gpu::SurfaceMatch{7, true};
    renderer.blits = true;
    // 16,384 / 1,024 is 16, the same as the fixed maximum, so the device does not limit the small
    // scales asked for in the tests that keep this renderer.
    renderer.max_side = 16'384;
  }
  std::unique_ptr<System> system = System::create(SystemConfig{});
  FakeGpu& gpu = install_fake_gpu(*system);
  velmor::testing::RecordingRenderer renderer;
};

TEST_F(DisplayOptions, TheScaleIsClampedToWhatTheDeviceAllows) {
  struct Case {
    const char* what;
    bool renderer;
    bool blits;
    std::uint32_t max_side;
    std::uint32_t requested;
    std::uint32_t scale;
  };
  // The limit is the image side divided by 1,024: 8,192 gives 8, while 512 gives 0, which is
  // raised to 1. A request of 20 is cut to the smaller of that limit and 16.
  const Case cases[] = {
      {"0 asks for 1", true, true, 16'384, 0, 1},
      {"at most 16", true, true, 16'384, 20, 16},
      {"at most the device's side / 1024", true, true, 8'192, 20, 8},
      {"a small device still gives 1", true, true, 512, 3, 1},
      {"without blits the scale stays", true, false, 16'384, 4, 1},
      {"without a renderer 1", false, true, 16'384, 4, 1},
  };
  for (const Case& c : cases) {
    // A new System starts each case from scale 1. It replaces the one that owned the fixture's
    // `gpu`, so the loop must use its own `fake` from here on.
    system = System::create(SystemConfig{});
    FakeGpu& fake = install_fake_gpu(*system);
    velmor::testing::RecordingRenderer surfaces;
    surfaces.blits = c.blits;
    surfaces.max_side = c.max_side;
    if (c.renderer) fake.renderer = &surfaces;
    EXPECT_EQ(system->set_resolution_scale(c.requested), c.scale) << c.what;
    EXPECT_EQ(system->gpu->scale, c.scale) << c.what;
    EXPECT_EQ(system->config.resolution_scale, c.scale) << c.what;
    // The surfaces are remade only for a change.
    EXPECT_EQ(fake.surface_resets.size(), c.scale != 1 ? 1u : 0u) << c.what;
  }
}

TEST_F(DisplayOptions, AChangeWritesBackTheScreensAndForgetsWhatWasCaptured) {
  const std::uint32_t linear = system->kernel->linear_base;
  // Top: buffer 1 selected, left in FCRAM, right in VRAM, stride 0 of Rgb8 (720 a column).
  gpu.framebuffers[0] = {{0x18400000, 0x20100000}, {0x18500000, 0x18200000}, 0, 1, 1};
  // Bottom: buffer 0, no right eye, stride 0 of Rgba4 (format 6, 480 a column).
  gpu.framebuffers[1] = {{0x18300000, 0}, {0, 0}, 0, 6, 0};
  // The first surface lies in VRAM and the second in the top screen's left picture, so both are
  // picked. The last is inside VRAM too, but it is not dirty.
  renderer.core_surfaces = {{0x1F000000, 0x1000, false, true, true},
                            {linear + 0x100000, 0x1000, false, true, true},
                            {0x08000000, 0x1000, false, true, true},    // outside every range
                            {0x1F100000, 0x1000, false, false, true}};  // nothing drawn
  // set_resolution_scale finishes pending draws before it asks for dirty surfaces, because such a
  // draw could still change them.
  gpu.pending_draws = 2;
  system->captured_surfaces[1] = gpu::SurfaceMatch{3, true};
  system->cadence.frame_count = 9;

  // Must exist before the call that is expected to log the error.
  services::ServiceLogCapture capture;
  renderer.write_back_error = "device lost";
  EXPECT_EQ(system->set_resolution_scale(3), 3u);
  EXPECT_EQ(gpu.pending_draws, 0u);
  // The selected buffer gives the left and right top pictures, each 400 columns of 240 * 3 bytes.
  // The bottom has 320 columns of 240 * 2 bytes, and its right eye at address 0 adds no range.
  EXPECT_EQ(renderer.dirty_ranges_asked,
            (std::vector<gpu::GuestRange>{{0x1F000000, 0x600000},
                                          {linear + 0x100000, 400 * 720},
                                          {0x1F200000, 400 * 720},
                                          {0x1F300000, 320 * 480}}));
  // One call carries both indices; the write-back is not split by surface.
  EXPECT_EQ(renderer.written_back, (std::vector<std::vector<std::size_t>>{{0, 1}}));
  // The failed write-back is told and the change goes on.
  EXPECT_EQ(services::occurrences(
                capture.take(),
                "the GPU could not write back surfaces before changing scale, device lost"),
            1u);
  EXPECT_EQ(gpu.surface_resets, std::vector<std::uint32_t>{3});
  // The restart needs a scale that really changed and a GPU that records in between, which the
  // fixture switched on.
  EXPECT_EQ(gpu.in_between_restarts, 1u);
  EXPECT_FALSE(system->captured_surfaces[1].has_value());
  EXPECT_EQ(system->cadence.frame_count, 0u);

  // Asking again for the scale in force changes nothing.
  system->captured_surfaces[1] = gpu::SurfaceMatch{3, true};
  // The wanted scale equals the current one, so there is no write-back or reset, and the captured
  // surface set just above survives.
  EXPECT_EQ(system->set_resolution_scale(3), 3u);
  EXPECT_EQ(gpu.surface_resets.size(), 1u);
  EXPECT_TRUE(system->captured_surfaces[1].has_value());

  // A renderer that gives less than asked: the in-between record stays when nothing changed.
  gpu.reset_limit = 3;
  // The request for 5 differs from 3, so the surfaces are reset a second time. The renderer again
  // answers 3, and since that is the old scale the record is not restarted.
  EXPECT_EQ(system->set_resolution_scale(5), 3u);
  EXPECT_EQ(gpu.surface_resets.size(), 2u);
  EXPECT_EQ(gpu.in_between_restarts, 1u);
}

// Counts its pictures.
class Packs final : public gpu::pack::TexturePacks {
 public:
  [[nodiscard]] std::uint64_t picture_count() const override { return 12; }
};

// Follows the count through no title, a refusal, an acceptance and switching off. It must be 0
// unless the GPU accepted a pack set.
TEST_F(DisplayOptions, TexturePacksCountOnlyWhatTheGpuTook) {
  system->cadence.replay_ready = true;
  system->cadence.show_replay = true;
  // Without a title the GPU is told there are none.
  EXPECT_EQ(system->set_texture_packs(true), 0u);
  EXPECT_TRUE(system->config.texture_packs);
  EXPECT_FALSE(system->cadence.replay_ready);
  EXPECT_FALSE(system->cadence.show_replay);
  // The GPU is called even with no packs to give, which is how a set it already holds gets
  // replaced by none.
  ASSERT_EQ(gpu.packs_given.size(), 1u);
  EXPECT_EQ(gpu.packs_given[0], nullptr);

  const auto packs = std::make_shared<Packs>();
  // The set reports 12 pictures, yet the count stays 0 because the GPU's refusal outweighs it.
  EXPECT_EQ(system->install_texture_packs(packs), 0u);  // a GPU that refuses them
  gpu.takes_packs = true;
  EXPECT_EQ(system->install_texture_packs(packs), 12u);
  EXPECT_EQ(system->texture_pack_count, 12u);
  EXPECT_EQ(gpu.packs_given.back(), packs);

  // Switching off passes null to the GPU, and the count returns to 0 even though the GPU accepts
  // the call.
  EXPECT_EQ(system->set_texture_packs(false), 0u);
  EXPECT_FALSE(system->config.texture_packs);
  EXPECT_EQ(gpu.packs_given.back(), nullptr);
  EXPECT_EQ(system->texture_pack_count, 0u);
}

// A memory capture takes the GPU's read-back of the screen's size at its scale; a picture of
// another size is not the screen's, and guest memory is read instead.
TEST_F(DisplayOptions, MemoryCapturesTakeTheGpusPictureOfTheScreensSize) {
  gpu.framebuffers[0] = {{0x18000000u, 0}, {0, 0}, 0, 0, 0};
  renderer.match = velmor::gpu::SurfaceMatch{7, true};
  const auto picture = [](std::size_t pixels) {
    return std::make_shared<const std::vector<std::uint8_t>>(pixels * 4, 0x5A);
  };
  // The top screen is 400 by 240, so at scale 2 its picture has 800 * 480 pixels.
  gpu.read_back = gpu::SurfaceReadBack{picture(800 * 480), 2};
  const ScreenCapture shot = system->capture_screen_memory(LcdScreen::Top, false);
  // Compares pointers: the capture hands on the GPU's own buffer instead of a copy.
  EXPECT_EQ(shot.pixels, gpu.read_back->pixels);
  EXPECT_EQ(shot.width, 800u);
  EXPECT_EQ(shot.height, 480u);

  // This is the bottom screen's size at scale 2: 307,200 pixels where the top needs 384,000, so
  // the picture is turned down.
  gpu.read_back = gpu::SurfaceReadBack{picture(640 * 480), 2};
  const ScreenCapture other = system->capture_screen_memory(LcdScreen::Top, false);
  EXPECT_NE(other.pixels, gpu.read_back->pixels);
  // The fallback is sized by the System's own scale, not by the 2 that came with the rejected
  // picture.
  EXPECT_EQ(other.width, 400u * system->gpu->scale);
  ASSERT_TRUE(other.pixels);
  EXPECT_EQ(other.pixels->size(), std::size_t{other.width} * other.height * 4);
}

TEST_F(DisplayOptions, RenderedCapturesTryTheReplayTheInBetweenPictureThenTheScreen) {
  struct Case {
    const char* what;
    bool can_record;
    bool surface;  // the framebuffer matches a surface
    bool show_replay;
    bool in_between;
    bool replayed;  // the GPU has each picture
    bool between;
    std::optional<std::uint64_t> picture;
    std::vector<std::string> asked;
  };
  // The sources are tried in a fixed order, and a later one is asked when the earlier flag is off
  // or its picture is absent. In the last two cases the capture ends before any source is asked.
  const Case cases[] = {
      {"a replay", true, true, true, true, true, true, 1, {"replayed 7"}},
      {"no replay left", true, true, true, true, false, true, 2, {"replayed 7", "in between 7"}},
      {"the screen",
       true,
       true,
       true,
       true,
       false,
       false,
       3,
       {"replayed 7", "in between 7", "screen 7"}},
      {"no flags: the screen", true, true, false, false, true, true, 3, {"screen 7"}},
      {"a renderer that cannot record", false, true, true, true, true, true, std::nullopt, {}},
      {"no surface", true, false, true, true, true, true, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    // The fake keeps adding to this list, so it is emptied to compare one case at a time.
    gpu.pictures_asked.clear();
    gpu.can_record = c.can_record;
    // Address 0 is what makes the case without a surface: the renderer is still set to match
    // surface 7.
    gpu.framebuffers[0] = {{c.surface ? 0x18000000u : 0u, 0}, {0, 0}, 0, 0, 0};
    renderer.match = velmor::gpu::SurfaceMatch{7, true};
    system->cadence.show_replay = c.show_replay;
    system->cadence.in_between = c.in_between;
    const auto picture = [](bool present, std::uint64_t image) {
      return present ? std::optional(gpu::RenderedPicture{image}) : std::nullopt;
    };
    // The images are numbered 1 for the replay, 2 for the in-between picture and 3 for the screen,
    // so the number in the result tells which source supplied it.
    gpu.replayed_picture = picture(c.replayed, 1);
    gpu.in_between_picture = picture(c.between, 2);
    gpu.screen_picture_shown = gpu::RenderedPicture{3};
    const std::optional<gpu::RenderedPicture> shot =
        system->capture_screen_rendered(LcdScreen::Top, false);
    EXPECT_EQ(shot.has_value(), c.picture.has_value()) << c.what;
    if (shot && c.picture) {
      EXPECT_EQ(shot->image, *c.picture) << c.what;
    }
    // The exact list shows the order of the attempts and that nothing more was asked once a
    // picture was found.
    EXPECT_EQ(gpu.pictures_asked, c.asked) << c.what;
  }
}

}  // namespace
}  // namespace velmor::core
