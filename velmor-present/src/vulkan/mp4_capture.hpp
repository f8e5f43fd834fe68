// Video capture of the presented frames: each frame slot's swapchain image is read back into a
// mapped buffer and written, as raw video, into the standard input of an ffmpeg child.
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/child_process.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-present/src/vulkan/gpu_objects.hpp"
#include "velmor-vulkan/src/device/vulkan_functions.hpp"

namespace velmor::present::vulkan {

// How ffmpeg is told the swapchain's byte order: "bgra" or "rgba".
[[nodiscard]] std::string_view capture_pixel_format(VkFormat format);

// The output file of the capture's `number`-th file (from 1) for the variable's value: a value
// not starting with "/" gets "./" in front, so ffmpeg never takes it for an option, and files
// after the first get "-2", "-3", ... before the extension.
[[nodiscard]] std::string capture_file(std::string_view value, std::uint32_t number);

// The ffmpeg command's arguments, the program's name left out.
[[nodiscard]] std::vector<std::string> encoder_arguments(std::uint32_t width, std::uint32_t height,
                                                         std::string_view pixel_format,
                                                         const std::string& path);

class Mp4Capture {
 public:
  // Two read-back buffers and the encoder; a failure destroys what was made.
  [[nodiscard]] static base::Result<std::unique_ptr<Mp4Capture>, std::string> start(
      const velmor::vulkan::device::DeviceFunctions10& functions, VkDevice device,
      const VkPhysicalDeviceMemoryProperties& memory, std::uint32_t width, std::uint32_t height,
      VkFormat format, const std::string& path);

  Mp4Capture(const Mp4Capture&) = delete;
  Mp4Capture& operator=(const Mp4Capture&) = delete;
  // Finishes a capture not finished yet, its pending frames in slot order.
  ~Mp4Capture();

  // After the render pass: the presented image is copied into the slot's buffer, and the slot
  // is pending.
  void record_readback(VkCommandBuffer commands, VkImage image, std::uint32_t slot);
  // After the slot's fence wait: its pending frame goes to the encoder (failures ignored).
  void write_pending(std::uint32_t slot);
  // The slot's copy will never run (its frame was not submitted).
  void drop_pending(std::uint32_t slot) { pending_[slot] = 0; }

  // The device must be idle. The pending frames go out, `first_slot`'s first; then the encoder
  // sees the end of its input and gets a bounded time to finish the file before it is killed.
  void finish(std::uint32_t first_slot);

  [[nodiscard]] std::uint32_t width() const { return width_; }
  [[nodiscard]] std::uint32_t height() const { return height_; }
  [[nodiscard]] bool pending(std::uint32_t slot) const { return pending_[slot] != 0; }
  [[nodiscard]] pid_t encoder_pid() const { return encoder_.pid(); }

 private:
  Mp4Capture(const velmor::vulkan::device::DeviceFunctions10& functions, VkDevice device,
             std::uint32_t width, std::uint32_t height, base::ChildProcess encoder)
      : functions_(&functions),
        device_(device),
        width_(width),
        height_(height),
        frame_bytes_(std::size_t{width} * height * 4),
        encoder_(std::move(encoder)) {}

  void release_buffers();

  const velmor::vulkan::device::DeviceFunctions10* functions_;
  VkDevice device_;
  std::array<MappedBuffer, 2> readback_{};
  std::array<std::uint8_t, 2> pending_{};
  std::uint32_t width_;
  std::uint32_t height_;
  std::size_t frame_bytes_;
  base::ChildProcess encoder_;
  bool finished_ = false;
};

}  // namespace velmor::present::vulkan
