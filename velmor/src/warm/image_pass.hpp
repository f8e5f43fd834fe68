// The pages of the program's own image worth touching: its loaded extent and the readable
// regions of /proc/self/maps that lie inside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmor::warm {

inline constexpr std::uint64_t PAGE_BYTES = 4096;

// Addresses [begin, end).
struct AddressRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;

  friend bool operator==(const AddressRange&, const AddressRange&) = default;
};

// One line of /proc/self/maps: its address range and whether it can be read ("r" first in its
// permissions). Guards ("---p") and other unreadable mappings are not readable.
struct MapsRegion {
  AddressRange range;
  bool readable = false;
};

// "begin-end perms ..." with both addresses in hexadecimal; nothing for any other line.
[[nodiscard]] std::optional<MapsRegion> parse_maps_line(std::string_view line);

// The parts of the image to read one byte of per page, in address order, and the bytes they
// stand for (whole pages: a partial last page counts as one).
struct ImagePass {
  std::vector<AddressRange> parts;
  std::uint64_t touched = 0;
};

// Walks the image from its start region by region, as the maps text (in address order) lays
// them out: each part ends at the smaller of its region's end and the image's end, unreadable
// regions and holes between the lines are skipped, and the walk stops at the region that reaches
// the image's end. A line that does not parse ends the walk with what it had so far.
[[nodiscard]] ImagePass plan_image_pass(AddressRange image, std::string_view maps);

// The main program's loaded extent: from the lowest to the highest end of its PT_LOAD segments,
// widened to whole pages. Empty when the system gives no program.
[[nodiscard]] AddressRange own_image_extent();

}  // namespace velmor::warm
