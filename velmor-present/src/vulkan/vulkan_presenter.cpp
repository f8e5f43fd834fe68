// The presenter's creation, its settings and summary, and its teardown.
#include "velmor-present/src/vulkan/vulkan_presenter.hpp"

#include <fmt/format.h>

#include <mutex>

#include "velmor-present/src/vulkan/present_choice.hpp"
#include "velmor-present/src/vulkan/vulkan_log.hpp"
#include "velmor-present/src/vulkan_overlay/overlay_painter.hpp"
#include "velmor-vulkan/src/device/vk_result.hpp"
#include "velmor-vulkan/src/device/vulkan_context.hpp"

namespace velmor::present::vulkan {

// Creates the presenter in dependent steps and takes it down so that each object goes before what
// it was made from. A failed Vulkan call becomes text such as "creating a framebuffer: " followed
// by the result's name, and create passes the first failure on. The destructor runs destroy, which
// tests handles and so also fits a half-made presenter. context_ tells a shared device from an own
// one: it decides whether waiting takes the queue lock and whether the device is destroyed here.
// resize and set_vsync only store a value and raise rebuild_needed_, leaving the Vulkan work to
// rebuild_swapchain.
std::string step_failure(std::string_view context, VkResult result) {
  return fmt::format("{}: {}", context, velmor::vulkan::device::vk_result_name(result));
}

base::Result<std::unique_ptr<VulkanPresenter>, std::string> VulkanPresenter::create(
    const NativeWindow& window, std::uint32_t width, std::uint32_t height, FunctionPatch patch) {
  // A failure below drops the half-made presenter, whose destructor destroys what was made.
  std::unique_ptr<VulkanPresenter> p(new VulkanPresenter(width, height));
  VELMOR_TRY(p->entry_, velmor::vulkan::device::load_vulkan());
  VELMOR_TRY_STATUS(p->make_instance(window));
  VELMOR_TRY_STATUS(p->make_surface(window));
  VELMOR_TRY_STATUS(p->choose_device());
  p->make_device();
  // make_device returns no error: a null device_ after it is the signal to make an own device, and
  // only a failure there ends the creation.
  if (!p->device_) VELMOR_TRY_STATUS(p->make_own_device());
  // Placed before the remaining steps so that their calls through these two tables, the painter's
  // included, use the replaced functions.
  if (patch != nullptr) patch(p->surface_functions_, p->functions_);
  presenter_log().info("Vulkan on {}{}", p->device_name_,
                       p->context_ ? ", the renderer's device too" : "");
  p->log_feedback_loop_extensions();
  VELMOR_TRY_STATUS(p->choose_format());
  VELMOR_TRY_STATUS(p->make_render_pass());
  VELMOR_TRY_STATUS(p->make_pipelines());
  VELMOR_TRY(auto painter, vulkan_overlay::OverlayPainter::create(
                               p->functions_.v10, p->device_, p->render_pass_, FRAME_SLOTS,
                               is_srgb_format(p->surface_format_.format)));
  p->overlay_ = std::make_unique<vulkan_overlay::OverlayPainter>(std::move(painter));
  VELMOR_TRY_STATUS(p->make_descriptors());
  VELMOR_TRY_STATUS(p->make_frame_slots());
  VELMOR_TRY_STATUS(p->make_screen_images());
  // Comes last because the views need the chosen format and the framebuffers need the render pass.
  // A zero-sized window still succeeds, giving a presenter without a swapchain.
  VELMOR_TRY_STATUS(p->rebuild_swapchain());
  return p;
}

VulkanPresenter::VulkanPresenter(std::uint32_t width, std::uint32_t height)
    : window_{width, height} {}

// Defined here because the header only forward-declares OverlayPainter, and destroying its
// unique_ptr needs the complete type.
VulkanPresenter::~VulkanPresenter() {
  destroy();
}

// Vulkan wants no other thread using the device's queues during this wait. On a shared device the
// context's lock keeps out the other users that take it.
VkResult VulkanPresenter::wait_idle() {
  if (context_) {
    std::lock_guard lock(*context_->queue_lock);
    return functions_.v10.vkDeviceWaitIdle(device_);
  }
  return functions_.v10.vkDeviceWaitIdle(device_);
}

void VulkanPresenter::destroy() {
  // Nothing may run on the device while its objects go; the device goes before its surface and
  // instance, and a shared device and instance stay with the context's other holders.
  if (device_ != VK_NULL_HANDLE) {
    const auto& f = functions_.v10;
    (void)wait_idle();
    finish_capture();
    for (ScreenImage& screen : screens_) destroy_screen_image(screen_image_device(), screen);
    destroy_framebuffers();
    if (swapchain_ != VK_NULL_HANDLE) {
      functions_.extensions.vkDestroySwapchainKHR(device_, swapchain_, nullptr);
      swapchain_ = VK_NULL_HANDLE;
    }
    for (FrameSlot& slot : slots_) {
      if (slot.image_available) f.vkDestroySemaphore(device_, slot.image_available, nullptr);
      if (slot.render_finished) f.vkDestroySemaphore(device_, slot.render_finished, nullptr);
      if (slot.fence) f.vkDestroyFence(device_, slot.fence, nullptr);
      // The command buffer and descriptor sets are only forgotten here; destroying their pools
      // below frees them.
      slot = FrameSlot{};
    }
    // The painter was created on this device, so it must go while the device still exists.
    overlay_.reset();
    if (command_pool_) f.vkDestroyCommandPool(device_, command_pool_, nullptr);
    command_pool_ = VK_NULL_HANDLE;
    if (sampler_) f.vkDestroySampler(device_, sampler_, nullptr);
    sampler_ = VK_NULL_HANDLE;
    for (ScreenPipeline& pipeline : pipelines_) destroy_screen_pipeline(f, device_, pipeline);
    for (VkDescriptorSetLayout* layout : {&stereo_set_layout_, &special_set_layout_}) {
      if (*layout) f.vkDestroyDescriptorSetLayout(device_, *layout, nullptr);
      *layout = VK_NULL_HANDLE;
    }
    // The pool takes its sets with it.
    if (descriptor_pool_) f.vkDestroyDescriptorPool(device_, descriptor_pool_, nullptr);
    descriptor_pool_ = VK_NULL_HANDLE;
    if (screen_set_layout_) f.vkDestroyDescriptorSetLayout(device_, screen_set_layout_, nullptr);
    screen_set_layout_ = VK_NULL_HANDLE;
    if (render_pass_) f.vkDestroyRenderPass(device_, render_pass_, nullptr);
    render_pass_ = VK_NULL_HANDLE;
    if (!context_) f.vkDestroyDevice(device_, nullptr);
    // Cleared for a shared device too, so a second call skips this whole block.
    device_ = VK_NULL_HANDLE;
  }
  // Vulkan requires the surface's swapchain to be gone before the surface, and the surface before
  // its instance.
  if (surface_ != VK_NULL_HANDLE) {
    surface_functions_.vkDestroySurfaceKHR(instance_.handle, surface_, nullptr);
    surface_ = VK_NULL_HANDLE;
  }
  if (owns_instance_ && instance_.handle != VK_NULL_HANDLE) {
    instance_.v10.vkDestroyInstance(instance_.handle, nullptr);
  }
  owns_instance_ = false;
  instance_.handle = VK_NULL_HANDLE;
  // Released after the surface, as this may be the last reference to the shared device and
  // instance.
  context_.reset();
  // The function pointers used above lead into this library, so it is let go last.
  entry_.library.reset();
}

// Asks the driver anew on each call through the instance's table, so it must not be called after
// destroy().
GpuSummary VulkanPresenter::gpu_summary() const {
  VkPhysicalDeviceProperties properties{};
  VkPhysicalDeviceFeatures features{};
  VkPhysicalDeviceMemoryProperties memory{};
  instance_.v10.vkGetPhysicalDeviceProperties(physical_device_, &properties);
  instance_.v10.vkGetPhysicalDeviceFeatures(physical_device_, &features);
  instance_.v10.vkGetPhysicalDeviceMemoryProperties(physical_device_, &memory);
  return summarise_gpu(properties, features, memory);
}

// Compares with the last size asked for, not with extent_. Going from 800x600 to 1024x768 and then
// 1280x720 between two frames leaves one pending rebuild, with 1280x720 in window_.
void VulkanPresenter::resize(std::uint32_t width, std::uint32_t height) {
  if (window_.width == width && window_.height == height) return;
  window_ = {width, height};
  rebuild_needed_ = true;
}

// Switching off and on again before the next frame still leaves the rebuild pending, since the
// flag is not taken back.
void VulkanPresenter::set_vsync(bool on) {
  if (vsync_ == on) return;
  vsync_ = on;
  rebuild_needed_ = true;
}

}  // namespace velmor::present::vulkan
