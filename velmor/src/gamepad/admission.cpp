// Pad admission and de-duplication rules.
#include "velmor/src/gamepad/admission.hpp"

#include <algorithm>

#include "velmor-base/src/text.hpp"

namespace velmor::gamepad {
namespace {

// Decides whether a library pad counts when the same controller may also arrive through HID or
// XInput. admits_library_pad puts the tests in order and refuses at the first that applies, while
// steam_mirrors_hid judges the whole list of pads at once. Names are compared through name_has, so
// the parts searched for must be written in lower case. No state is kept between calls.
bool guid_is_zero(const PadGuid& guid) {
  return std::all_of(guid.begin(), guid.end(), [](std::uint8_t b) { return b == 0; });
}

bool is_control_device(std::string_view name) {
  return name_has(name, "system control") || name_has(name, "consumer control");
}

// The name test for a pad whose vendor the device did not give (or gave as 0).
bool name_matches_hid(std::string_view name, const HidPadSnapshot& hid) {
  // For Sony the product does not matter, only the name.
  if (hid.vendor_id == SONY_VENDOR) {
    return name_has(name, "dualsense") || name_has(name, "dualshock") ||
           name_has(name, "wireless controller");
  }
  if (hid.vendor_id != NINTENDO_VENDOR) return false;
  switch (hid.product_id) {
    case 0x0306:
    case 0x0330:
      // A name that mentions the Nunchuk is kept apart from the remote.
      return (name_has(name, "wii remote") || name_has(name, "wiimote")) &&
             !name_has(name, "nunchuk");
    case 0x2006:
      return name_has(name, "joy-con (l)") || name_has(name, "joy-con left");
    case 0x2007:
      return name_has(name, "joy-con (r)") || name_has(name, "joy-con right");
    default:
      // "Nintendo Switch Joy-Con (L)" holds both "nintendo" and "switch", so the exclusions are
      // needed to keep it from matching another Nintendo pad.
      return (name_has(name, "pro controller") || name_has(name, "nintendo") ||
              name_has(name, "switch")) &&
             !name_has(name, "joy-con") && !name_has(name, "wii");
  }
}

}  // namespace

bool name_has(std::string_view name, std::string_view part) {
  std::string lowered(name);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), base::ascii_lower);
  return lowered.find(part) != std::string::npos;
}

bool is_unmirrored_nintendo(const HidPadSnapshot& hid) {
  if (hid.vendor_id != NINTENDO_VENDOR) return false;
  return hid.product_id == 0x2006 || hid.product_id == 0x2007 || hid.product_id == 0x0306 ||
         hid.product_id == 0x0330;
}

bool same_device_as_hid(std::optional<std::uint16_t> vendor_id,
                        std::optional<std::uint16_t> product_id, std::string_view name,
                        const std::optional<HidPadSnapshot>& hid) {
  if (!hid) return false;
  if (vendor_id && *vendor_id == hid->vendor_id && product_id && *product_id == hid->product_id) {
    return true;
  }
  // Asked before the vendor test, as a virtual pad counts as the HID device whatever vendor it
  // reports.
  if (!is_unmirrored_nintendo(*hid) && name_has(name, "steam virtual")) return true;
  // A known vendor settles it: with a Sony HID device, a pad of vendor 0x057E named "Wireless
  // Controller" stays a separate pad. Only a missing or zero vendor leaves it to the name.
  if (vendor_id && *vendor_id != 0) return false;
  return name_matches_hid(name, *hid);
}

bool xinput_covers_pad(const PadGuid& guid, std::string_view name, bool xinput_has_pad) {
  if (!xinput_has_pad) return false;
  // A pad without an identifier is taken as XInput's whatever its name.
  if (guid_is_zero(guid)) return true;
  return name_has(name, "xbox") || name_has(name, "xinput") || name_has(name, "x-box") ||
         name_has(name, "steam virtual");
}

bool admits_library_pad(const LibraryPadInfo& pad, const std::optional<HidPadSnapshot>& hid,
                        bool xinput_has_pad) {
  if (!pad.connected) return false;
  if (is_control_device(pad.name)) return false;
  if (same_device_as_hid(pad.vendor_id, pad.product_id, pad.name, hid)) return false;
  return !xinput_covers_pad(pad.guid, pad.name, xinput_has_pad);
}

bool steam_mirrors_hid(std::span<const LibraryPadInfo> pads) {
  bool any = false;
  for (const LibraryPadInfo& pad : pads) {
    // Disconnected pads and those with an identifier have no say either way.
    if (!pad.connected || !guid_is_zero(pad.guid)) continue;
    if (!name_has(pad.name, "steam virtual")) return false;
    any = true;
  }
  // Still false for an empty list, so "all are virtual" does not hold without a pad.
  return any;
}

}  // namespace velmor::gamepad
