// The presenter's video capture: kept, ended or started at each swapchain build, fed a read-back
// per recorded frame.
#include <algorithm>

#include "velmor-gpu/src/switch_rules.hpp"
#include "velmor-present/src/vulkan/vulkan_log.hpp"
#include "velmor-present/src/vulkan/vulkan_presenter.hpp"

namespace velmor::present::vulkan {

void VulkanPresenter::update_capture(bool transfer_source) {
  const char* value = gpu::raw_env("VELMOR_CAPTURE_MP4");
  // Images without transfer-source use cannot be read back.
  if (!transfer_source || value == nullptr) {
    finish_capture();
    return;
  }
  // A build at the same size goes on recording into the same file; "-y" would overwrite it.
  if (capture_ && capture_->width() == extent_.width && capture_->height() == extent_.height) {
    return;
  }
  finish_capture();
  const std::uint32_t number = capture_files_ + 1;
  auto started =
      Mp4Capture::start(functions_.v10, device_, memory_properties_, extent_.width, extent_.height,
                        surface_format_.format, capture_file(value, number));
  if (!started) {
    presenter_log().warn("capture: could not start MP4 capture: {}", started.error());
    return;
  }
  capture_ = std::move(*started);
  capture_files_ = number;
}

void VulkanPresenter::finish_capture() {
  if (!capture_) return;
  // The earlier of the two pending frames sits in the slot the next frame would use.
  capture_->finish(frame_slot_);
  capture_.reset();
}

void VulkanPresenter::record_capture(VkCommandBuffer commands, VkFramebuffer framebuffer) {
  if (!capture_ || capture_->width() != extent_.width || capture_->height() != extent_.height) {
    return;
  }
  const auto at = std::ranges::find(framebuffers_, framebuffer);
  if (at == framebuffers_.end()) return;
  capture_->record_readback(commands, images_[static_cast<std::size_t>(at - framebuffers_.begin())],
                            frame_slot_);
}

}  // namespace velmor::present::vulkan
