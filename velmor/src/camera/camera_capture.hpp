// Live camera pictures for the emulated cameras: a "camera" reader thread converts the frames of
// the host's first camera and leaves the latest in a slot the camera service takes it from.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "velmor-core/src/services/cam/host_camera_source.hpp"
#include "velmor/src/camera/camera_device.hpp"

namespace velmor::camera {

using CameraDeviceMaker = std::function<std::unique_ptr<CameraDevice>()>;

// The latest picture, shared by the reader and the main thread.
struct PictureSlot {
  std::mutex mutex;
  std::shared_ptr<const core::services::HostPicture> picture;
};

class CameraCapture final : public core::services::HostCameraSource {
 public:
  // The reader drives a device from `make_device`; by default the V4L2 camera.
  explicit CameraCapture(CameraDeviceMaker make_device = {});
  // As set_active(false).
  ~CameraCapture() override;
  CameraCapture(const CameraCapture&) = delete;
  CameraCapture& operator=(const CameraCapture&) = delete;

  // On starts a reader unless one was started; off stops the started one before its next frame
  // and empties the slot. A reader that ended by itself still counts as started until off.
  void set_active(bool on) override;
  [[nodiscard]] std::shared_ptr<const core::services::HostPicture> picture() override {
    return latest_picture();
  }
  [[nodiscard]] std::shared_ptr<const core::services::HostPicture> latest_picture();

  // The thread's body: run_reader, with what the back-end throws logged as its failure.
  static void reader_thread(std::shared_ptr<PictureSlot> slot,
                            std::shared_ptr<std::atomic<bool>> run,
                            std::unique_ptr<CameraDevice> device);
  // Opens the camera, chooses its format, and puts its frames in the slot while `run` holds.
  static void run_reader(PictureSlot& slot, const std::atomic<bool>& run, CameraDevice& device);

 private:
  CameraDeviceMaker make_device_;
  std::shared_ptr<PictureSlot> slot_ = std::make_shared<PictureSlot>();
  std::shared_ptr<std::atomic<bool>> run_;  // only while a reader was started
};

}  // namespace velmor::camera
