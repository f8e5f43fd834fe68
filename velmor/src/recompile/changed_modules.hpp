// The CRO modules and static.crs whose contents an update or the mods change, by RomFS path
// ("dir/name", the name alone in the root).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::fs {
struct GameImage;
}

namespace velmor::recompile {

struct ChangedModule {
  std::string path;
  std::vector<std::uint8_t> bytes;
};
using ChangedModules = std::vector<ChangedModule>;

// True for a path ending in ".cro", or the root's "static.crs", ASCII case ignored.
[[nodiscard]] bool is_module_path(std::string_view path);

// A copy of the bytes of the first entry whose path equals `path` ignoring ASCII case.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> lookup_changed_module(
    const ChangedModules& modules, std::string_view path);

// The module files of the game's own RomFS that the update changes, then those the mods
// supply, a mod's entry replacing the update's of the same path. Files the game's RomFS does
// not hold are left out; what can't be read is skipped.
[[nodiscard]] ChangedModules changed_modules(const fs::GameImage& image);

}  // namespace velmor::recompile
