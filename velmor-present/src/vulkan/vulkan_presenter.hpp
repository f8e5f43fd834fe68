// The Vulkan presenter: the console's screens in the program's window through a swapchain, on a
// device of its own or on the one it shares with the hardware renderer.
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-present/src/display_settings.hpp"
#include "velmor-present/src/gpu_summary.hpp"
#include "velmor-present/src/native_window.hpp"
#include "velmor-present/src/overlay_output.hpp"
#include "velmor-present/src/present_error.hpp"
#include "velmor-present/src/screen_picture.hpp"
#include "velmor-present/src/vulkan/mp4_capture.hpp"
#include "velmor-present/src/vulkan/screen_image.hpp"
#include "velmor-present/src/vulkan/screen_pipeline.hpp"
#include "velmor-vulkan/src/device/vulkan_loader.hpp"

namespace velmor::gpu {
struct VulkanContext;
}

namespace velmor::present::vulkan_overlay {
class OverlayPainter;
}

namespace velmor::present::vulkan {

// The surface functions, loaded through the instance.
struct SurfaceFunctions {
  PFN_vkDestroySurfaceKHR vkDestroySurfaceKHR = nullptr;
  PFN_vkGetPhysicalDeviceSurfaceSupportKHR vkGetPhysicalDeviceSurfaceSupportKHR = nullptr;
  PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR vkGetPhysicalDeviceSurfaceCapabilitiesKHR = nullptr;
  PFN_vkGetPhysicalDeviceSurfaceFormatsKHR vkGetPhysicalDeviceSurfaceFormatsKHR = nullptr;
  PFN_vkGetPhysicalDeviceSurfacePresentModesKHR vkGetPhysicalDeviceSurfacePresentModesKHR = nullptr;
};

using velmor::present::DisplaySettings;

// A compositor that stops handing images back must not hang the program: an acquire that has
// waited this long (several refreshes at the slowest usual rate) skips the frame.
inline constexpr std::chrono::nanoseconds ACQUIRE_WAIT_LIMIT = std::chrono::milliseconds(100);

struct FrameSlot {
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  VkSemaphore image_available = VK_NULL_HANDLE;
  VkSemaphore render_finished = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;  // made signalled
  // Rewritten only after the fence signalled, so the GPU never reads one as it changes.
  std::array<VkDescriptorSet, SCREEN_SLOTS> surface_sets{};
  VkDescriptorSet stereo_set = VK_NULL_HANDLE;
  VkDescriptorSet special_set = VK_NULL_HANDLE;
};

// What a screen slot shows this frame.
struct PreparedPicture {
  enum class Kind : std::uint8_t { nothing, own_image, surface };
  Kind kind = Kind::nothing;
  // A renderer surface's.
  std::array<float, 4> area{0.0F, 0.0F, 1.0F, 1.0F};
  std::array<float, 4> bounds{0.0F, 0.0F, 1.0F, 1.0F};
  VkImageView view = VK_NULL_HANDLE;
};

// The five pipelines, in the order of their creation.
enum class PipelineKind : std::uint8_t { screen = 0, stereo, crucible, chapter, hub };
inline constexpr std::size_t PIPELINE_KINDS = 5;

// Changes the function tables once the device is made: tests put failing or counting
// functions in the place of the driver's.
using FunctionPatch = void (*)(SurfaceFunctions& surface,
                               velmor::vulkan::device::DeviceTables& device);

class VulkanPresenter {
 public:
  // Every failure is the text for the log. What a failed creation made is destroyed, a shared
  // device excepted, which its context keeps.
  [[nodiscard]] static base::Result<std::unique_ptr<VulkanPresenter>, std::string> create(
      const NativeWindow& window, std::uint32_t width, std::uint32_t height,
      FunctionPatch patch = nullptr);

  VulkanPresenter(const VulkanPresenter&) = delete;
  VulkanPresenter& operator=(const VulkanPresenter&) = delete;
  ~VulkanPresenter();

  [[nodiscard]] GpuSummary gpu_summary() const;

  // Each marks the swapchain for a rebuild at the next frame when the value changed.
  void resize(std::uint32_t width, std::uint32_t height);
  void set_vsync(bool on);
  [[nodiscard]] bool vsync() const { return vsync_; }

  DisplaySettings settings;
  // In-between frames keep the fine replay step under the uncapped limit: this presenter shows
  // them straight from the renderer's images, with no read-back.
  bool keeps_low_replay_threshold = true;

  // Whether the swapchain presents in FIFO mode, for the front end's frame pacing.
  [[nodiscard]] bool fifo_mode() const { return fifo_mode_; }
  [[nodiscard]] bool rebuild_needed() const { return rebuild_needed_; }
  [[nodiscard]] VkExtent2D extent() const { return extent_; }
  [[nodiscard]] VkSurfaceFormatKHR surface_format() const { return surface_format_; }
  [[nodiscard]] VkSwapchainKHR swapchain() const { return swapchain_; }
  [[nodiscard]] std::size_t framebuffer_count() const { return framebuffers_.size(); }

  // The shared device, for the sessions' renderers; null when the device is the presenter's own.
  [[nodiscard]] const std::shared_ptr<gpu::VulkanContext>& context() const { return context_; }

  // Builds or rebuilds the swapchain and its views and framebuffers; the device must be idle.
  base::Status<std::string> rebuild_swapchain();
  void destroy_framebuffers();

  // Teardown, also run by the destructor; a second call does nothing.
  void destroy();

  // Where the slot's picture comes from this frame: its own image (a host picture copied into
  // the current frame slot's staging, the image remade first when the size changed), the
  // renderer's surface (its set written), or nothing.
  [[nodiscard]] base::Result<PreparedPicture, std::string> prepare_picture(
      ScreenSlot slot, const ScreenPicture& picture);
  // The frame slot's stereo set from slots 0 and 2, its special-screen set from slots 0 and 1;
  // nothing is written when either slot shows nothing.
  void write_stereo_set(const std::array<PreparedPicture, SCREEN_SLOTS>& prepared);
  void write_special_set(const std::array<PreparedPicture, SCREEN_SLOTS>& prepared);

  // One displayed frame: waits for the frame slot's previous use (a wait past the fence-wait
  // bound is the frame's failure), acquires an image, prepares
  // the pictures, records, submits and presents. Frames that cannot be drawn yet are skipped
  // with success; a swapchain that no longer fits is out of date and rebuilt next frame.
  // The overlay's texture changes of a frame that is not drawn wait for the next drawn one.
  [[nodiscard]] base::Status<PresentError> present_frame(const ScreenPicture& top,
                                                         const ScreenPicture& bottom,
                                                         const ScreenPicture& right_eye,
                                                         const OverlayOutput& overlay = {});
  // The frame slot's uploads, the clear, the screens in the layout and the overlay over them,
  // into its command buffer.
  [[nodiscard]] base::Status<std::string> record_frame(
      VkCommandBuffer commands, VkFramebuffer framebuffer,
      const std::array<PreparedPicture, SCREEN_SLOTS>& prepared, bool right_eye_present,
      const OverlayOutput& overlay);

  [[nodiscard]] std::uint32_t acquire_timeouts() const { return acquire_timeouts_; }
  // The running video capture; null when none runs.
  [[nodiscard]] const Mp4Capture* capture() const { return capture_.get(); }

  [[nodiscard]] const ScreenImage& screen_image(ScreenSlot slot) const {
    return screens_[static_cast<std::size_t>(slot)];
  }
  [[nodiscard]] const FrameSlot& frame(std::uint32_t slot) const { return slots_[slot]; }
  [[nodiscard]] const vulkan_overlay::OverlayPainter& overlay_painter() const { return *overlay_; }
  [[nodiscard]] std::uint32_t frame_slot() const { return frame_slot_; }
  [[nodiscard]] const ScreenPipeline& pipeline(PipelineKind kind) const {
    return pipelines_[static_cast<std::size_t>(kind)];
  }

  // The tables every later call goes through, for tests to change.
  [[nodiscard]] SurfaceFunctions& surface_functions() { return surface_functions_; }
  [[nodiscard]] velmor::vulkan::device::DeviceTables& device_functions() { return functions_; }

 private:
  VulkanPresenter(std::uint32_t width, std::uint32_t height);

  base::Status<std::string> make_instance(const NativeWindow& window);
  base::Status<std::string> make_surface(const NativeWindow& window);
  base::Status<std::string> choose_device();
  void make_device();
  base::Status<std::string> make_own_device();
  void log_feedback_loop_extensions();
  base::Status<std::string> choose_format();
  base::Status<std::string> make_render_pass();
  base::Status<std::string> make_frame_slots();
  base::Status<std::string> make_pipelines();
  base::Status<std::string> make_descriptors();
  base::Status<std::string> make_screen_images();
  [[nodiscard]] ScreenImageDevice screen_image_device() const;
  [[nodiscard]] VkDescriptorImageInfo sampled(const PreparedPicture& picture,
                                              ScreenSlot slot) const;
  // Device idle; under the queue lock when shared.
  VkResult wait_idle();
  void record_uploads(VkCommandBuffer commands,
                      const std::array<PreparedPicture, SCREEN_SLOTS>& prepared);
  void record_pieces(VkCommandBuffer commands,
                     const std::array<PreparedPicture, SCREEN_SLOTS>& prepared,
                     bool right_eye_present);
  void record_fills(VkCommandBuffer commands);
  void record_special(VkCommandBuffer commands,
                      const std::array<PreparedPicture, SCREEN_SLOTS>& prepared);
  // After a swapchain build: the capture goes on at the same size, ends, or starts anew.
  void update_capture(bool transfer_source);
  // The device must be idle.
  void finish_capture();
  void record_capture(VkCommandBuffer commands, VkFramebuffer framebuffer);
  // A frame that fails after its image was acquired: an empty batch waits on the image and
  // signals the fence, so the slot's next wait ends, and the next frame rebuilds the swapchain.
  void abandon_frame();

  velmor::vulkan::device::VulkanEntry entry_;
  velmor::vulkan::device::VulkanInstance instance_;
  bool owns_instance_ = false;  // until a shared context takes it
  SurfaceFunctions surface_functions_;
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device_ = VK_NULL_HANDLE;
  std::uint32_t queue_family_ = 0;
  VkPhysicalDeviceMemoryProperties memory_properties_{};
  std::string device_name_;

  VkDevice device_ = VK_NULL_HANDLE;
  velmor::vulkan::device::DeviceTables functions_;
  VkQueue queue_ = VK_NULL_HANDLE;
  std::shared_ptr<gpu::VulkanContext> context_;

  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  std::vector<VkImage> images_;
  std::vector<VkImageView> views_;
  std::vector<VkFramebuffer> framebuffers_;
  VkExtent2D extent_{0, 0};
  VkSurfaceFormatKHR surface_format_{};

  std::array<FrameSlot, 2> slots_{};
  VkRenderPass render_pass_ = VK_NULL_HANDLE;
  VkCommandPool command_pool_ = VK_NULL_HANDLE;
  VkSampler sampler_ = VK_NULL_HANDLE;
  VkDescriptorPool descriptor_pool_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout screen_set_layout_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout stereo_set_layout_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout special_set_layout_ = VK_NULL_HANDLE;
  std::array<ScreenPipeline, PIPELINE_KINDS> pipelines_{};
  std::array<ScreenImage, SCREEN_SLOTS> screens_{};
  std::unique_ptr<vulkan_overlay::OverlayPainter> overlay_;

  std::unique_ptr<Mp4Capture> capture_;
  std::uint32_t capture_files_ = 0;  // files recorded into so far

  std::uint32_t frame_slot_ = 0;
  std::uint32_t acquire_timeouts_ = 0;
  bool rebuild_needed_ = false;
  bool fifo_mode_ = true;

  VkExtent2D window_;
  bool vsync_ = true;
};

}  // namespace velmor::present::vulkan
