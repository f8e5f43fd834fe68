// The saved form of the HID service in a save state: the block's handle and mapping, the five
// events, the pad word and ring positions, the motion users, the rings' tick stamps, the kept
// orientation, and the console input of the current frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/input/console_input.hpp"
#include "velmor-core/src/services/hid/hid.hpp"

namespace velmor::core::services {

// The events the get-handles call makes together (and answers one word each for).
inline constexpr std::size_t HID_EVENT_COUNT = 5;

// The service's record with the input it reads each frame (held beside it in the services).
struct SavedHid {
  Hid hid;
  input::ConsoleInput input;
};

// Never fails.
base::Status<base::WireError> write_hid_state(base::WireWriter& w, const Hid& hid,
                                              const input::ConsoleInput& input);
// A complete new record, or the first error; event lists of other than 0 or 5 entries, or of
// unequal lengths, are refused (14).
[[nodiscard]] base::Result<SavedHid, base::WireError> read_hid_state(base::WireReader& r);

// Pad, touch, accelerometer and gyroscope, each the tick and the previous tick.
[[nodiscard]] base::Result<std::array<RingStamps, 4>, base::WireError> read_ring_ticks(
    base::WireReader& r);
// An option of four raw f32, w first; their bits come back as saved.
[[nodiscard]] base::Result<std::optional<std::array<float, 4>>, base::WireError> read_orientation(
    base::WireReader& r);
// Buttons, circle pad, C-stick, the touch option (present while touched), tilt.
[[nodiscard]] base::Result<input::ConsoleInput, base::WireError> read_hid_input(
    base::WireReader& r);
void write_opt_u16_pair(base::WireWriter& w,
                        const std::optional<std::pair<std::uint16_t, std::uint16_t>>& pair);
[[nodiscard]] base::Result<std::optional<std::pair<std::uint16_t, std::uint16_t>>, base::WireError>
read_opt_u16_pair(base::WireReader& r);

}  // namespace velmor::core::services
