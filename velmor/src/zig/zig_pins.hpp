// Where the Zig archive comes from and what it must be: the mirror list, the release folder and
// the archive's size and SHA-256, from the environment at each download.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::zig {

struct ZigPins {
  std::string mirror_list_url;          // VELMOR_ZIG_MIRRORS
  std::string release_url;              // VELMOR_ZIG_RELEASE_URL, tried after every mirror
  std::optional<std::uint64_t> size{};  // VELMOR_ZIG_ARCHIVE_SIZE; none unset, 0 or invalid
  std::optional<std::string> sha256{};  // VELMOR_ZIG_ARCHIVE_SHA256, lower-cased; none unless 64
                                        // hexadecimal digits
};

// The four switches, read now.
[[nodiscard]] ZigPins zig_pins_from_environment();

// The host of an URL: between "://" and the next "/", without a user and a port.
[[nodiscard]] std::string url_host(std::string_view url);

}  // namespace velmor::zig
