// The cameras of the system through V4L2: capture nodes in /dev, mmap streaming.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velmor/src/camera/camera_device.hpp"

namespace velmor::camera {

// The /dev/videoN entries of the folder, lowest N first.
[[nodiscard]] std::vector<std::filesystem::path> list_video_nodes(
    const std::filesystem::path& folder);

// The pixel format of a V4L2 four-character code; Other for every code not converted.
[[nodiscard]] PixelFormat pixel_format_of(std::uint32_t fourcc);

class V4l2CameraDevice final : public CameraDevice {
 public:
  // Camera 0 is the lowest-numbered /dev/videoN that captures video (metadata nodes do not).
  V4l2CameraDevice() = default;
  // Only these nodes, in this order.
  explicit V4l2CameraDevice(std::vector<std::filesystem::path> nodes);
  ~V4l2CameraDevice() override;
  V4l2CameraDevice(const V4l2CameraDevice&) = delete;
  V4l2CameraDevice& operator=(const V4l2CameraDevice&) = delete;

  [[nodiscard]] base::Status<std::string> open() override;
  [[nodiscard]] base::Result<std::vector<CameraFormat>, std::string> formats() override;
  [[nodiscard]] base::Status<std::string> set(const CameraFormat& format) override;
  [[nodiscard]] base::Status<std::string> start() override;
  [[nodiscard]] base::Result<CameraFrame, std::string> read() override;
  void stop() override;
  [[nodiscard]] std::string describe() override;

 private:
  struct Buffer {
    void* data = nullptr;
    std::size_t length = 0;
  };

  [[nodiscard]] base::Result<CameraFormat, std::string> current_format();
  [[nodiscard]] std::vector<double> rates_of(std::uint32_t fourcc, std::uint32_t width,
                                             std::uint32_t height);
  void release_buffers();

  std::optional<std::vector<std::filesystem::path>> nodes_;
  std::filesystem::path node_;
  int fd_ = -1;
  std::vector<Buffer> buffers_;
  CameraFormat streaming_;
  bool streaming_on_ = false;
};

}  // namespace velmor::camera
