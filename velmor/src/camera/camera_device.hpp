// A camera the reader thread drives: the V4L2 back-end, or a scripted one in tests.
#pragma once

#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor/src/camera/camera_format.hpp"

namespace velmor::camera {

// Used in this order: open, formats, set, start, read until done, stop. Error texts are the
// back-end's own.
class CameraDevice {
 public:
  virtual ~CameraDevice() = default;

  // Opens camera number 0, the first the system lists, in whatever format it has.
  [[nodiscard]] virtual base::Status<std::string> open() = 0;
  [[nodiscard]] virtual base::Result<std::vector<CameraFormat>, std::string> formats() = 0;
  [[nodiscard]] virtual base::Status<std::string> set(const CameraFormat& format) = 0;
  [[nodiscard]] virtual base::Status<std::string> start() = 0;
  // The next frame; waits until the camera delivers one.
  [[nodiscard]] virtual base::Result<CameraFrame, std::string> read() = 0;
  virtual void stop() = 0;
  // The format the camera uses now.
  [[nodiscard]] virtual std::string describe() = 0;
};

}  // namespace velmor::camera
