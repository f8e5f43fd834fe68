// Where the camera service takes host pictures from; the front end sets one.
#pragma once

namespace velmor::core::services {

class CameraSource {
 public:
  virtual ~CameraSource() = default;
};

}  // namespace velmor::core::services
