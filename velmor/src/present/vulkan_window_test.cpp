// The Vulkan presenter on a real window in the shared Xvfb, on lavapipe under the validation
// layer: its device (shared or its own), its swapchain and rebuilds, and its teardown.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/display/window_pixels.hpp"
#include "testing/draws/lit_frame.hpp"
#include "testing/fixtures/log_lines.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "testing/gpu/quiet_hook.hpp"
#include "testing/pictures/pictures.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/screen_layout.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-present/src/screen_picture.hpp"
#include "velmor-present/src/vulkan/screen_image.hpp"
#include "velmor-present/src/vulkan/vulkan_presenter.hpp"
#include "velmor-vulkan/src/device/vulkan_context.hpp"
#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/present/presenter.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"

namespace velmor::present {
namespace {

// Tests here make their presenter as a local with make(), so it is destroyed before the fixture's
// event loop. The log target kept in SetUp and read by take_lines has to be the same string.
class VulkanWindow : public testing::vulkan::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    ASSERT_TRUE(platform::sdl::testing::start_test_video()) << SDL_GetError();
    velmor::testing::keep_log_lines("velmor_gpu::backend::vulkan");
    (void)take_lines();
  }

  // Taking also serves to discard: SetUp and some tests call it without using the result, so that
  // later checks see only lines logged from then on.
  static std::vector<std::string> take_lines() {
    return velmor::testing::take_log_lines("velmor_gpu::backend::vulkan");
  }

  // For lines whose rest depends on the driver, such as lists of modes or extensions.
  static bool has_line_starting(const std::vector<std::string>& lines, std::string_view start) {
    return std::ranges::any_of(lines, [&](const std::string& l) { return l.starts_with(start); });
  }

  // Tests that check extents rely on the default size. The result owns both the window and its
  // presenter, and a failure is carried as text for the assertion message.
  base::Result<Presenter, std::string> make(platform::sdl::Size size = {640, 480}) {
    platform::sdl::WindowAttributes a;
    a.title = "vulkan presenter test";
    a.inner_size = size;
    return Presenter::create(loop, a, PresenterKind::vulkan);
  }

  platform::sdl::EventLoop loop;
};

TEST_F(VulkanWindow, SharesTheRenderersDeviceAndTellsItsModes) {
  auto made = make();
  ASSERT_TRUE(made.has_value()) << made.error();
  ASSERT_NE(made->vulkan(), nullptr);
  EXPECT_EQ(made->name(), "vulkan");
  VulkanPresenter& p = *made->vulkan();

  // Taken once and kept, since a second take would not give the same lines again; the checks below
  // all search this copy.
  const auto lines = take_lines();
  // Only the head and the tail are compared, because the text between them names the LLVM version
  // and vector width of the machine.
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) {
    return l.starts_with("Vulkan on llvmpipe") && l.ends_with(", the renderer's device too");
  })) << ::testing::PrintToString(lines);
  // Lavapipe on X11 offers mailbox, which vsync prefers.
  EXPECT_TRUE(std::ranges::find(lines,
                                "presenting in mailbox mode, of immediate, mailbox, fifo, "
                                "fifo relaxed") != lines.end())
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(has_line_starting(lines, "Vulkan device has, of the feedback-loop ones: ["));
  // The first swapchain is not logged as a rebuild; the resize test relies on that line to
  // recognise one.
  EXPECT_FALSE(has_line_starting(lines, "rebuilt swapchain"));

  // A context means the device is shared with the renderer; with a device of its own the presenter
  // gives null here, as the next test checks.
  ASSERT_NE(p.context(), nullptr);
  EXPECT_NE(p.swapchain(), VK_NULL_HANDLE);
  EXPECT_GE(p.framebuffer_count(), 2U);
  EXPECT_EQ(p.extent().width, 640U);
  EXPECT_EQ(p.extent().height, 480U);
  // A UNORM format stores the shader's values without sRGB encoding, which the exact pixel
  // comparisons further down need.
  EXPECT_EQ(p.surface_format().format, VK_FORMAT_B8G8R8A8_UNORM);
  EXPECT_FALSE(p.fifo_mode());
  EXPECT_FALSE(p.rebuild_needed());

  const velmor::present::GpuSummary summary = p.gpu_summary();
  EXPECT_TRUE(summary.name.starts_with("llvmpipe")) << summary.name;
  // Lavapipe is a software rasteriser, so the device is reported as neither kind of graphics card.
  EXPECT_EQ(summary.kind, velmor::present::GpuSummary::other);
  EXPECT_GE(summary.anisotropy, 1U);
  EXPECT_LE(summary.anisotropy, 16U);
}

TEST_F(VulkanWindow, CopyScreensGivesAnOwnDeviceEvenWhenEmpty) {
  // Has to be set before make(), because the choice between the shared device and an own one falls
  // during creation.
  const velmor::testing::ScopedEnv copy("VELMOR_COPY_SCREENS", "");
  auto made = make();
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->vulkan()->context(), nullptr);
  const auto lines = take_lines();
  const std::string name = made->vulkan()->gpu_summary().name;
  EXPECT_TRUE(name.starts_with("llvmpipe")) << name;
  // The whole line is compared, so it must end with the device's name: the suffix about the
  // renderer's device would make this fail.
  EXPECT_TRUE(std::ranges::find(lines, "Vulkan on " + name) != lines.end())
      << ::testing::PrintToString(lines);
}

// resize() stores the size and sets the mark, while the rebuild takes its extent from the surface.
// The two can differ until the X server has resized the window.
TEST_F(VulkanWindow, AResizeRebuildsAtTheNewSize) {
  auto made = make();
  ASSERT_TRUE(made.has_value()) << made.error();
  VulkanPresenter& p = *made->vulkan();
  const VkSwapchainKHR first = p.swapchain();

  p.resize(640, 480);  // the stored size: nothing to do
  EXPECT_FALSE(p.rebuild_needed());
  // The window is asked to change as well; p.resize alone would leave the surface at 640 x 480 and
  // the rebuilt swapchain with it.
  made->window().request_inner_size({800, 600});
  p.resize(800, 600);
  EXPECT_TRUE(p.rebuild_needed());
  (void)take_lines();
  // The window system takes the new size in its own time.
  for (int tries = 0; tries < 200 && p.extent().width != 800; ++tries) {
    // Handles the window events that have arrived, then waits 10 ms: with 200 tries, about two
    // seconds for the server to follow.
    SDL_PumpEvents();
    SDL_Delay(10);
    // Called directly, without a frame. While the surface still reports 640 the rebuild succeeds
    // at the old size and the loop goes round again.
    ASSERT_TRUE(p.rebuild_swapchain().has_value());
  }
  EXPECT_EQ(p.extent().width, 800U);
  EXPECT_EQ(p.extent().height, 600U);
  EXPECT_FALSE(p.rebuild_needed());
  EXPECT_NE(p.swapchain(), first);
  const auto lines = take_lines();
  EXPECT_TRUE(std::ranges::find(lines, "rebuilt swapchain at 800x600") != lines.end())
      << ::testing::PrintToString(lines);
  // The present mode did not change, and a rebuild that keeps the mode does not log it again.
  EXPECT_FALSE(has_line_starting(lines, "presenting in"));

  // Vsync marks a rebuild only when it changes.
  p.set_vsync(true);
  // Vsync was on already, so setting it to true changes nothing; turning it off can change the
  // present mode, which needs a new swapchain.
  EXPECT_FALSE(p.rebuild_needed());
  p.set_vsync(false);
  EXPECT_TRUE(p.rebuild_needed());
}

TEST_F(VulkanWindow, TheForcedModeIsReadAtEachRebuild) {
  // Held in an optional so that it can be ended in the middle of the test, while the presenter
  // made under it lives on.
  std::optional<velmor::testing::ScopedEnv> fifo(std::in_place, "VELMOR_PRESENT_MODE", "fifo");
  auto made = make();
  ASSERT_TRUE(made.has_value()) << made.error();
  VulkanPresenter& p = *made->vulkan();
  EXPECT_TRUE(p.fifo_mode());
  const auto lines = take_lines();
  EXPECT_TRUE(has_line_starting(lines, "presenting in fifo mode, of "))
      << ::testing::PrintToString(lines);
  fifo.reset();
  {
    // Each value has a block of its own, so one override ends before the next begins. The rebuild
    // is called directly and runs without the mark being set.
    const velmor::testing::ScopedEnv mode("VELMOR_PRESENT_MODE", "immediate");
    ASSERT_TRUE(p.rebuild_swapchain().has_value());
    EXPECT_FALSE(p.fifo_mode());
  }
  {
    const velmor::testing::ScopedEnv mode("VELMOR_PRESENT_MODE", "Fifo");  // not a name
    // Mode names are matched with their case, so this one forces nothing and the usual choice is
    // made, which is not fifo on lavapipe.
    ASSERT_TRUE(p.rebuild_swapchain().has_value());
    EXPECT_FALSE(p.fifo_mode());
  }
  {
    const velmor::testing::ScopedEnv mode("VELMOR_PRESENT_MODE", "fifo");
    ASSERT_TRUE(p.rebuild_swapchain().has_value());
    // The mode goes back to fifo on the same presenter, so the variable is not read at creation
    // alone.
    EXPECT_TRUE(p.fifo_mode());
  }
}

// A surface that reports no area, as a minimised window's does.
VkResult zero_extent(VkPhysicalDevice device, VkSurfaceKHR surface,
                     VkSurfaceCapabilitiesKHR* capabilities);
// Each test that installs zero_extent saves its own presenter's function here first; the hook
// calls through it.
PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR real_capabilities = nullptr;
// Everything but the extent stays as the driver reported it, so the rebuild sees an otherwise
// ordinary surface.
VkResult zero_extent(VkPhysicalDevice device, VkSurfaceKHR surface,
                     VkSurfaceCapabilitiesKHR* capabilities) {
  const VkResult r = real_capabilities(device, surface, capabilities);
  capabilities->currentExtent = {0, 0};
  return r;
}

// With no area there is nothing to build a swapchain for: the rebuild reports success, keeps the
// old swapchain and framebuffers, and leaves the mark so that a later frame tries again.
TEST_F(VulkanWindow, AZeroExtentKeepsTheSwapchainAndTheRebuildMark) {
  auto made = make();
  ASSERT_TRUE(made.has_value()) << made.error();
  VulkanPresenter& p = *made->vulkan();
  const VkSwapchainKHR before = p.swapchain();
  const std::size_t framebuffers = p.framebuffer_count();
  // A reference into the presenter's own table, so assigning to it changes which function the
  // presenter calls.
  auto& query = p.surface_functions().vkGetPhysicalDeviceSurfaceCapabilitiesKHR;
  real_capabilities = query;
  query = &zero_extent;
  // Any size but the stored 640 x 480 would do; it is there to set the mark, as the extent comes
  // from the hook.
  p.resize(1, 1);
  ASSERT_TRUE(p.rebuild_swapchain().has_value());
  EXPECT_EQ(p.extent().width, 0U);
  EXPECT_EQ(p.extent().height, 0U);
  EXPECT_EQ(p.swapchain(), before);
  EXPECT_EQ(p.framebuffer_count(), framebuffers);
  EXPECT_TRUE(p.rebuild_needed());

  query = real_capabilities;
  // The stored size is 1 x 1 by now, so this counts as a change, and the rebuild reads the real
  // extent again.
  p.resize(640, 480);
  ASSERT_TRUE(p.rebuild_swapchain().has_value());
  EXPECT_EQ(p.extent().width, 640U);
  EXPECT_FALSE(p.rebuild_needed());
}

TEST_F(VulkanWindow, TheSharedDeviceOutlivesThePresenter) {
  auto made = make();
  ASSERT_TRUE(made.has_value()) << made.error();
  // A second owner of the context, as a renderer would be.
  std::shared_ptr<gpu::VulkanContext> held = made->vulkan()->context();
  ASSERT_NE(held, nullptr);
  // Assigning the error destroys the value held before it, that is the presenter with its
  // swapchain and surface, and the window.
  made = std::unexpected(std::string("dropped"));  // presenter and window go

  auto info =
      velmor::vulkan::device::vk_struct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = 256;
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  // Creating an object shows that the device still takes calls after the presenter is gone; a
  // destroyed device would fail here or under the validation layer.
  ASSERT_EQ(held->v10.vkCreateBuffer(held->device, &info, nullptr, &buffer), VK_SUCCESS);
  {
    // Vulkan wants access to a queue synchronised by the caller, and this one is meant to be used
    // from more than one place, so the wait is made under the context's lock.
    std::lock_guard lock(*held->queue_lock);
    EXPECT_EQ(held->v10.vkQueueWaitIdle(held->queue), VK_SUCCESS);
  }
  // The buffer goes while the test still holds the context, because the function table and the
  // device are both reached through it.
  held->v10.vkDestroyBuffer(held->device, buffer, nullptr);
  held.reset();
}

// Fails without writing to the capabilities, as a query on a lost surface may.
VkResult lost_surface(VkPhysicalDevice /*device*/, VkSurfaceKHR /*surface*/,
                      VkSurfaceCapabilitiesKHR* /*capabilities*/) {
  return VK_ERROR_SURFACE_LOST_KHR;
}

// Given to create as its hook, so the function is replaced before creation queries the surface;
// nothing has to be saved, since the driver is never called.
void lose_the_surface(velmor::present::vulkan::SurfaceFunctions& surface,
                      velmor::vulkan::device::DeviceTables& /*device*/) {
  surface.vkGetPhysicalDeviceSurfaceCapabilitiesKHR = &lost_surface;
}

// The last step fails: everything made before it goes (the validation layer names any object
// left on a device or instance, LeakSanitizer any memory), shared or own device alike.
TEST_F(VulkanWindow, AFailedCreationLeavesNothing) {
  platform::sdl::WindowAttributes a;
  a.title = "failing presenter";
  // One window serves all the attempts below. A failed one must leave it fit for the next, which
  // the last creation confirms.
  auto window = loop.create_window(a);
  ASSERT_TRUE(window.has_value()) << window.error();
  const auto handle = (*window)->native_handle();
  ASSERT_TRUE(handle.has_value()) << handle.error();
  // The cast gives both entries the type const char*; a bare nullptr beside a string literal would
  // leave the loop's list without one element type.
  for (const char* copy : {static_cast<const char*>(nullptr), "1"}) {
    const velmor::testing::ScopedEnv env("VELMOR_COPY_SCREENS", copy);
    auto made = VulkanPresenter::create(*handle, 640, 480, &lose_the_surface);
    ASSERT_FALSE(made.has_value());
    // The text names the step that failed and the Vulkan result, so a failure at an earlier step
    // would be noticed.
    EXPECT_EQ(made.error(), "querying surface capabilities: ERROR_SURFACE_LOST_KHR");
  }
  // A window system without a surface extension fails before anything is made.
  velmor::present::NativeWindow other = *handle;
  other.kind = static_cast<velmor::present::NativeWindow::Kind>(9);
  auto made = VulkanPresenter::create(other, 640, 480);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "querying surface extensions: ERROR_EXTENSION_NOT_PRESENT");
  // And the window still takes a presenter afterwards.
  EXPECT_TRUE(VulkanPresenter::create(*handle, 640, 480).has_value());
}

// A renderer surface: an image on the shared device in the general layout, as the renderer
// leaves its output.
struct TestSurface {
  // Keeps the device alive until the destructor body has run: members are released after it, and
  // it needs both the device and the function table.
  std::shared_ptr<gpu::VulkanContext> context;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;

  // Makes the image, its memory and its view in that order. Failures are noted with EXPECT because
  // the ASSERT macros return from the function, which a constructor does not allow.
  explicit TestSurface(std::shared_ptr<gpu::VulkanContext> c) : context(std::move(c)) {
    const auto& f = context->v10;
    auto info =
        velmor::vulkan::device::vk_struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    // Twice the size of the 400 x 240 screen each way; the test shows a quarter of it, through
    // texture coordinates up to 0.5.
    info.extent = {800, 480, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Sampling is the only use: the test puts the view into descriptor sets and never draws or
    // copies the image.
    info.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
    EXPECT_EQ(f.vkCreateImage(context->device, &info, nullptr, &image), VK_SUCCESS);
    VkMemoryRequirements needs{};
    f.vkGetImageMemoryRequirements(context->device, image, &needs);
    auto allocate = velmor::vulkan::device::vk_struct<VkMemoryAllocateInfo>(
        VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocate.allocationSize = needs.size;
    // The type must be one the image accepts, by its bit mask, and be local to the device.
    allocate.memoryTypeIndex = *velmor::present::vulkan::find_memory_type(
        context->memory_properties, needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    EXPECT_EQ(f.vkAllocateMemory(context->device, &allocate, nullptr, &memory), VK_SUCCESS);
    // Memory has to be bound before the view is made; Vulkan does not allow a view of an image
    // without memory.
    EXPECT_EQ(f.vkBindImageMemory(context->device, image, memory, 0), VK_SUCCESS);
    auto view_info = velmor::vulkan::device::vk_struct<VkImageViewCreateInfo>(
        VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    view_info.image = image;
    view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = VK_FORMAT_R8G8B8A8_UNORM;
    view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    EXPECT_EQ(f.vkCreateImageView(context->device, &view_info, nullptr, &view), VK_SUCCESS);
  }
  // A copy would destroy the same three handles a second time.
  TestSurface(const TestSurface&) = delete;
  TestSurface& operator=(const TestSurface&) = delete;
  // In reverse order of creation: the view before its image, and the image before the memory it is
  // bound to. No submitted work uses them, so there is nothing to wait for.
  ~TestSurface() {
    const auto& f = context->v10;
    f.vkDestroyImageView(context->device, view, nullptr);
    f.vkDestroyImage(context->device, image, nullptr);
    f.vkFreeMemory(context->device, memory, nullptr);
  }
};

// The size and the number of bytes are not compared, so tests can describe a short picture, with
// fewer bytes than w * h * 4, or one with none.
velmor::present::ScreenPicture host_picture(std::uint32_t w, std::uint32_t h,
                                            const std::vector<std::uint8_t>& bytes) {
  velmor::present::ScreenPicture p;
  p.width = w;
  p.height = h;
  p.pixels = bytes;
  return p;
}

// Calls prepare_picture without presenting, so the frame slot stays the same and no upload runs.
// What a slot shows depends on the bytes it has been given and on whether an earlier picture was
// uploaded.
TEST_F(VulkanWindow, PreparingTheScreenSlots) {
  using velmor::present::vulkan::PreparedPicture;
  using velmor::present::vulkan::ScreenSlot;
  auto made = make();
  ASSERT_TRUE(made.has_value()) << made.error();
  VulkanPresenter& p = *made->vulkan();
  EXPECT_EQ(p.screen_image(ScreenSlot::top).width, 400U);
  EXPECT_EQ(p.screen_image(ScreenSlot::bottom).width, 320U);
  EXPECT_EQ(p.screen_image(ScreenSlot::right_eye).height, 240U);

  // Nothing arrived yet: every slot shows nothing.
  const std::vector<std::uint8_t> none;
  for (const auto slot : {ScreenSlot::top, ScreenSlot::bottom, ScreenSlot::right_eye}) {
    // The size is a full one but there are no bytes, and no earlier picture to fall back on.
    const auto prepared = p.prepare_picture(slot, host_picture(400, 240, none));
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    EXPECT_EQ(prepared->kind, PreparedPicture::Kind::nothing);
  }

  // A 400 x 240 bottom picture remakes the bottom image at once and is shown that frame.
  std::vector<std::uint8_t> full(400 * 240 * 4);
  // Seven is odd, so the bytes run through all 256 values before repeating, and a misplaced copy
  // is likely to show in the comparison.
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<std::uint8_t>(i * 7);
  const VkImage old_bottom = p.screen_image(ScreenSlot::bottom).image;
  auto prepared = p.prepare_picture(ScreenSlot::bottom, host_picture(400, 240, full));
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  EXPECT_EQ(prepared->kind, PreparedPicture::Kind::own_image);
  // A reference to the slot's state, so it follows the later calls and the checks below read the
  // current values.
  const auto& bottom = p.screen_image(ScreenSlot::bottom);
  EXPECT_EQ(bottom.width, 400U);
  EXPECT_NE(bottom.image, old_bottom);
  EXPECT_TRUE(bottom.upload_pending && bottom.has_picture);
  EXPECT_FALSE(bottom.uploaded_once);  // the first upload starts from the undefined layout
  // There is a staging buffer for each frame slot, mapped for writing. The pointer stays good for
  // the next picture too, because that one has the same size and nothing is remade.
  const std::uint8_t* staged = bottom.staging[p.frame_slot()].mapped;
  EXPECT_EQ(std::memcmp(staged, full.data(), full.size()), 0);

  // A short picture copies what it has; the rest keeps the last picture's bytes.
  const std::vector<std::uint8_t> half(400 * 120 * 4, 0xAB);
  prepared = p.prepare_picture(ScreenSlot::bottom, host_picture(400, 240, half));
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  EXPECT_EQ(prepared->kind, PreparedPicture::Kind::own_image);
  EXPECT_EQ(p.screen_image(ScreenSlot::bottom).image, bottom.image);  // same size: no remake
  EXPECT_EQ(staged[0], 0xAB);
  EXPECT_EQ(staged[half.size() - 1], 0xAB);
  EXPECT_EQ(std::memcmp(staged + half.size(), full.data() + half.size(), full.size() - half.size()),
            0);

  // Not uploaded yet, an empty picture shows nothing.
  prepared = p.prepare_picture(ScreenSlot::bottom, host_picture(0, 0, none));
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->kind, PreparedPicture::Kind::nothing);

  // A right eye with a size but no bytes is absent.
  EXPECT_TRUE(host_picture(400, 240, none).absent());
  prepared = p.prepare_picture(ScreenSlot::right_eye, host_picture(400, 240, none));
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->kind, PreparedPicture::Kind::nothing);

  // A renderer surface is drawn where it is, through the frame slot's surface set; the slot's
  // own picture no longer counts, so an empty host picture afterwards shows nothing.
  ASSERT_TRUE(p.prepare_picture(ScreenSlot::top, host_picture(400, 240, full)).has_value());
  {
    // In an inner scope, so the surface is destroyed while the presenter and its device still
    // exist.
    TestSurface surface(p.context());
    velmor::present::ScreenPicture picture;
    picture.kind = velmor::present::ScreenPicture::Kind::surface;
    picture.width = 800;
    picture.height = 480;
    // Half of 800 x 480 each way, that is 400 x 240. The bounds lie just inside the area, to keep
    // sampling from reaching the texels beyond it.
    picture.area = {0.0F, 0.0F, 0.5F, 0.5F};
    picture.bounds = {0.001F, 0.001F, 0.499F, 0.499F};
    // The picture carries the view as a plain 64-bit number; the check on prepared->view shows
    // that it comes back as the same handle.
    picture.view = reinterpret_cast<std::uint64_t>(surface.view);
    prepared = p.prepare_picture(ScreenSlot::top, picture);
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    EXPECT_EQ(prepared->kind, PreparedPicture::Kind::surface);
    EXPECT_EQ(prepared->view, surface.view);
    EXPECT_EQ(prepared->area[2], 0.5F);
    EXPECT_EQ(prepared->bounds[3], 0.499F);
    // The host picture prepared just before had set this, so the surface must have cleared it.
    EXPECT_FALSE(p.screen_image(ScreenSlot::top).has_picture);

    // Both special-screen inputs and both eyes, one of them the surface.
    std::array<PreparedPicture, 3> frame{};
    frame[0] = *prepared;
    frame[1].kind = PreparedPicture::Kind::own_image;
    frame[2].kind = PreparedPicture::Kind::own_image;
    // Only the descriptor sets are written, and the validation layer checks the views and layouts
    // in them. Nothing is drawn, so the surface may go at the end of the block.
    p.write_special_set(frame);
    p.write_stereo_set(frame);
  }
  prepared = p.prepare_picture(ScreenSlot::top, host_picture(0, 0, none));
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->kind, PreparedPicture::Kind::nothing);
}

// Acquire results handed out in order before the driver's own; a suboptimal one acquires for
// real first. A count of failing command-buffer begins.
std::vector<VkResult> acquire_script;
// The driver's acquire, saved by VulkanFrames::SetUp for each presenter.
PFN_vkAcquireNextImageKHR real_acquire = nullptr;
VkResult scripted_acquire(VkDevice device, VkSwapchainKHR swapchain, std::uint64_t timeout,
                          VkSemaphore semaphore, VkFence fence, std::uint32_t* index);
// A compositor that never hands an image back: an acquire without a bound is noted and refused
// (it would never end), a bounded one times out at once, its bound noted.
bool stuck_compositor = false;
bool endless_acquire = false;
std::uint64_t acquire_bound = 0;
// The stuck compositor goes first, then the script, and the driver's own acquire once the script
// is empty, so a test needs to list only the results it cares about.
VkResult scripted_acquire(VkDevice device, VkSwapchainKHR swapchain, std::uint64_t timeout,
                          VkSemaphore semaphore, VkFence fence, std::uint32_t* index) {
  if (stuck_compositor) {
    if (timeout == std::numeric_limits<std::uint64_t>::max()) {
      endless_acquire = true;
      // An error in place of the endless wait lets the test fail on the flag; calling the driver
      // could block the whole run.
      return VK_ERROR_UNKNOWN;
    }
    acquire_bound = timeout;
    return VK_TIMEOUT;
  }
  if (acquire_script.empty())
    return real_acquire(device, swapchain, timeout, semaphore, fence, index);
  const VkResult next = acquire_script.front();
  // Each acquire uses up one entry, whatever its result.
  acquire_script.erase(acquire_script.begin());
  // These results give no image, so neither the index nor the semaphore is touched, just as with a
  // real failure.
  if (next != VK_SUBOPTIMAL_KHR) return next;
  // Suboptimal is a success code: the presenter goes on to draw and wait on the semaphore, so a
  // real image must be acquired and the semaphore really signalled.
  const VkResult r = real_acquire(device, swapchain, timeout, semaphore, fence, index);
  // Only a success is relabelled; a failure of the driver's own is passed on.
  return r == VK_SUCCESS ? VK_SUBOPTIMAL_KHR : r;
}
int failing_begins = 0;
PFN_vkBeginCommandBuffer real_begin = nullptr;
VkResult counted_begin(VkCommandBuffer commands, const VkCommandBufferBeginInfo* info);
// Fails without calling the driver, so nothing is recorded and the command buffer does not enter
// the recording state.
VkResult counted_begin(VkCommandBuffer commands, const VkCommandBufferBeginInfo* info) {
  if (failing_begins > 0) {
    --failing_begins;
    return VK_ERROR_OUT_OF_HOST_MEMORY;
  }
  return real_begin(commands, info);
}

int failing_submits = 0;
PFN_vkQueueSubmit real_submit = nullptr;
VkResult counted_submit(VkQueue queue, std::uint32_t count, const VkSubmitInfo* submits,
                        VkFence fence);
// A refused batch never reaches the queue, so the fence given with it stays unsignalled; the
// lost-device test depends on this.
VkResult counted_submit(VkQueue queue, std::uint32_t count, const VkSubmitInfo* submits,
                        VkFence fence) {
  if (failing_submits > 0) {
    --failing_submits;
    return VK_ERROR_DEVICE_LOST;
  }
  return real_submit(queue, count, submits, fence);
}
// A wait on a fence that has not signalled: one without a bound is noted and refused (it would
// never end), a bounded one runs out at once, its bound noted.
PFN_vkWaitForFences real_wait = nullptr;
PFN_vkGetFenceStatus real_fence_status = nullptr;
bool endless_wait = false;
std::uint64_t wait_bound = 0;
VkResult noting_wait(VkDevice device, std::uint32_t count, const VkFence* fences, VkBool32 all,
                     std::uint64_t timeout);
// Looks at the fence before it waits. Only a wait on a single unsignalled fence is treated
// specially; a signalled one, or several at once, goes to the driver with its own timeout.
VkResult noting_wait(VkDevice device, std::uint32_t count, const VkFence* fences, VkBool32 all,
                     std::uint64_t timeout) {
  if (count == 1 && real_fence_status(device, fences[0]) == VK_NOT_READY) {
    if (timeout == std::numeric_limits<std::uint64_t>::max()) {
      endless_wait = true;
      return VK_ERROR_UNKNOWN;
    }
    wait_bound = timeout;
    // With a timeout of 0 the driver answers VK_TIMEOUT at once if the fence is still unsignalled,
    // so the test sees the real result without sitting through the bound.
    return real_wait(device, count, fences, all, 0);
  }
  return real_wait(device, count, fences, all, timeout);
}

// A presenter in a 400 x 480 window whose acquire, begin and submit go through the hooks above.
// Tests steer them through the globals, and SetUp clears those because a test that ended early can
// leave some set.
class VulkanFrames : public VulkanWindow {
 protected:
  void SetUp() override {
    VulkanWindow::SetUp();
    made.emplace(make({400, 480}));
    ASSERT_TRUE(made->has_value()) << made->error();
    // Points into made, so it is valid only until TearDown resets that.
    p = (*made)->vulkan();
    auto& f = p->device_functions();
    // The hooks go in after creation, so creation itself runs on the driver's functions. Each one
    // is saved before it is replaced.
    real_acquire = f.extensions.vkAcquireNextImageKHR;
    f.extensions.vkAcquireNextImageKHR = &scripted_acquire;
    real_begin = f.v10.vkBeginCommandBuffer;
    f.v10.vkBeginCommandBuffer = &counted_begin;
    real_submit = f.v10.vkQueueSubmit;
    f.v10.vkQueueSubmit = &counted_submit;
    // Saved only: noting_wait is installed by the one test that needs it, and the other tests wait
    // on their fences as usual.
    real_wait = f.v10.vkWaitForFences;
    real_fence_status = f.v10.vkGetFenceStatus;
    acquire_script.clear();
    failing_begins = 0;
    failing_submits = 0;
    endless_wait = false;
    wait_bound = 0;
    stuck_compositor = false;
    endless_acquire = false;
    acquire_bound = 0;
    (void)take_lines();
  }
  void TearDown() override {
    // The presenter and its window go before the base class is torn down; left to the destructor,
    // as a member, they would outlive that step.
    made.reset();
    VulkanWindow::TearDown();
  }

  // One ordinary frame: a full top and bottom picture and no right eye. The vectors are members,
  // so a test can change the bytes between frames.
  base::Status<velmor::present::PresentError> frame() {
    return p->present_frame(host_picture(400, 240, top), host_picture(320, 240, bottom),
                            host_picture(0, 0, none));
  }

  std::vector<std::uint8_t> top = std::vector<std::uint8_t>(400 * 240 * 4, 0x80);
  std::vector<std::uint8_t> bottom = std::vector<std::uint8_t>(320 * 240 * 4, 0x40);
  std::vector<std::uint8_t> none;
  // Optional because the fixture is constructed before SetUp, and there is no presenter to hold
  // until the video subsystem runs.
  std::optional<base::Result<Presenter, std::string>> made;
  VulkanPresenter* p = nullptr;
};

// A skipped frame counts as success and keeps its frame slot. The fourth time-out in a row gives
// the out-of-date error, clears the count and sets the mark; the rebuild then happens in the frame
// after it.
TEST_F(VulkanFrames, ThreeTimeOutsSkipAndTheFourthRebuilds) {
  ASSERT_TRUE(frame().has_value());
  // The slot moves on only when a frame was presented, so it serves below to tell presented frames
  // from skipped ones.
  EXPECT_EQ(p->frame_slot(), 1U);
  // Not ready and timed out are counted alike, which is why the script mixes them.
  acquire_script = {VK_NOT_READY, VK_TIMEOUT, VK_NOT_READY, VK_NOT_READY};
  for (std::uint32_t n = 1; n <= 3; ++n) {
    EXPECT_TRUE(frame().has_value()) << n;
    EXPECT_EQ(p->acquire_timeouts(), n);
    EXPECT_EQ(p->frame_slot(), 1U);
  }
  const auto fourth = frame();
  ASSERT_FALSE(fourth.has_value());
  EXPECT_TRUE(fourth.error().is_out_of_date());
  EXPECT_EQ(fourth.error().to_string(), "the swapchain is out of date and was recreated");
  EXPECT_EQ(p->acquire_timeouts(), 0U);
  EXPECT_TRUE(p->rebuild_needed());
  const auto lines = take_lines();
  EXPECT_TRUE(
      std::ranges::find(lines, "swapchain acquire timed out 4 times, rebuilding swapchain") !=
      lines.end())
      << ::testing::PrintToString(lines);

  // The script is used up, so this frame rebuilds first and then acquires from the driver.
  ASSERT_TRUE(frame().has_value());
  EXPECT_FALSE(p->rebuild_needed());
  EXPECT_TRUE(has_line_starting(take_lines(), "rebuilt swapchain at 400x480"));
  EXPECT_EQ(p->frame_slot(), 0U);  // two presented frames
}

// A stuck compositor: each acquire ends at its bound and the frame is skipped, so the program
// goes on; once images come back the frames present again.
TEST_F(VulkanFrames, AStuckCompositorSkipsFramesInsteadOfHanging) {
  stuck_compositor = true;
  // Three frames, one short of the count that would turn the skip into a rebuild.
  for (std::uint32_t n = 1; n <= 3; ++n) {
    EXPECT_TRUE(frame().has_value()) << n;
    EXPECT_FALSE(endless_acquire);
    // The presenter has to pass its own limit, in nanoseconds as Vulkan takes it, and not the
    // largest value, which means no bound.
    EXPECT_EQ(acquire_bound,
              static_cast<std::uint64_t>(velmor::present::vulkan::ACQUIRE_WAIT_LIMIT.count()));
    EXPECT_EQ(p->acquire_timeouts(), n);
    EXPECT_EQ(p->frame_slot(), 0U);
  }
  stuck_compositor = false;
  ASSERT_TRUE(frame().has_value());
  // One successful acquire clears the count, so time-outs add up only when they follow each other.
  EXPECT_EQ(p->acquire_timeouts(), 0U);
  EXPECT_EQ(p->frame_slot(), 1U);
}

TEST_F(VulkanFrames, OutOfDateAmidTimeOutsClearsTheCount) {
  // The count goes 1, 2, then 0 at the out-of-date result, then 1. Without the clearing, the last
  // entry would make it 3.
  acquire_script = {VK_TIMEOUT, VK_TIMEOUT, VK_ERROR_OUT_OF_DATE_KHR, VK_TIMEOUT};
  EXPECT_TRUE(frame().has_value());
  EXPECT_TRUE(frame().has_value());
  EXPECT_EQ(p->acquire_timeouts(), 2U);
  const auto out = frame();
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().is_out_of_date());
  EXPECT_EQ(p->acquire_timeouts(), 0U);
  EXPECT_TRUE(p->rebuild_needed());
  EXPECT_TRUE(frame().has_value());  // rebuilt, then a time-out
  EXPECT_EQ(p->acquire_timeouts(), 1U);
  EXPECT_FALSE(p->rebuild_needed());
}

TEST_F(VulkanFrames, SuboptimalPresentsThenRebuilds) {
  // The image can still be shown, so the frame is presented and the slot moves on; only then is
  // the rebuild marked, and the next frame carries it out.
  acquire_script = {VK_SUBOPTIMAL_KHR};
  ASSERT_TRUE(frame().has_value());
  EXPECT_EQ(p->frame_slot(), 1U);
  EXPECT_TRUE(p->rebuild_needed());
  ASSERT_TRUE(frame().has_value());
  EXPECT_FALSE(p->rebuild_needed());
  EXPECT_TRUE(has_line_starting(take_lines(), "rebuilt swapchain at"));
}

TEST_F(VulkanFrames, AZeroExtentSkipsWithSuccess) {
  auto& s = p->surface_functions();
  real_capabilities = s.vkGetPhysicalDeviceSurfaceCapabilitiesKHR;
  s.vkGetPhysicalDeviceSurfaceCapabilitiesKHR = &zero_extent;
  p->resize(0, 0);
  // Success, so the caller need not treat a minimised window as an error. The slot stays at 0
  // because nothing was presented.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(frame().has_value());
  EXPECT_EQ(p->frame_slot(), 0U);
  EXPECT_EQ(p->extent().width, 0U);
  s.vkGetPhysicalDeviceSurfaceCapabilitiesKHR = real_capabilities;
  p->resize(400, 480);
  ASSERT_TRUE(frame().has_value());
  EXPECT_EQ(p->frame_slot(), 1U);
}

// The image is already acquired when the recording fails. The frame ends with the error, the slot
// does not move on, and a rebuild is marked, so the next frame does not go on with the image that
// was never presented.
TEST_F(VulkanFrames, AFailedRecordingAfterTheAcquireLeavesTheSlotUsable) {
  failing_begins = 1;
  const auto failed = frame();
  ASSERT_FALSE(failed.has_value());
  // Not the out-of-date error, so a caller can tell a real failure from a swapchain that only has
  // to be rebuilt.
  EXPECT_FALSE(failed.error().is_out_of_date());
  EXPECT_EQ(failed.error().to_string(), "begin command buffer: ERROR_OUT_OF_HOST_MEMORY");
  EXPECT_EQ(p->frame_slot(), 0U);
  EXPECT_TRUE(p->rebuild_needed());
  // The same slot's fence was signalled by the empty batch: these frames do not hang.
  ASSERT_TRUE(frame().has_value());
  ASSERT_TRUE(frame().has_value());
  ASSERT_TRUE(frame().has_value());
  // Three presented frames take the slot from 0 to 1, 0 and 1, so the failed frame's slot was
  // waited on and used twice.
  EXPECT_EQ(p->frame_slot(), 1U);
  EXPECT_TRUE(p->screen_image(velmor::present::vulkan::ScreenSlot::top).uploaded_once);
}

// A lost device: the failed frame's empty batch cannot signal the slot's fence either, so the
// slot's next wait ends at its bound with the presenter's error, and every later one too.
TEST_F(VulkanFrames, AFenceTheFailedFrameCouldNotSignalEndsItsWaitWithAnError) {
  // The begin fails first, then the empty batch that should have signalled the fence is refused as
  // well.
  failing_begins = 1;
  failing_submits = 1;
  const auto failed = frame();
  ASSERT_FALSE(failed.has_value());
  // The caller gets the first error; the refused batch shows only in the log and in the used-up
  // counter.
  EXPECT_EQ(failed.error().to_string(), "begin command buffer: ERROR_OUT_OF_HOST_MEMORY");
  EXPECT_EQ(failing_submits, 0);
  EXPECT_TRUE(has_line_starting(take_lines(), "a failed frame's fence could not be signalled"));

  // Installed after the failed frame, so it sees only the waits on the fence that can no longer
  // signal.
  p->device_functions().v10.vkWaitForFences = &noting_wait;
  for (int n = 0; n < 2; ++n) {
    const auto waited = frame();
    ASSERT_FALSE(waited.has_value()) << n;
    EXPECT_FALSE(waited.error().is_out_of_date());
    EXPECT_EQ(waited.error().to_string(), "waiting for a fence: TIMEOUT");
    EXPECT_FALSE(endless_wait);
    // Fence timeouts are in nanoseconds, so this bound is 10 seconds; the hook lets it run out at
    // once.
    EXPECT_EQ(wait_bound, 10'000'000'000U);
    EXPECT_EQ(p->frame_slot(), 0U);
  }
}

// Once the first frame was uploaded, an empty picture keeps showing it; a short picture in the
// next frame slot takes its tail from the slot the last picture went to.
TEST_F(VulkanFrames, KeptPicturesAcrossFrameSlots) {
  using velmor::present::vulkan::PreparedPicture;
  using velmor::present::vulkan::ScreenSlot;
  for (std::size_t i = 0; i < top.size(); ++i) top[i] = static_cast<std::uint8_t>(i * 13);
  ASSERT_TRUE(frame().has_value());
  ASSERT_EQ(p->frame_slot(), 1U);
  const auto& image = p->screen_image(ScreenSlot::top);
  EXPECT_TRUE(image.uploaded_once);

  // Differs from the slot test above only in that the picture was uploaded by a presented frame,
  // so there is an image to go on showing.
  auto prepared = p->prepare_picture(ScreenSlot::top, host_picture(0, 0, none));
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  EXPECT_EQ(prepared->kind, PreparedPicture::Kind::own_image);

  const std::vector<std::uint8_t> half(400 * 120 * 4, 0x5C);
  prepared = p->prepare_picture(ScreenSlot::top, host_picture(400, 240, half));
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  EXPECT_EQ(prepared->kind, PreparedPicture::Kind::own_image);
  // The full picture was staged for slot 0 and this one goes to slot 1, whose buffer never held
  // it; the lower 120 rows must therefore have been copied across.
  const std::uint8_t* staged = image.staging[1].mapped;
  EXPECT_EQ(std::memcmp(staged, half.data(), half.size()), 0);
  EXPECT_EQ(std::memcmp(staged + half.size(), top.data() + half.size(), top.size() - half.size()),
            0);
}

// The window as the X server shows it once `present` has run often enough for its frame to
// reach the server (the driver hands presents over in its own time), against `want`.
::testing::AssertionResult window_shows(Presenter& presenter, const std::function<bool()>& present,
                                        const velmor::testing::Picture& want,
                                        std::string_view name) {
  const auto handle = presenter.window().native_handle();
  if (!handle) return ::testing::AssertionFailure() << handle.error();
  velmor::testing::keep_window_contents(handle->display, handle->window);
  velmor::testing::Picture got(want.width, want.height);
  for (int tries = 0; tries < 100; ++tries) {
    // Each frame has to be presented; a skipped one counts as success here and just costs a try.
    if (!present()) return ::testing::AssertionFailure() << "the frame was not presented";
    auto pixels =
        velmor::testing::window_pixels(handle->display, handle->window, want.width, want.height);
    if (!pixels) return ::testing::AssertionFailure() << "XGetImage gave nothing";
    got.pixels = std::move(*pixels);
    // Every pixel has to match in a single read, so a window that is only partly updated is read
    // again.
    if (got.pixels == want.pixels) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Reached when the tries ran out. The comparison allows no difference, so it reports the
  // mismatch under the given name.
  return velmor::testing::pictures_within(got, want, 0, name);
}

// The pictures' bytes at the pieces of a layout whose pieces show them one to one.
void place(velmor::testing::Picture& window, const velmor::present::ScreenPicture& picture,
           const gpu::Rect& at) {
  // Neither scales nor clips: the caller makes sure that the piece has the picture's size and lies
  // within the window.
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      // Four bytes a pixel, red first, rows from the top without padding.
      const std::uint8_t* px = picture.pixels.data() + 4 * (std::size_t{y} * picture.width + x);
      // Packs the bytes as the window's pixels are read, red lowest, with alpha forced to opaque:
      // bytes 0x10, 0x20, 0x30 become 0xFF302010.
      window.at(static_cast<int>(at.x) + static_cast<int>(x),
                static_cast<int>(at.y) + static_cast<int>(y)) = 0xFF000000 | std::uint32_t{px[0]} |
                                                                std::uint32_t{px[1]} << 8 |
                                                                std::uint32_t{px[2]} << 16;
    }
  }
}

// The software rasteriser's lit-triangle frame, handed over as host pictures, Stacked in a
// 400 x 480 window with the "pixels" filter: the window holds both pictures exactly.
TEST_F(VulkanFrames, TheLitTriangleFrameInTheWindow) {
  memory::GuestMemory memory{0, 0x4000000};
  velmor::testing::LitFrame lit{memory};
  velmor::testing::FrameEndCounter* counter = nullptr;
  {
    // Lives only for this block: the commands are run and the renderer is gone before the screens
    // are read from guest memory.
    std::unique_ptr<gpu::Gpu> gpu = velmor::testing::LitFrame::make_gpu(counter);
    velmor::testing::QuietHook hook;
    const gpu::MemoryContext context{memory, 0x14000000};
    for (const gpu::GpuCommand& c : lit.commands()) gpu->execute(c, context, hook);
  }
  // The rendered screens are checked first, so a later mismatch in the window points to the
  // presenter and not to the rasteriser.
  ASSERT_TRUE(lit.screens_match("_presented"));
  const std::vector<std::uint8_t> top_pixels = lit.screen_rgba(false);
  const std::vector<std::uint8_t> bottom_pixels = lit.screen_rgba(true);
  const auto top_picture = host_picture(400, 240, top_pixels);
  const auto bottom_picture = host_picture(320, 240, bottom_pixels);

  p->settings.layout_kind = static_cast<std::uint8_t>(gpu::LayoutKind::Stacked);
  p->settings.filter = 2;

  // Before any picture arrived the window is black.
  velmor::testing::Picture want(400, 480);
  std::ranges::fill(want.pixels, 0xFF000000);
  // Has to run before the lit frame: once pictures were uploaded, empty ones would keep showing
  // them and the window would not be black.
  const auto nothing = [&] {
    return p
        ->present_frame(host_picture(0, 0, none), host_picture(0, 0, none),
                        host_picture(0, 0, none))
        .has_value();
  };
  EXPECT_TRUE(window_shows(**made, nothing, want, "no_pictures_window"));

  // The expected places come from the layout code itself, so this test is about the pixels inside
  // the pieces and not about where they lie.
  const auto pieces =
      gpu::ScreenLayout::pieces(400, 480, gpu::LayoutKind::Stacked, 400.0F, false, false, 0, false);
  ASSERT_EQ(pieces.size(), 2U);
  for (const gpu::LayoutPiece& piece : pieces) {
    const auto& picture = piece.picture == gpu::PICTURE_BOTTOM ? bottom_picture : top_picture;
    // Sizes must be equal for a one-to-one copy; with any scaling the picture's bytes could not be
    // compared directly. Whole numbers this small are exact in a float.
    ASSERT_EQ(piece.destination.width, static_cast<float>(picture.width));
    ASSERT_EQ(piece.destination.height, static_cast<float>(picture.height));
    place(want, picture, piece.destination);
  }
  const auto lit_frame = [&] {
    return p->present_frame(top_picture, bottom_picture, host_picture(0, 0, none)).has_value();
  };
  EXPECT_TRUE(window_shows(**made, lit_frame, want, "lit_triangle_window"));
}

// At 1280 x 720, every layout that shows pieces, Fuse and the two side-by-side stereo modes:
// each piece's centre shows its own flat picture.
TEST_F(VulkanWindow, EachPieceCentreShowsItsPicture) {
  // A window size of its own, so the test uses the plain fixture and the driver's functions
  // without hooks.
  auto made = make({1280, 720});
  ASSERT_TRUE(made.has_value()) << made.error();
  VulkanPresenter& p = *made->vulkan();
  // One opaque colour throughout, so scaling a picture does not change the value at a piece's
  // centre.
  const auto flat = [](std::uint32_t w, std::array<std::uint8_t, 3> rgb) {
    std::vector<std::uint8_t> out(std::size_t{w} * 240 * 4);
    for (std::size_t i = 0; i < out.size(); i += 4) {
      out[i] = rgb[0];
      out[i + 1] = rgb[1];
      out[i + 2] = rgb[2];
      out[i + 3] = 0xFF;
    }
    return out;
  };
  const auto handle = made->window().native_handle();
  ASSERT_TRUE(handle.has_value()) << handle.error();
  velmor::testing::keep_window_contents(handle->display, handle->window);

  struct Case {
    gpu::LayoutKind kind;
    std::uint8_t stereo;
  };
  const std::vector<Case> cases = {
      {gpu::LayoutKind::Stacked, 0},
      {gpu::LayoutKind::SideBySide, 0},
      {gpu::LayoutKind::TopOnly, 0},
      {gpu::LayoutKind::BottomOnly, 0},
      {gpu::LayoutKind::LargeTop, 0},
      {gpu::LayoutKind::BottomOverTop, 0},
      {gpu::LayoutKind::Fuse, 0},
      {gpu::LayoutKind::Stacked, gpu::STEREO_SIDE_BY_SIDE},
      {gpu::LayoutKind::Stacked, gpu::STEREO_HALF_SIDE_BY_SIDE},
  };
  // A shade of its own for each case, so a frame of the case before never passes.
  std::uint8_t shade = 100;
  for (const Case& c : cases) {
    // The nine cases get the shades 110, 120 and so on up to 190, which fit in a byte.
    shade = static_cast<std::uint8_t>(shade + 10);
    const auto left = flat(400, {shade, 0, 0});
    const auto right = flat(400, {0, shade, 0});
    const auto bottom = flat(320, {0, 0, shade});
    // Indexed by a piece's picture number: red for the top or left eye, green for the right eye,
    // blue for the bottom screen.
    const std::array<std::uint32_t, 3> colour_of = {0xFF000000U | shade,
                                                    0xFF000000U | std::uint32_t{shade} << 8,
                                                    0xFF000000U | std::uint32_t{shade} << 16};
    SCOPED_TRACE(::testing::Message() << "layout " << static_cast<int>(c.kind) << ", stereo "
                                      << static_cast<int>(c.stereo));
    // The settings are public and changed between frames; the swapchain is not rebuilt for them
    // here.
    p.settings.layout_kind = static_cast<std::uint8_t>(c.kind);
    p.settings.stereo_mode = c.stereo;
    p.settings.filter = 2;
    const bool stereo = c.stereo != 0;
    const auto present = [&] {
      return p
          .present_frame(host_picture(400, 240, left), host_picture(320, 240, bottom),
                         stereo ? host_picture(400, 240, right) : host_picture(0, 0, {}))
          .has_value();
    };
    // Called with the same window size, layout and stereo mode as the presenter has, so the probes
    // lie where it should draw.
    const auto pieces =
        gpu::ScreenLayout::pieces(1280, 720, c.kind, 400.0F, false, false, c.stereo, stereo);
    ASSERT_FALSE(pieces.empty());
    // Each centre shows the last piece drawn over it.
    std::vector<std::pair<std::size_t, std::uint32_t>> probes;
    for (const gpu::LayoutPiece& piece : pieces) {
      const float cx = piece.destination.x + piece.destination.width / 2;
      const float cy = piece.destination.y + piece.destination.height / 2;
      // Starts as the piece's own picture; going through the pieces in drawing order, each later
      // one that covers the centre replaces it. In a layout with overlapping pieces a probe may
      // thus expect another piece's colour.
      std::uint8_t shown = piece.picture;
      for (const gpu::LayoutPiece& over : pieces) {
        const gpu::Rect& d = over.destination;
        if (cx >= d.x && cx < d.x + d.width && cy >= d.y && cy < d.y + d.height) {
          shown = over.picture;
        }
      }
      // A picture number past the end of the colour table ends the test before it is used as an
      // index.
      ASSERT_LT(shown, colour_of.size());
      // The centre is cut down to whole pixels before it becomes an index: (640.5, 360) gives 360
      // * 1280 + 640 = 461440.
      probes.emplace_back(static_cast<std::size_t>(cy) * 1280 + static_cast<std::size_t>(cx),
                          colour_of[shown]);
    }
    bool all = false;
    std::vector<std::uint32_t> pixels;
    for (int tries = 0; tries < 100 && !all; ++tries) {
      ASSERT_TRUE(present());
      auto read = velmor::testing::window_pixels(handle->display, handle->window, 1280, 720);
      ASSERT_TRUE(read.has_value());
      pixels = std::move(*read);
      // All the probes have to match in the same read, so pieces from different frames are not
      // added up to a pass.
      all = std::ranges::all_of(
          probes, [&](const auto& probe) { return pixels[probe.first] == probe.second; });
      if (!all) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Compared again one by one, so a failure names the pixel: the remainder by 1280 is its column
    // and the quotient its row.
    for (const auto& [at, colour] : probes) {
      EXPECT_EQ(pixels[at], colour) << "at " << at % 1280 << ", " << at / 1280;
    }
  }
}

}  // namespace
}  // namespace velmor::present
