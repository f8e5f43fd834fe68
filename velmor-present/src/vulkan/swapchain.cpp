// Building and rebuilding the swapchain, with one view and one framebuffer per image.
#include <fmt/format.h>

#include <vector>

#include "velmor-gpu/src/switch_rules.hpp"
#include "velmor-present/src/vulkan/enumerate.hpp"
#include "velmor-present/src/vulkan/present_choice.hpp"
#include "velmor-present/src/vulkan/vulkan_log.hpp"
#include "velmor-present/src/vulkan/vulkan_presenter.hpp"

namespace velmor::present::vulkan {
namespace {

// Turns the surface's current state and the presenter's settings into a swapchain with one view
// and one framebuffer per image. rebuild_swapchain queries and chooses first, so a failed query or
// a zero-sized window leaves the old swapchain and its framebuffers in place. The replacement is
// created while the old one still exists, and the old objects are destroyed after that call.
// Nothing here waits for the GPU, so the caller must have made the device idle. views_ and
// framebuffers_ are filled in the order of images_, which lets one image index serve all three
// after a complete build.
std::string mode_names(const std::vector<VkPresentModeKHR>& modes) {
  std::string names;
  for (const VkPresentModeKHR m : modes) {
    if (!names.empty()) names += ", ";
    names += present_mode_name(m);
  }
  return names;
}

}  // namespace

base::Status<std::string> VulkanPresenter::rebuild_swapchain() {
  const auto& s = surface_functions_;
  VkSurfaceCapabilitiesKHR capabilities{};
  if (const VkResult r =
          s.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical_device_, surface_, &capabilities);
      r != VK_SUCCESS) {
    return std::unexpected(step_failure("querying surface capabilities", r));
  }
  const VkExtent2D extent = swapchain_extent(capabilities, window_);
  // One zero side is enough: 1280x0 returns here, because Vulkan accepts no swapchain image
  // without area. extent_ then reports the zero size while the swapchain kept has another.
  if (extent.width == 0 || extent.height == 0) {
    // A minimised window: the old swapchain stays and the next frame tries again.
    extent_ = extent;
    return {};
  }

  std::vector<VkPresentModeKHR> modes;
  if (const VkResult r = enumerate(modes,
                                   [&](std::uint32_t* n, VkPresentModeKHR* m) {
                                     return s.vkGetPhysicalDeviceSurfacePresentModesKHR(
                                         physical_device_, surface_, n, m);
                                   });
      r != VK_SUCCESS) {
    return std::unexpected(step_failure("querying present modes", r));
  }
  // A present mode is fixed when the swapchain is created, which is why set_vsync asks for a
  // rebuild.
  const VkPresentModeKHR mode =
      choose_present_mode(forced_present_mode(gpu::raw_env("VELMOR_PRESENT_MODE")), vsync_, modes);
  // Taken from the mode chosen, not from vsync_, since the environment's mode and the list of
  // supported modes also enter the choice.
  fifo_mode_ = mode == VK_PRESENT_MODE_FIFO_KHR;
  // A null handle means the first build or one after a failed creation, so an ordinary resize does
  // not log the modes again.
  if (swapchain_ == VK_NULL_HANDLE) {
    presenter_log().info("presenting in {} mode, of {}", present_mode_name(mode),
                         mode_names(modes));
  }

  VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  // Copying out of a swapchain image needs this usage at creation. Surfaces need not support it,
  // unlike colour attachment use, so it is tested first.
  if (gpu::presence(gpu::raw_env("VELMOR_CAPTURE_MP4")) &&
      (capabilities.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0) {
    usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  }

  auto info = velmor::vulkan::device::vk_struct<VkSwapchainCreateInfoKHR>(
      VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
  info.surface = surface_;
  info.minImageCount = swapchain_image_count(capabilities);
  info.imageFormat = surface_format_.format;
  info.imageColorSpace = surface_format_.colorSpace;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  info.imageUsage = usage;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = capabilities.currentTransform;
  info.compositeAlpha = choose_composite_alpha(capabilities.supportedCompositeAlpha);
  info.presentMode = mode;
  info.clipped = VK_TRUE;
  // Null on a first build. Otherwise the driver may reuse the old swapchain's resources, and the
  // old one is retired by the call.
  info.oldSwapchain = swapchain_;
  const auto& e = functions_.extensions;
  VkSwapchainKHR made = VK_NULL_HANDLE;
  if (const VkResult r = e.vkCreateSwapchainKHR(device_, &info, nullptr, &made); r != VK_SUCCESS) {
    // The old swapchain is retired even so and may not be handed on again: it goes, and the
    // next build starts afresh.
    destroy_framebuffers();
    if (swapchain_ != VK_NULL_HANDLE) e.vkDestroySwapchainKHR(device_, swapchain_, nullptr);
    swapchain_ = VK_NULL_HANDLE;
    // The images belong to the swapchain and went with it, so their handles are only forgotten.
    images_.clear();
    return std::unexpected(step_failure("creating the swapchain", r));
  }

  // Framebuffers and views refer to the old swapchain's images, so they go before it.
  destroy_framebuffers();
  if (swapchain_ != VK_NULL_HANDLE) {
    e.vkDestroySwapchainKHR(device_, swapchain_, nullptr);
    presenter_log().info("rebuilt swapchain at {}x{}", extent.width, extent.height);
  }
  // Stored before the steps that can still fail: the image query reads it, and destroy() can then
  // free it.
  swapchain_ = made;
  extent_ = extent;

  images_.clear();
  // The driver may create more images than minImageCount, say 4 when 3 were asked for, so the real
  // count comes from this list.
  if (const VkResult r = enumerate(images_,
                                   [&](std::uint32_t* n, VkImage* i) {
                                     return e.vkGetSwapchainImagesKHR(device_, swapchain_, n, i);
                                   });
      r != VK_SUCCESS) {
    return std::unexpected(step_failure("getting swapchain images", r));
  }

  const auto& f = functions_.v10;
  for (const VkImage image : images_) {
    auto view_info = velmor::vulkan::device::vk_struct<VkImageViewCreateInfo>(
        VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    view_info.image = image;
    view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = surface_format_.format;
    view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    if (const VkResult r = f.vkCreateImageView(device_, &view_info, nullptr, &view);
        r != VK_SUCCESS) {
      return std::unexpected(step_failure("creating a swapchain image view", r));
    }
    // Kept before the framebuffer is attempted, so that destroy_framebuffers() finds the view if
    // that creation fails.
    views_.push_back(view);

    auto fb_info = velmor::vulkan::device::vk_struct<VkFramebufferCreateInfo>(
        VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    fb_info.renderPass = render_pass_;
    fb_info.attachmentCount = 1;
    fb_info.pAttachments = &view;
    fb_info.width = extent.width;
    fb_info.height = extent.height;
    fb_info.layers = 1;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    if (const VkResult r = f.vkCreateFramebuffer(device_, &fb_info, nullptr, &framebuffer);
        r != VK_SUCCESS) {
      return std::unexpected(step_failure("creating a framebuffer", r));
    }
    framebuffers_.push_back(framebuffer);
  }

  // Cleared only after a complete build, so a request that was pending stays pending through an
  // early return.
  rebuild_needed_ = false;
  acquire_timeouts_ = 0;
  update_capture((usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0);
  return {};
}

// Framebuffers go before the views they were made from. Clearing both lists makes a second call
// harmless; the swapchain and its images are left alone. The GPU must no longer use any of them.
void VulkanPresenter::destroy_framebuffers() {
  const auto& f = functions_.v10;
  for (const VkFramebuffer fb : framebuffers_) f.vkDestroyFramebuffer(device_, fb, nullptr);
  for (const VkImageView v : views_) f.vkDestroyImageView(device_, v, nullptr);
  framebuffers_.clear();
  views_.clear();
}

}  // namespace velmor::present::vulkan
