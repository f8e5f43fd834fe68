// What a build's caller may put in place of the dump's own code, extended header and RomFS
// files (an update's or the mods' versions of them).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace castforge::image {

// The replacement contents of a RomFS file by its path ("dir/name", no leading slash), or
// nothing.
using RomfsLookup = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view path)>;

struct PatchedInputs {
  std::optional<std::vector<std::uint8_t>> code;  // decompressed
  // Used only together with `code`, and only when it holds a whole extended header.
  std::optional<std::vector<std::uint8_t>> exheader;
  RomfsLookup romfs_lookup;  // may be empty
};

}  // namespace castforge::image
