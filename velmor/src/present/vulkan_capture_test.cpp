// The Vulkan presenter's video capture on a real window in the shared Xvfb, on lavapipe under the
// validation layer, with the real ffmpeg: what the file holds, when nothing is captured, and an
// encoder that dies or hangs.
#include <SDL.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/display/window_pixels.hpp"
#include "testing/fixtures/log_lines.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "testing/pictures/pictures.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-base/src/child_process.hpp"
#include "velmor-gpu/src/screen_layout.hpp"
#include "velmor-present/src/screen_picture.hpp"
#include "velmor-present/src/vulkan/vulkan_presenter.hpp"
#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/platform/sdl/window.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::present {
namespace {

using namespace std::chrono_literals;
using velmor::present::ScreenPicture;
using velmor::present::vulkan::VulkanPresenter;

// What the swapchain was made with, and a surface that may refuse transfer-source use.
VkImageUsageFlags swapchain_usage = 0;
// Read at each capabilities query, so a test has to set it before open() for the swapchain to be
// affected.
bool refuse_transfer_source = false;
// The entries that the two replacements below call through to. They are globals because a plain
// Vulkan function pointer has no room for a context argument.
PFN_vkCreateSwapchainKHR real_create_swapchain = nullptr;
PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR real_surface_capabilities = nullptr;

VkResult noted_create_swapchain(VkDevice device, const VkSwapchainCreateInfoKHR* info,
                                const VkAllocationCallbacks* allocator, VkSwapchainKHR* made);
VkResult noted_create_swapchain(VkDevice device, const VkSwapchainCreateInfoKHR* info,
                                const VkAllocationCallbacks* allocator, VkSwapchainKHR* made) {
  // Noted before the real call, so it holds what was asked for, whatever the driver answers.
  swapchain_usage = info->imageUsage;
  return real_create_swapchain(device, info, allocator, made);
}

VkResult chosen_capabilities(VkPhysicalDevice device, VkSurfaceKHR surface,
                             VkSurfaceCapabilitiesKHR* capabilities);
VkResult chosen_capabilities(VkPhysicalDevice device, VkSurfaceKHR surface,
                             VkSurfaceCapabilitiesKHR* capabilities) {
  const VkResult r = real_surface_capabilities(device, surface, capabilities);
  // Cleared after the real query has filled the structure; the other usage bits stay as the driver
  // reported them.
  if (refuse_transfer_source) capabilities->supportedUsageFlags &= ~VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  return r;
}

// Handed to VulkanPresenter::create by open(). Each real entry must be saved before it is
// replaced, and the tables must still hold the real entries: run twice on the same tables, this
// would save the replacement as the real function, which would then call itself without end.
void watch_the_swapchain(velmor::present::vulkan::SurfaceFunctions& surface,
                         velmor::vulkan::device::DeviceTables& device) {
  real_create_swapchain = device.extensions.vkCreateSwapchainKHR;
  device.extensions.vkCreateSwapchainKHR = &noted_create_swapchain;
  real_surface_capabilities = surface.vkGetPhysicalDeviceSurfaceCapabilitiesKHR;
  surface.vkGetPhysicalDeviceSurfaceCapabilitiesKHR = &chosen_capabilities;
}

std::string whole_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Stream-buffer iterators take the bytes as they are, whitespace and zeros included. A file that
  // cannot be opened reads as an empty string.
  return {std::istreambuf_iterator<char>(in), {}};
}

// A real tool run to its end; false when it failed or took too long.
bool run_to_end(const std::string& program, const std::vector<std::string>& arguments) {
  auto child = base::ChildProcess::start(program, arguments);
  if (!child) return false;
  const auto exited = child->wait_for(120s);
  return exited && exited->code == 0;
}

// "codec,width,height,rate,frames" of the file's video stream, as ffprobe counts them.
std::string probe_video(const std::filesystem::path& video) {
  const auto out = video.string() + ".probe";
  // Counting frames makes ffprobe decode the stream, so the number is of frames really there and
  // not one taken from the container's header.
  if (!run_to_end("ffprobe",
                  {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                   "stream=codec_name,width,height,r_frame_rate,"
                   "nb_read_frames",
                   "-of", "csv=p=0", "-o", out, video.string()})) {
    // This text equals no expected row, so the caller's comparison fails and shows the cause.
    return "ffprobe failed";
  }
  // The row ends in a line break, which has to go before an exact comparison.
  std::string text = whole_file(out);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Every frame of the file decoded back to RGBA.
std::string decoded_rgba(const std::filesystem::path& video) {
  const auto out = video.string() + ".rgba";
  // Raw video has no headers, so frame n starts at byte n * width * height * 4. The -y lets ffmpeg
  // overwrite without asking.
  if (!run_to_end("ffmpeg", {"-v", "error", "-y", "-i", video.string(), "-f", "rawvideo",
                             "-pix_fmt", "rgba", out})) {
    return {};
  }
  return whole_file(out);
}

ScreenPicture capture_picture(std::uint32_t w, std::uint32_t h,
                              const std::vector<std::uint8_t>& px) {
  ScreenPicture p;
  p.width = w;
  p.height = h;
  p.pixels = px;
  return p;
}

std::vector<std::uint8_t> flat_picture(std::uint32_t w, std::uint32_t h,
                                       std::array<std::uint8_t, 3> rgb) {
  return velmor::testing::painted(w, h, [&](int, int) { return rgb; });
}

// Four quadrants of their own colours.
std::vector<std::uint8_t> quadrant_picture(std::uint32_t w, std::uint32_t h) {
  static constexpr std::array<std::array<std::uint8_t, 3>, 4> COLOURS = {
      {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {220, 220, 220}}};
  // Signed halves, to compare with the signed coordinates that painted passes. The index is 2 for
  // the lower half plus 1 for the right half: in a 400 x 240 picture the point (250, 50) gives 0 +
  // 1, the second colour.
  const int half_w = static_cast<int>(w / 2);
  const int half_h = static_cast<int>(h / 2);
  return velmor::testing::painted(
      w, h, [&](int x, int y) { return COLOURS[(y < half_h ? 0U : 2U) + (x < half_w ? 0U : 1U)]; });
}

// A test sets VELMOR_CAPTURE_MP4, calls open(), presents frames, then resets the presenter, which
// finishes the file. The variable has to be in place before open(), because whether to capture is
// settled while the presenter is created.
class VulkanCapture : public testing::vulkan::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    ASSERT_TRUE(platform::sdl::testing::start_test_video()) << SDL_GetError();
    // As the program does at its start.
    base::ignore_broken_pipe_signal();
    // The call after this one throws away lines already kept, so a test counts only its own.
    velmor::testing::keep_log_lines("velmor_gpu::backend::vulkan");
    (void)take_lines();
    folder = temp.path();
    // With an empty folder the videos would land in the working folder.
    ASSERT_FALSE(folder.empty());
    // Both values are globals and outlive the fixture, so what one test left must be put back
    // before the next.
    refuse_transfer_source = false;
    swapchain_usage = 0;
  }
  void TearDown() override {
    // The presenter draws on the window, so it goes first. Resetting a pointer that a test has
    // already emptied does nothing.
    presenter.reset();
    window.reset();
  }

  // The capture's lines since the last call.
  static std::vector<std::string> take_lines() {
    std::vector<std::string> lines = velmor::testing::take_log_lines("velmor_gpu::backend::vulkan");
    // Taking also removes the lines from the store, so those dropped here are gone for later calls
    // too.
    std::erase_if(lines, [](const std::string& l) { return !l.starts_with("capture:"); });
    return lines;
  }

  void open(std::uint32_t width, std::uint32_t height) {
    platform::sdl::WindowAttributes a;
    a.title = "vulkan capture test";
    a.inner_size = {width, height};
    auto made = loop.create_window(a);
    ASSERT_TRUE(made.has_value()) << made.error();
    window = std::move(*made);
    const auto handle = window->native_handle();
    ASSERT_TRUE(handle.has_value()) << handle.error();
    // The hook is passed into create so that the replaced entries are in place when the swapchain
    // is made; installed afterwards they would miss it.
    auto p = VulkanPresenter::create(*handle, width, height, &watch_the_swapchain);
    ASSERT_TRUE(p.has_value()) << p.error();
    presenter = std::move(*p);
    // The recording test computes its probe point from this same layout, so the two must agree.
    presenter->settings.layout_kind = static_cast<std::uint8_t>(gpu::LayoutKind::Stacked);
    presenter->settings.filter = 2;
  }

  // One frame of the two pictures; whether it reached the present.
  bool present(const std::vector<std::uint8_t>& top, const std::vector<std::uint8_t>& bottom) {
    // Read before the call, because a frame that was skipped without an error leaves the slot as
    // it was; success alone does not prove a present.
    const std::uint32_t slot = presenter->frame_slot();
    const auto shown =
        presenter->present_frame(capture_picture(400, 240, top), capture_picture(320, 240, bottom),
                                 capture_picture(0, 0, {}));
    return shown.has_value() && presenter->frame_slot() != slot;
  }

  velmor::storage::testing::ScratchFolder temp;
  std::filesystem::path folder;
  // Members are destroyed in reverse order, so the loop outlasts the window made from it, and the
  // window outlasts the presenter.
  platform::sdl::EventLoop loop;
  std::unique_ptr<platform::sdl::Window> window;
  std::unique_ptr<VulkanPresenter> presenter;
};

// An odd-sized window: every presented frame, in order, padded to even, the picture as shown.
TEST_F(VulkanCapture, RecordsEveryPresentedFrameAsShown) {
  const auto video = folder / "frames.mp4";
  const velmor::testing::ScopedEnv env("VELMOR_CAPTURE_MP4", video.c_str());
  // Both sides are odd on purpose: the file must come out as 1282 x 722, one column and one row
  // larger than the window.
  open(1281, 721);
  const auto handle = window->native_handle();
  ASSERT_TRUE(handle.has_value());
  velmor::testing::keep_window_contents(handle->display, handle->window);
  ASSERT_NE(presenter->capture(), nullptr);
  EXPECT_NE(swapchain_usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT, 0U);
  EXPECT_EQ(presenter->extent().width, 1281U);
  EXPECT_EQ(presenter->extent().height, 721U);
  const auto lines = take_lines();
  // The line is already there before any frame is presented, so capture begins with the presenter.
  EXPECT_EQ(lines, std::vector<std::string>{"capture: recording 1281x721 (bgra) Vulkan frames to " +
                                            video.string()});

  const auto pieces = gpu::ScreenLayout::pieces(1281, 721, gpu::LayoutKind::Stacked, 400.0F, false,
                                                false, 0, false);
  const auto bottom_piece = std::ranges::find_if(
      pieces, [](const gpu::LayoutPiece& p) { return p.picture == gpu::PICTURE_BOTTOM; });
  ASSERT_NE(bottom_piece, pieces.end());
  // The middle of the bottom picture, far from edges where scaling mixes colours.
  const int probe_x =
      static_cast<int>(bottom_piece->destination.x + bottom_piece->destination.width / 2);
  const int probe_y =
      static_cast<int>(bottom_piece->destination.y + bottom_piece->destination.height / 2);

  // The bottom screen's blue tells the frames apart.
  const auto blue_of = [](int frame) { return static_cast<std::uint8_t>(40 + 6 * frame); };
  const std::vector<std::uint8_t> top = quadrant_picture(400, 240);
  constexpr int FRAMES = 30;
  for (int i = 0; i < FRAMES; ++i) {
    ASSERT_TRUE(present(top, flat_picture(320, 240, {30, 30, blue_of(i)}))) << i;
  }

  // The window as the server shows it, once the last frame reached it.
  std::vector<std::uint32_t> shown;
  // Window pixels carry red in the lowest byte, then green, then blue. Frame 29 has blue 40 + 6 *
  // 29 = 214, so the value awaited is 0xFFD61E1E.
  const std::uint32_t last_probe =
      0xFF000000U | std::uint32_t{blue_of(FRAMES - 1)} << 16 | std::uint32_t{30} << 8 | 30U;
  const std::size_t probe_at =
      static_cast<std::size_t>(probe_y) * 1281 + static_cast<std::size_t>(probe_x);
  // A present reaches the server some time after the call returns, so the window is read up to 200
  // times, 10 ms apart. The last read stays in shown and is the reference for the decoded frame
  // below.
  for (int tries = 0; tries < 200; ++tries) {
    auto pixels = velmor::testing::window_pixels(handle->display, handle->window, 1281, 721);
    ASSERT_TRUE(pixels.has_value());
    shown = std::move(*pixels);
    if (shown[probe_at] == last_probe) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(shown[probe_at], last_probe) << "the window never showed the last frame";

  // Closing the window writes the last two frames and waits for the file.
  presenter.reset();
  EXPECT_EQ(probe_video(video), "h264,1282,722,60/1,30");
  const std::string rgba = decoded_rgba(video);
  // Decoded rows are 1282 pixels long while window rows are 1281, so the two buffers need their
  // own strides. One frame is 1282 * 722 * 4 = 3702416 bytes.
  constexpr std::size_t FRAME_BYTES = std::size_t{1282} * 722 * 4;
  ASSERT_EQ(rgba.size(), FRAME_BYTES * FRAMES);
  const auto byte_at = [&](int frame, int x, int y, int channel) {
    // Through an unsigned byte first: where char is signed, a blue of 214 would otherwise read as
    // -42.
    return static_cast<int>(static_cast<std::uint8_t>(
        rgba[FRAME_BYTES * static_cast<std::size_t>(frame) +
             4 * (static_cast<std::size_t>(y) * 1282 + static_cast<std::size_t>(x)) +
             static_cast<std::size_t>(channel)]));
  };
  for (int i = 0; i < FRAMES; ++i) {
    // Neighbouring frames differ by 6 in blue, twice the tolerance, so a lost, repeated or swapped
    // frame stands out from coding loss.
    EXPECT_NEAR(byte_at(i, probe_x, probe_y, 2), blue_of(i), 3) << "frame " << i;
  }
  // Sums the error per channel over the window's own 1281 x 721 pixels, leaving out the padding.
  // The mean is tested because lossy coding can miss by more at the borders between colours.
  std::array<double, 3> difference{};
  for (int y = 0; y < 721; ++y) {
    for (int x = 0; x < 1281; ++x) {
      const std::uint32_t want =
          shown[static_cast<std::size_t>(y) * 1281 + static_cast<std::size_t>(x)];
      for (int c = 0; c < 3; ++c) {
        // Channel c sits 8 * c bits up, which gives red, green, blue, the order of the decoded
        // bytes.
        const int expected = static_cast<int>((want >> (8 * c)) & 0xFF);
        difference[static_cast<std::size_t>(c)] +=
            std::abs(byte_at(FRAMES - 1, x, y, c) - expected);
      }
    }
  }
  for (int c = 0; c < 3; ++c) {
    EXPECT_LT(difference[static_cast<std::size_t>(c)] / (1281.0 * 721.0), 3.0) << "channel " << c;
  }
}

TEST_F(VulkanCapture, NothingIsCapturedWithoutTheVariableOrTransferSource) {
  struct Case {
    const char* name;
    bool variable;
    bool refuse;
    bool captured;
  };
  const Case cases[] = {
      {"unset", false, false, false},
      {"no transfer source", true, true, false},
      {"both", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto video = folder / "nothing.mp4";
    const velmor::testing::ScopedEnv env("VELMOR_CAPTURE_MP4",
                                         c.variable ? video.c_str() : nullptr);
    // Has to precede open(), where the surface is queried.
    refuse_transfer_source = c.refuse;
    open(320, 240);
    // The usage bit is tied to capturing: with the variable unset it must not be requested, even
    // though the surface is not made to refuse it.
    EXPECT_EQ((swapchain_usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0, c.captured);
    EXPECT_EQ(presenter->capture() != nullptr, c.captured);
    const std::vector<std::uint8_t> top = quadrant_picture(400, 240);
    const std::vector<std::uint8_t> bottom = flat_picture(320, 240, {10, 20, 30});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(present(top, bottom));
    // The file is complete only once the presenter is gone. Both are dropped here because the next
    // open() replaces the window first, which would pull it from under a presenter still alive.
    presenter.reset();
    window.reset();
    EXPECT_EQ(std::filesystem::exists(video), c.captured);
    EXPECT_EQ(take_lines().size(), c.captured ? 1U : 0U);  // never a warning
    // The cases share one file name, so a file left behind would spoil the check of a case that
    // follows.
    std::filesystem::remove(video);
  }
}

// The working folder for one scope.
class InFolder {
 public:
  // The old folder is stored by the initialiser, before the body changes it.
  explicit InFolder(const std::filesystem::path& p) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(p);
  }
  // A copy would put the old folder back a second time, at the wrong moment.
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
  ~InFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST_F(VulkanCapture, AValueLikeAnOptionIsStillTheFile) {
  {
    // The value is a relative path, so this must cover open() and the presenter's end. The inner
    // scope then restores the folder before the file is looked up by its full path.
    const InFolder here(folder);
    const velmor::testing::ScopedEnv env("VELMOR_CAPTURE_MP4", "-x.mp4");
    open(320, 240);
    ASSERT_NE(presenter->capture(), nullptr);
    const std::vector<std::uint8_t> top = quadrant_picture(400, 240);
    const std::vector<std::uint8_t> bottom = flat_picture(320, 240, {10, 20, 30});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(present(top, bottom));
    presenter.reset();
  }
  // A name starting with a dash would be read by ffmpeg as an option; the leading ./ prevents that
  // and still names the same file.
  EXPECT_EQ(take_lines(), std::vector<std::string>{
                              "capture: recording 320x240 (bgra) Vulkan frames to ./-x.mp4"});
  EXPECT_EQ(probe_video(folder / "-x.mp4"), "h264,320,240,60/1,3");
}

TEST_F(VulkanCapture, AnEncoderKilledMidRunLeavesThePresenterRunning) {
  const velmor::testing::ScopedEnv env("VELMOR_CAPTURE_MP4", (folder / "killed.mp4").c_str());
  open(320, 240);
  ASSERT_NE(presenter->capture(), nullptr);
  const std::vector<std::uint8_t> top = quadrant_picture(400, 240);
  const std::vector<std::uint8_t> bottom = flat_picture(320, 240, {10, 20, 30});
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(present(top, bottom));
  // Kept now, because the capture that knows it is destroyed before the last check.
  const pid_t encoder = presenter->capture()->encoder_pid();
  ASSERT_EQ(::kill(encoder, SIGKILL), 0);
  // Writes into the gone encoder's pipe fail, quietly; no SIGPIPE ends the test.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(present(top, bottom)) << i;
  const auto began = std::chrono::steady_clock::now();
  presenter.reset();
  // A dead encoder must not cost the 10 s wait that a hanging one gets.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  // Signal 0 sends nothing and only asks whether the process exists. An exited child that nobody
  // waited for still exists, so -1 means it was collected.
  EXPECT_EQ(::kill(encoder, 0), -1);  // reaped
  // The one line is the recording notice from open(); losing the encoder adds none.
  EXPECT_EQ(take_lines().size(), 1U);
}

TEST_F(VulkanCapture, EachSizeGoesToAFileOfItsOwn) {
  const auto video = folder / "sizes.mp4";
  const velmor::testing::ScopedEnv env("VELMOR_CAPTURE_MP4", video.c_str());
  open(640, 480);
  ASSERT_NE(presenter->capture(), nullptr);
  const pid_t first = presenter->capture()->encoder_pid();
  const std::vector<std::uint8_t> top = quadrant_picture(400, 240);
  const std::vector<std::uint8_t> bottom = flat_picture(320, 240, {10, 20, 30});
  std::map<std::uint32_t, int> frames_at;  // by width
  std::uint32_t slot_before = presenter->frame_slot();
  // A frame that reached the present was recorded, whatever the present reported.
  const auto counted = [&] {
    const bool shown = present(top, bottom);
    // The width is read after the present, because a rebuild can happen inside that call and the
    // frame then belongs to the new size.
    if (presenter->frame_slot() != slot_before) ++frames_at[presenter->capture()->width()];
    slot_before = presenter->frame_slot();
    return shown;
  };
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(counted());

  // A rebuild at the same size keeps recording.
  presenter->set_vsync(false);
  ASSERT_TRUE(counted());
  EXPECT_FALSE(presenter->rebuild_needed());
  // The same process means the same file: a rebuild alone does not start a new recording.
  EXPECT_EQ(presenter->capture()->encoder_pid(), first);

  window->request_inner_size({800, 600});
  presenter->resize(800, 600);
  // The window system takes the new size in its own time; until then the builds keep 640 x 480.
  for (int tries = 0; tries < 200 && presenter->extent().width != 800; ++tries) {
    // Up to 200 rounds of 10 ms. Pumping lets SDL take in the window system's answer, and flipping
    // vsync forces another build, which picks up the new size once it is there.
    SDL_PumpEvents();
    SDL_Delay(10);
    (void)counted();
    presenter->set_vsync(!presenter->vsync());  // builds again at the next frame
  }
  // Fatal, since the counts and file names below mean nothing if the size never changed.
  ASSERT_EQ(presenter->extent().width, 800U);
  ASSERT_EQ(presenter->capture()->width(), 800U);
  EXPECT_EQ(presenter->capture()->height(), 600U);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(counted());
  presenter.reset();

  // The count comes from the map because the number of frames presented while waiting for the new
  // size varies from run to run.
  EXPECT_EQ(probe_video(video), fmt::format("h264,640,480,60/1,{}", frames_at[640]));
  EXPECT_EQ(probe_video(folder / "sizes-2.mp4"),
            fmt::format("h264,800,600,60/1,{}", frames_at[800]));
  // The many rebuilds at an unchanged size must not have opened further files.
  EXPECT_FALSE(std::filesystem::exists(folder / "sizes-3.mp4"));
}

TEST_F(VulkanCapture, AnEncoderThatNeverEndsIsStoppedAfterTheBound) {
  // A stand-in first on the search path: it takes its input, then hangs.
  const auto bin = folder / "bin";
  std::filesystem::create_directories(bin);
  {
    std::ofstream script(bin / "ffmpeg");
    // Reading its input to the end keeps the presenter's writes from blocking. With exec the sleep
    // takes over the shell's process id, so stopping that id stops the sleep itself.
    script << "#!/bin/sh\ncat > /dev/null\nexec sleep 600\n";
  }
  std::filesystem::permissions(bin / "ffmpeg", std::filesystem::perms::owner_all);
  // The old path stays behind the new folder because the script still has to find cat and sleep.
  const std::string path = bin.string() + ":" + std::getenv("PATH");
  const velmor::testing::ScopedEnv search("PATH", path.c_str());
  const velmor::testing::ScopedEnv env("VELMOR_CAPTURE_MP4", (folder / "stuck.mp4").c_str());
  open(320, 240);
  ASSERT_NE(presenter->capture(), nullptr);
  const pid_t encoder = presenter->capture()->encoder_pid();
  const std::vector<std::uint8_t> top = quadrant_picture(400, 240);
  const std::vector<std::uint8_t> bottom = flat_picture(320, 240, {10, 20, 30});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(present(top, bottom));
  (void)take_lines();

  // Timed from here so that only the presenter's end is measured, not its creation or the frames.
  const auto began = std::chrono::steady_clock::now();
  presenter.reset();
  const auto took = std::chrono::steady_clock::now() - began;
  // The lower bound shows the full wait was granted; the upper one shows the 600 s sleep was cut
  // short.
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 20s);
  // The recording line was taken before the reset, so the notice of the stop stands alone.
  EXPECT_EQ(take_lines(),
            std::vector<std::string>{"capture: ffmpeg did not finish in 10 s and was stopped"});
  // The stopped encoder was also collected, and its process id is free.
  EXPECT_EQ(::kill(encoder, 0), -1);
}

}  // namespace
}  // namespace velmor::present
