// The saved form of the camera service in a save state: the three cameras' settings, then the
// two capture ports (their camera, receive, timers, trimming, frame history and events).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/services/cam/camera.hpp"

namespace velmor::core::services {

// Ticks a frame history reserves before its values arrive (1 MiB).
inline constexpr std::size_t CAMERA_HISTORY_RESERVATION = 131072;

// Never fails.
base::Status<base::WireError> write_camera_state(base::WireWriter& w, const Camera& camera);
// A whole service state, or the first error. Values the service would index with unchecked are
// refused (14): a port's camera of 3 or more, a current context of 2 or more, a frame history
// longer than the service keeps.
[[nodiscard]] base::Result<Camera, base::WireError> read_camera_state(base::WireReader& r);

// One context: width and height, then the raw format, flip and effect bytes.
[[nodiscard]] base::Result<CameraContext, base::WireError> read_camera_context(base::WireReader& r);
[[nodiscard]] base::Result<CameraPort, base::WireError> read_camera_port(base::WireReader& r);
// The four corners as signed 16-bit values, kept as their bits.
[[nodiscard]] base::Result<TrimWindow, base::WireError> read_trim_rect(base::WireReader& r);
// The count, then each value.
[[nodiscard]] base::Result<std::vector<std::uint64_t>, base::WireError> read_u64_list(
    base::WireReader& r);
// An option of the port's three event slots: received, vsync, buffer error.
[[nodiscard]] base::Result<std::optional<CameraPortEvents>, base::WireError> read_event_objects(
    base::WireReader& r);

}  // namespace velmor::core::services
