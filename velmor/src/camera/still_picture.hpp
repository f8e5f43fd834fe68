// A still picture that the cameras see whether or not the title captures.
#pragma once

#include <memory>

#include "velmor-core/src/services/cam/host_camera_source.hpp"

namespace velmor::camera {

class StillPicture final : public core::services::HostCameraSource {
 public:
  explicit StillPicture(core::services::HostPicture picture)
      : picture_(std::make_shared<const core::services::HostPicture>(std::move(picture))) {}

  void set_active(bool /*on*/) override {}
  [[nodiscard]] std::shared_ptr<const core::services::HostPicture> picture() override {
    return picture_;
  }

 private:
  std::shared_ptr<const core::services::HostPicture> picture_;
};

}  // namespace velmor::camera
