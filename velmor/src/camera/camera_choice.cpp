// The picture source for the camera settings.
#include "velmor/src/camera/camera_choice.hpp"

#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor/src/camera/picture_file.hpp"
#include "velmor/src/camera/still_picture.hpp"

namespace velmor::camera {

// Turns the camera setting into a picture source. The still picture is loaded right here, so a bad
// file is known before the game uses it, and `notice` is set only then: no source and no notice
// means nothing was asked for. `make_device` is used for Webcam alone.
CameraChoice camera_source_for(settings::CameraSource mode,
                               const std::optional<std::filesystem::path>& picture,
                               CameraDeviceMaker make_device) {
  switch (mode) {
    case settings::CameraSource::Webcam:
      return {.source = std::make_unique<CameraCapture>(std::move(make_device))};
    case settings::CameraSource::Picture: {
      if (!picture) return {};
      auto loaded = load_camera_picture(*picture);
      if (!loaded) return {.notice = loaded.error()};
      log::logger("velmor").info("the cameras see {}", picture->string());
      return {.source = std::make_unique<StillPicture>(std::move(*loaded))};
    }
    case settings::CameraSource::Nothing:
      break;
  }
  return {};
}

}  // namespace velmor::camera
