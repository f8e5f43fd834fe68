// The overlay through the Vulkan presenter on a real window in the shared Xvfb, on lavapipe
// under the validation layer: changes of frames that are not drawn, and an sRGB swapchain.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "testing/display/window_pixels.hpp"
#include "testing/presenter/overlay_scene.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-present/src/vulkan/vulkan_presenter.hpp"
#include "velmor-present/src/vulkan_overlay/overlay_painter.hpp"
#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/present/presenter.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"

namespace velmor::present {
namespace {

using velmor::present::OverlayClip;
using velmor::present::OverlayOutput;
using velmor::present::OverlayPosition;
using velmor::present::OverlayTextureUpdate;
using velmor::present::ScreenPicture;
using velmor::testing::presenter::overlay_quad;
using velmor::testing::presenter::Rgba8;
using velmor::testing::presenter::solid_texture;

// Presents until the window shows what `shows` accepts (the driver hands frames to the server
// in its own time); the last pixels read.
std::vector<std::uint32_t> present_until(
    const velmor::present::NativeWindow& handle, int width, int height,
    const std::function<bool()>& present,
    const std::function<bool(const std::vector<std::uint32_t>&)>& shows) {
  velmor::testing::keep_window_contents(handle.display, handle.window);
  std::vector<std::uint32_t> pixels;
  // At most 100 presents with 10 ms of sleep between them, about a second in all. Running out is
  // not reported here: the pixels of the last read are returned and the caller compares them
  // again.
  for (int tries = 0; tries < 100; ++tries) {
    EXPECT_TRUE(present());
    auto read = velmor::testing::window_pixels(handle.display, handle.window, width, height);
    // A failed read ends the tries with what the read before it gave, or with an empty vector when
    // it was the first, so callers check the size or emptiness before they index.
    if (!read) break;
    pixels = std::move(*read);
    if (shows(pixels)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pixels;
}

VkResult overlay_zero_extent(VkPhysicalDevice device, VkSurfaceKHR surface,
                             VkSurfaceCapabilitiesKHR* capabilities);
// Set by the test before it installs overlay_zero_extent, which calls through it, and used again
// to put the driver's query back.
PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR overlay_real_capabilities = nullptr;
// The driver fills in the whole structure first and the extent alone is overwritten, so the image
// counts, transforms and usages stay those of the real surface and its result code is passed on.
VkResult overlay_zero_extent(VkPhysicalDevice device, VkSurfaceKHR surface,
                             VkSurfaceCapabilitiesKHR* capabilities) {
  const VkResult r = overlay_real_capabilities(device, surface, capabilities);
  capabilities->currentExtent = {0, 0};
  return r;
}

// The surface offers B8G8R8A8_SRGB alone.
PFN_vkGetPhysicalDeviceSurfaceFormatsKHR overlay_real_formats = nullptr;
VkResult srgb_only(VkPhysicalDevice device, VkSurfaceKHR surface, std::uint32_t* count,
                   VkSurfaceFormatKHR* formats);
// Keeps the two-call protocol of Vulkan's enumerations: with null formats it gives a count of 1,
// with an array it writes one entry and sets the count to 1, even when the caller had room for
// more.
VkResult srgb_only(VkPhysicalDevice device, VkSurfaceKHR surface, std::uint32_t* count,
                   VkSurfaceFormatKHR* formats) {
  // The driver's list is counted in a variable of its own, because *count is still the caller's
  // capacity and is read further down.
  std::uint32_t real = 0;
  if (const VkResult r = overlay_real_formats(device, surface, &real, nullptr); r != VK_SUCCESS)
    return r;
  std::vector<VkSurfaceFormatKHR> offered(real);
  (void)overlay_real_formats(device, surface, &real, offered.data());
  bool has = false;
  for (const VkSurfaceFormatKHR& f : offered) has = has || f.format == VK_FORMAT_B8G8R8A8_SRGB;
  // The format is offered only if the driver lists it too; a swapchain could not be made with a
  // format the surface does not support.
  if (!has) return VK_ERROR_FORMAT_NOT_SUPPORTED;
  if (formats != nullptr) {
    // With no room for the one entry nothing is written to the array, and the caller learns that
    // the list is cut short.
    if (*count < 1) return VK_INCOMPLETE;
    formats[0] = {VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  }
  *count = 1;
  return VK_SUCCESS;
}
// A hook for VulkanPresenter::create. The driver's function is saved before it is replaced; in the
// other order srgb_only would call itself without end.
void pick_srgb(velmor::present::vulkan::SurfaceFunctions& surface,
               velmor::vulkan::device::DeviceTables& /*device*/) {
  overlay_real_formats = surface.vkGetPhysicalDeviceSurfaceFormatsKHR;
  surface.vkGetPhysicalDeviceSurfaceFormatsKHR = &srgb_only;
}

// Command buffers whose begin or end fails once.
int overlay_failing_begins = 0;
int overlay_failing_ends = 0;
// The driver's own functions, saved by the test before the two below take their places in the
// device table.
PFN_vkBeginCommandBuffer overlay_real_begin = nullptr;
PFN_vkEndCommandBuffer overlay_real_end = nullptr;
VkResult overlay_begin(VkCommandBuffer commands, const VkCommandBufferBeginInfo* info);
// A failing begin never reaches the driver, so the command buffer does not enter the recording
// state. With the counter at 1, this call fails and the next one goes through.
VkResult overlay_begin(VkCommandBuffer commands, const VkCommandBufferBeginInfo* info) {
  if (overlay_failing_begins > 0) {
    --overlay_failing_begins;
    return VK_ERROR_OUT_OF_HOST_MEMORY;
  }
  return overlay_real_begin(commands, info);
}
VkResult overlay_end(VkCommandBuffer commands);
// The driver ends the recording first and the failure is reported afterwards, so the command
// buffer is not left recording when the slot is used again.
VkResult overlay_end(VkCommandBuffer commands) {
  const VkResult r = overlay_real_end(commands);
  if (overlay_failing_ends > 0) {
    --overlay_failing_ends;
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  return r;
}

// The event loop is a member, while windows and presenters are locals of the test bodies, so they
// are gone before the loop they were made from.
class OverlayWindow : public velmor::testing::vulkan::VulkanTest {
 protected:
  // The base class is set up first. A fatal failure here makes GoogleTest skip the test body, so
  // no test runs without the video subsystem.
  void SetUp() override {
    VulkanTest::SetUp();
    ASSERT_TRUE(platform::sdl::testing::start_test_video()) << SDL_GetError();
  }

  platform::sdl::EventLoop loop;
};

// Reaches far beyond the largest window here, 400 x 480, so the clip cuts nothing off a quad.
constexpr OverlayClip EVERYWHERE{0, 0, 10000, 10000};

// Two frames at a zero extent are accepted but only queue their texture changes; the first frame
// with an area has to apply them in the order they came, and the free after them.
TEST_F(OverlayWindow, AMinimisedWindowsChangesAreAppliedAtTheNextDrawnFrame) {
  platform::sdl::WindowAttributes a;
  a.title = "overlay after minimising";
  a.inner_size = {400, 480};
  auto made = Presenter::create(loop, a, PresenterKind::vulkan);
  ASSERT_TRUE(made.has_value()) << made.error();
  velmor::present::vulkan::VulkanPresenter& p = *made->vulkan();
  // Stands for all three screens, so that only the overlay and the clear colour can show.
  const ScreenPicture none;

  auto& surface = p.surface_functions();
  overlay_real_capabilities = surface.vkGetPhysicalDeviceSurfaceCapabilitiesKHR;
  surface.vkGetPhysicalDeviceSurfaceCapabilitiesKHR = &overlay_zero_extent;
  // A size other than the stored one marks a rebuild, and the next frame then queries the
  // capabilities and meets the zero extent.
  p.resize(0, 0);
  OverlayOutput first;
  // Texture 1 is a red 2 x 2. Texture 2 exists only to be freed by the second frame.
  first.texture_updates = {solid_texture(1, 2, 2, {255, 0, 0, 255}), solid_texture(2, 1, 1, {})};
  OverlayOutput second;
  // The last argument places this single blue texel at (1, 1) of the existing texture 1, a partial
  // update that is only right if the first frame's definition goes before it.
  second.texture_updates = {solid_texture(1, 1, 1, {0, 0, 255, 255}, {{1, 1}})};
  second.texture_frees = {2};
  ASSERT_TRUE(p.present_frame(none, none, none, first).has_value());
  ASSERT_TRUE(p.present_frame(none, none, none, second).has_value());
  EXPECT_EQ(p.extent().width, 0U);
  // Two updates of the first frame and one of the second; the free is counted apart, and no
  // texture exists yet.
  EXPECT_EQ(p.overlay_painter().pending_updates(), 3U);
  EXPECT_EQ(p.overlay_painter().pending_frees(), 1U);
  EXPECT_TRUE(p.overlay_painter().textures().empty());

  // The driver's query has to be back before the next frame rebuilds, or that rebuild would read a
  // zero extent again.
  surface.vkGetPhysicalDeviceSurfaceCapabilitiesKHR = overlay_real_capabilities;
  p.resize(400, 480);
  OverlayOutput shown;
  // The quad stretches the 2 x 2 texture over 40 x 40 pixels, 20 to a texel: pixel (5, 5) lies in
  // texel (0, 0) and pixel (30, 30) in texel (1, 1). White vertices leave the texture's colours as
  // they are.
  shown.meshes = {overlay_quad(0, 0, 40, 40, {255, 255, 255, 255}, 1, EVERYWHERE)};
  const auto handle = made->window().native_handle();
  ASSERT_TRUE(handle.has_value()) << handle.error();
  const auto pixels = present_until(
      *handle, 400, 480, [&] { return p.present_frame(none, none, none, shown).has_value(); },
      [](const std::vector<std::uint32_t>& px) {
        // Pixels are indexed by row times width plus column, and a pixel word holds red in its
        // lowest byte: opaque red is 0xFF0000FF and opaque blue 0xFFFF0000.
        return px[5 * 400 + 5] == 0xFF0000FFU && px[30 * 400 + 30] == 0xFFFF0000U;
      });
  ASSERT_EQ(pixels.size(), 400U * 480U);
  EXPECT_EQ(pixels[5 * 400 + 5], 0xFF0000FFU);      // red: the first frame's texture
  EXPECT_EQ(pixels[30 * 400 + 30], 0xFFFF0000U);    // blue: the second frame's texel
  EXPECT_EQ(pixels[100 * 400 + 100], 0xFF000000U);  // outside the mesh: the clear colour
  EXPECT_EQ(p.overlay_painter().pending_updates(), 0U);
  EXPECT_EQ(p.overlay_painter().pending_frees(), 0U);
  // Texture 2 was defined and freed within the queued changes, so texture 1 alone is left.
  EXPECT_EQ(p.overlay_painter().textures().size(), 1U);
}

// A frame that fails before its commands are submitted loses no texture update: before the
// upload they wait as deferred, after it they are given back. Its frees are applied.
TEST_F(OverlayWindow, AFailedFrameKeepsItsUpdates) {
  platform::sdl::WindowAttributes a;
  a.title = "overlay of failed frames";
  a.inner_size = {320, 240};
  auto made = Presenter::create(loop, a, PresenterKind::vulkan);
  ASSERT_TRUE(made.has_value()) << made.error();
  velmor::present::vulkan::VulkanPresenter& p = *made->vulkan();
  auto& f = p.device_functions().v10;
  // The real functions are saved before the hooks go in. The counters decide when a hook fails, so
  // the hooks can stay installed for the whole test.
  overlay_real_begin = f.vkBeginCommandBuffer;
  overlay_real_end = f.vkEndCommandBuffer;
  f.vkBeginCommandBuffer = &overlay_begin;
  f.vkEndCommandBuffer = &overlay_end;
  const ScreenPicture none;

  OverlayOutput define;
  // A good frame first, so that the failing ones have a red texture to change and a second texture
  // to free.
  define.texture_updates = {solid_texture(1, 1, 1, {255, 0, 0, 255}),
                            solid_texture(2, 1, 1, {0, 255, 0, 255})};
  ASSERT_TRUE(p.present_frame(none, none, none, define).has_value());
  ASSERT_EQ(p.overlay_painter().textures().size(), 2U);

  struct Case {
    int begins, ends;
    const char* text;
  };
  // The first case fails before the upload is recorded, the second when the recording is already
  // complete; the same state is expected after both.
  const Case cases[] = {{1, 0, "begin command buffer: ERROR_OUT_OF_HOST_MEMORY"},
                        {0, 1, "end command buffer: ERROR_OUT_OF_DEVICE_MEMORY"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both counters are set in each round, and the one failure is used up by the failing frame, so
    // the frames after it go through.
    overlay_failing_begins = c.begins;
    overlay_failing_ends = c.ends;
    OverlayOutput changes;
    changes.texture_updates = {solid_texture(1, 1, 1, {0, 0, 255, 255})};
    changes.texture_frees = {2};
    const auto failed = p.present_frame(none, none, none, changes);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().to_string(), c.text);
    EXPECT_EQ(p.overlay_painter().pending_updates(), 1U);
    EXPECT_EQ(p.overlay_painter().pending_frees(), 0U);
    EXPECT_FALSE(p.overlay_painter().textures().contains(2));

    // The next frame applies the kept update and draws with it.
    OverlayOutput shown;
    // The frame carries no texture update of its own. Texture 1 was red before the failure, so
    // blue at the window's centre can only come from the kept update.
    shown.meshes = {overlay_quad(0, 0, 320, 240, {255, 255, 255, 255}, 1, EVERYWHERE)};
    const auto handle = made->window().native_handle();
    ASSERT_TRUE(handle.has_value()) << handle.error();
    const auto pixels = present_until(
        *handle, 320, 240, [&] { return p.present_frame(none, none, none, shown).has_value(); },
        [](const std::vector<std::uint32_t>& px) { return px[120 * 320 + 160] == 0xFFFF0000U; });
    ASSERT_FALSE(pixels.empty());
    EXPECT_EQ(pixels[120 * 320 + 160], 0xFFFF0000U);
    EXPECT_EQ(p.overlay_painter().pending_updates(), 0U);
    // Back to red for the next case.
    OverlayOutput red;
    // Texture 2 is defined again because the case freed it; without it the next case would have
    // nothing to free.
    red.texture_updates = {solid_texture(1, 1, 1, {255, 0, 0, 255}),
                           solid_texture(2, 1, 1, {0, 255, 0, 255})};
    ASSERT_TRUE(p.present_frame(none, none, none, red).has_value());
  }
}

TEST_F(OverlayWindow, AnSrgbSwapchainShowsTheMenusOwnColours) {
  platform::sdl::WindowAttributes a;
  a.title = "overlay on an sRGB swapchain";
  a.inner_size = {320, 240};
  // Declared before the presenter and so destroyed after it: the presenter's surface goes while
  // its window still exists.
  auto window = loop.create_window(a);
  ASSERT_TRUE(window.has_value()) << window.error();
  const auto handle = (*window)->native_handle();
  ASSERT_TRUE(handle.has_value()) << handle.error();
  // The hook goes in through create because the surface format is chosen there; replacing the
  // function afterwards would come too late.
  auto made = velmor::present::vulkan::VulkanPresenter::create(*handle, 320, 240, &pick_srgb);
  ASSERT_TRUE(made.has_value()) << made.error();
  velmor::present::vulkan::VulkanPresenter& p = **made;
  EXPECT_EQ(p.surface_format().format, VK_FORMAT_B8G8R8A8_SRGB);
  EXPECT_TRUE(p.overlay_painter().srgb());

  OverlayOutput output;
  output.texture_updates = {solid_texture(1, 1, 1, {255, 255, 255, 255})};
  // An sRGB swapchain encodes what the shader writes. Without a conversion in the painter a grey
  // of 128 would be taken as linear 0.502 and reach the window as about 188.
  output.meshes = {overlay_quad(0, 0, 320, 240, {128, 128, 128, 255}, 1, EVERYWHERE)};
  const ScreenPicture none;
  bool first = true;
  // One step either way allows for rounding in the conversion to linear and back. Alpha, the top
  // byte, is not looked at.
  const auto near_128 = [](std::uint32_t px) {
    for (int shift : {0, 8, 16}) {
      const int c = static_cast<int>(px >> shift & 0xFF);
      if (c < 127 || c > 129) return false;
    }
    return true;
  };
  const auto pixels = present_until(
      *handle, 320, 240,
      [&] {
        // The texture is defined once; later frames draw the same meshes.
        OverlayOutput frame = output;
        if (!first) frame.texture_updates.clear();
        first = false;
        return p.present_frame(none, none, none, frame).has_value();
      },
      [&](const std::vector<std::uint32_t>& px) { return near_128(px[120 * 320 + 160]); });
  ASSERT_EQ(pixels.size(), 320U * 240U);
  EXPECT_TRUE(near_128(pixels[120 * 320 + 160])) << std::hex << pixels[120 * 320 + 160];
  // The quad fills the window, so the corner has to show the same grey as the centre.
  EXPECT_TRUE(near_128(pixels[0])) << std::hex << pixels[0];
}

}  // namespace
}  // namespace velmor::present
