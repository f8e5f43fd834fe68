// The saved form of the applet service's state in a save state: its handles, the pending
// parameter, the applet and font records and, last, the software keyboard while it is up.
#pragma once

#include <cstddef>

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/services/apt/apt.hpp"
#include "velmor-core/src/services/keyboard/keyboard.hpp"

namespace velmor::core::services {

// Room the button captions reserve before they arrive (1 MiB of 24-byte string slots).
inline constexpr std::size_t KEYBOARD_BUTTONS_RESERVATION = 43690;

// What one saved record brings back: the applet service and the keyboard it shows.
struct SavedApt {
  Apt apt;
  Keyboard keyboard;
};

// Never fails.
base::Status<base::WireError> write_apt_state(base::WireWriter& w, const Apt& apt,
                                              const Keyboard& keyboard);
// A complete new record, or the first error. A loaded keyboard holds the object its saved
// index names exactly when the index is present; that reference is already counted by the
// saved kernel, so none is taken here.
[[nodiscard]] base::Result<SavedApt, base::WireError> read_apt_state(base::WireReader& r);

}  // namespace velmor::core::services
