// The host picture source that the settings `camera` and `camera_picture` give a running game.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "velmor-core/src/services/cam/host_camera_source.hpp"
#include "velmor/src/camera/camera_capture.hpp"
#include "velmor/src/settings/settings_enums.hpp"

namespace velmor::camera {

struct CameraChoice {
  std::unique_ptr<core::services::HostCameraSource> source{};  // none: the cameras show black
  std::optional<std::string> notice{};  // for the notice line: the still picture's error
};

// Webcam: a capture with no reader yet. Picture with a path: the still picture ("the cameras
// see {path}" logged), or its error and no source. Nothing, or Picture without a path: no source.
[[nodiscard]] CameraChoice camera_source_for(settings::CameraSource mode,
                                             const std::optional<std::filesystem::path>& picture,
                                             CameraDeviceMaker make_device = {});

}  // namespace velmor::camera
