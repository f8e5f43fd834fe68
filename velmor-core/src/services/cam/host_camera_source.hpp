// Where the camera service takes host pictures from; the front end sets one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace velmor::core::services {

// One host picture, never changed once made; shared between its maker and the camera service.
struct HostPicture {
  std::vector<std::uint8_t> rgb{};  // red, green, blue; rows top first; width * height * 3 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Live frames fill the camera's image and lose what overflows; still pictures fit whole with
  // white borders.
  bool crop = false;
};

class HostCameraSource {
 public:
  virtual ~HostCameraSource() = default;
  // The title started (true) or stopped (false) capturing.
  virtual void set_active(bool on) = 0;
  // The latest picture, or none.
  [[nodiscard]] virtual std::shared_ptr<const HostPicture> picture() = 0;
};

}  // namespace velmor::core::services
