// One displayed frame: the fence wait, the acquire, the pictures, the recording, the submission
// and the present, with the skips and rebuilds of a swapchain that does not fit.
#include <limits>
#include <mutex>
#include <optional>

#include "velmor-present/src/vulkan/frame_rules.hpp"
#include "velmor-present/src/vulkan/vulkan_log.hpp"
#include "velmor-present/src/vulkan/vulkan_presenter.hpp"
#include "velmor-present/src/vulkan_overlay/overlay_painter.hpp"
#include "velmor-vulkan/src/device/fence_wait.hpp"
#include "velmor-vulkan/src/device/vulkan_context.hpp"

namespace velmor::present::vulkan {
namespace {

using velmor::vulkan::device::FENCE_WAIT_LIMIT;

std::unexpected<PresentError> failed(std::string text) {
  return std::unexpected(PresentError::failed(std::move(text)));
}

std::unexpected<PresentError> failed(std::string_view context, VkResult result) {
  return failed(step_failure(context, result));
}

}  // namespace

base::Status<PresentError> VulkanPresenter::present_frame(const ScreenPicture& top,
                                                          const ScreenPicture& bottom,
                                                          const ScreenPicture& right_eye,
                                                          const OverlayOutput& overlay) {
  const auto& f = functions_.v10;
  const auto& e = functions_.extensions;
  // Until the painter takes the frame's output, every return keeps its texture changes for the
  // next drawn frame.
  struct KeepOverlay {
    vulkan_overlay::OverlayPainter* painter;
    const OverlayOutput& output;
    ~KeepOverlay() {
      if (painter != nullptr) painter->defer_textures(output);
    }
  } keep{overlay_.get(), overlay};
  if (rebuild_needed_) {
    if (const VkResult r = wait_idle(); r != VK_SUCCESS) return failed("waiting for idle", r);
    if (auto built = rebuild_swapchain(); !built) return failed(std::move(built.error()));
  }
  // A minimised window draws nothing.
  if (extent_.width == 0 || extent_.height == 0) return {};

  const std::uint32_t s = frame_slot_;
  FrameSlot& slot = slots_[s];
  // Bounded: a fence that the empty batch of a failed frame could not signal (a lost device)
  // never signals, and a slot that waits this long will not draw again; the time-out is the
  // frame's failure.
  if (const VkResult r = f.vkWaitForFences(device_, 1, &slot.fence, VK_TRUE,
                                           static_cast<std::uint64_t>(FENCE_WAIT_LIMIT.count()));
      r != VK_SUCCESS) {
    return failed("waiting for a fence", r);
  }
  if (capture_) capture_->write_pending(s);

  std::uint32_t index = 0;
  bool rebuild_after = false;
  // Bounded: a time-out skips the frame like a not-ready answer.
  switch (const VkResult r = e.vkAcquireNextImageKHR(
              device_, swapchain_, static_cast<std::uint64_t>(ACQUIRE_WAIT_LIMIT.count()),
              slot.image_available, VK_NULL_HANDLE, &index)) {
    case VK_SUCCESS:
      break;
    case VK_SUBOPTIMAL_KHR:
      rebuild_after = true;
      break;
    case VK_NOT_READY:
    case VK_TIMEOUT:
      if (acquire_timeouts_ < std::numeric_limits<std::uint32_t>::max()) ++acquire_timeouts_;
      if (acquire_timeouts_ <= 3) return {};
      presenter_log().warn("swapchain acquire timed out {} times, rebuilding swapchain",
                           acquire_timeouts_);
      acquire_timeouts_ = 0;
      rebuild_needed_ = true;
      return std::unexpected(PresentError::out_of_date());
    case VK_ERROR_OUT_OF_DATE_KHR:
      acquire_timeouts_ = 0;
      rebuild_needed_ = true;
      return std::unexpected(PresentError::out_of_date());
    default:
      return failed("acquiring an image", r);
  }
  acquire_timeouts_ = 0;
  // From here the image is ours and the fence still signalled: it is reset only just before
  // the submission, and a failure before that hands the image back through abandon_frame.

  for (ScreenImage& image : screens_) image.upload_pending = false;
  const bool right_eye_present = !right_eye.absent();
  std::array<PreparedPicture, SCREEN_SLOTS> prepared{};
  const std::array<const ScreenPicture*, SCREEN_SLOTS> pictures = {&top, &bottom, &right_eye};
  for (std::size_t k = 0; k < SCREEN_SLOTS; ++k) {
    auto made = prepare_picture(static_cast<ScreenSlot>(k), *pictures[k]);
    if (!made) {
      abandon_frame();
      return failed(std::move(made.error()));
    }
    prepared[k] = *made;
  }
  if (writes_stereo_set(right_eye_present, settings.stereo_mode)) write_stereo_set(prepared);
  if (frame_draw(settings.layout_kind) == FrameDraw::special) write_special_set(prepared);

  if (const VkResult r = f.vkResetCommandBuffer(slot.command_buffer, 0); r != VK_SUCCESS) {
    abandon_frame();
    return failed("resetting a command buffer", r);
  }
  // The slot's fence has signalled: nothing its last frame retired is in use.
  keep.painter = nullptr;
  overlay_->destroy_slot_garbage(s);
  auto recorded =
      record_frame(slot.command_buffer, framebuffers_[index], prepared, right_eye_present, overlay);
  overlay_->free_textures(s, overlay);
  if (!recorded) {
    overlay_->retry_updates();
    abandon_frame();
    return failed(std::move(recorded.error()));
  }
  for (ScreenImage& image : screens_) {
    if (image.upload_pending) image.uploaded_once = true;
  }

  if (const VkResult r = f.vkResetFences(device_, 1, &slot.fence); r != VK_SUCCESS) {
    overlay_->retry_updates();
    abandon_frame();
    return failed("resetting a fence", r);
  }
  std::optional<std::unique_lock<std::mutex>> queue_lock;
  if (context_) queue_lock.emplace(*context_->queue_lock);
  const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  auto submit = velmor::vulkan::device::vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.waitSemaphoreCount = 1;
  submit.pWaitSemaphores = &slot.image_available;
  submit.pWaitDstStageMask = &wait_stage;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &slot.command_buffer;
  submit.signalSemaphoreCount = 1;
  submit.pSignalSemaphores = &slot.render_finished;
  if (const VkResult r = f.vkQueueSubmit(queue_, 1, &submit, slot.fence); r != VK_SUCCESS) {
    queue_lock.reset();
    overlay_->retry_updates();
    abandon_frame();
    return failed("submitting", r);
  }

  auto present =
      velmor::vulkan::device::vk_struct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
  present.waitSemaphoreCount = 1;
  present.pWaitSemaphores = &slot.render_finished;
  present.swapchainCount = 1;
  present.pSwapchains = &swapchain_;
  present.pImageIndices = &index;
  const VkResult presented = e.vkQueuePresentKHR(queue_, &present);
  queue_lock.reset();
  frame_slot_ = 1 - s;

  switch (presented) {
    case VK_SUCCESS:
      if (rebuild_after) rebuild_needed_ = true;
      return {};
    case VK_SUBOPTIMAL_KHR:
      rebuild_needed_ = true;
      return {};
    case VK_ERROR_OUT_OF_DATE_KHR:
      rebuild_needed_ = true;
      return std::unexpected(PresentError::out_of_date());
    default:
      return failed("presenting", presented);
  }
}

void VulkanPresenter::abandon_frame() {
  rebuild_needed_ = true;
  if (capture_) capture_->drop_pending(frame_slot_);
  FrameSlot& slot = slots_[frame_slot_];
  // A fence that does not reset stays signalled: the next wait ends either way.
  if (functions_.v10.vkResetFences(device_, 1, &slot.fence) != VK_SUCCESS) return;
  const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  auto submit = velmor::vulkan::device::vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.waitSemaphoreCount = 1;
  submit.pWaitSemaphores = &slot.image_available;
  submit.pWaitDstStageMask = &wait_stage;
  std::optional<std::unique_lock<std::mutex>> queue_lock;
  if (context_) queue_lock.emplace(*context_->queue_lock);
  if (functions_.v10.vkQueueSubmit(queue_, 1, &submit, slot.fence) != VK_SUCCESS) {
    presenter_log().warn("a failed frame's fence could not be signalled");
  }
}

}  // namespace velmor::present::vulkan
