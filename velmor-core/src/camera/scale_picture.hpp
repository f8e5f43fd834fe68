// Fits a host picture to the size the title asked for.
#pragma once

#include <cstdint>
#include <vector>

#include "velmor-core/src/services/cam/host_camera_source.hpp"

namespace velmor::core::camera {

// width x height x 3 RGB bytes: the picture centred and scaled bilinearly, covering the size and
// cropped when it has `crop`, fitted inside it with white margins otherwise. An empty picture,
// or one with fewer bytes than its size needs, gives a white frame.
[[nodiscard]] std::vector<std::uint8_t> scale_picture(const services::HostPicture& picture,
                                                      std::uint32_t width, std::uint32_t height);

}  // namespace velmor::core::camera
