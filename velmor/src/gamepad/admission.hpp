// Which library pads and XInput slots count, so that a controller reached over several
// back-ends acts once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmor/src/gamepad/hid_pad.hpp"

namespace velmor::gamepad {

using PadGuid = std::array<std::uint8_t, 16>;

// A library pad as the admission rules see it.
struct LibraryPadInfo {
  bool connected = false;
  std::string name;
  std::optional<std::uint16_t> vendor_id;  // none: the device did not tell
  std::optional<std::uint16_t> product_id;
  PadGuid guid{};
};

inline constexpr std::uint16_t NINTENDO_VENDOR = 0x057E;
inline constexpr std::uint16_t SONY_VENDOR = 0x054C;

// True when `name` holds `part` (lower case) with the name's ASCII letters lowered.
[[nodiscard]] bool name_has(std::string_view name, std::string_view part);

// Joy-Cons and Wii Remotes: HID devices that Steam Input does not mirror.
[[nodiscard]] bool is_unmirrored_nintendo(const HidPadSnapshot& hid);

[[nodiscard]] bool same_device_as_hid(std::optional<std::uint16_t> vendor_id,
                                      std::optional<std::uint16_t> product_id,
                                      std::string_view name,
                                      const std::optional<HidPadSnapshot>& hid);

[[nodiscard]] bool xinput_covers_pad(const PadGuid& guid, std::string_view name,
                                     bool xinput_has_pad);

// The pad-admission rules in order: connected, not a system or consumer control, not the HID
// device again, not read by XInput already.
[[nodiscard]] bool admits_library_pad(const LibraryPadInfo& pad,
                                      const std::optional<HidPadSnapshot>& hid,
                                      bool xinput_has_pad);

// With a HID device that Steam may mirror: true when the connected zero-identifier pads exist
// and all are Steam's virtual pads, whose XInput copies must then not count.
[[nodiscard]] bool steam_mirrors_hid(std::span<const LibraryPadInfo> pads);

}  // namespace velmor::gamepad
