// Small routines the application record's handlers share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/text.hpp"

namespace velmor::gamepad {
class GamepadInput;
}

namespace velmor::app {

// The text's lines (split at line feeds, a carriage return before one removed), each trimmed
// of white space at both ends, blank ones dropped, in order.
[[nodiscard]] std::vector<std::string> nonblank_lines(std::string_view text);

// The codes, in order, whose button the pads report held.
[[nodiscard]] std::vector<std::uint16_t> held_pad_buttons(std::span<const std::uint16_t> codes,
                                                          gamepad::GamepadInput& pads);

// Why a Download Play transfer ended without its game.
[[nodiscard]] std::string missing_download_error();

// The folder's "romfs" and "textures" sub-folders, made with every missing parent; the
// system's error text when that fails.
[[nodiscard]] base::Status<std::string> ensure_romfs_folder(const std::filesystem::path& folder);
[[nodiscard]] base::Status<std::string> ensure_textures_folder(const std::filesystem::path& folder);

// The path's parent folder; none when it has none.
[[nodiscard]] std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path);

// Removes, in place, every entry whose name (`name_of` of it) equals `name` with ASCII letters
// compared case-blind (so only names of the same length); the others keep their order.
template <class Entry, class NameOf>
void remove_entry_ignore_case(std::vector<Entry>& entries, std::string_view name, NameOf name_of) {
  std::erase_if(entries, [&](const Entry& entry) {
    return base::ascii_iequals(std::invoke(name_of, entry), name);
  });
}

// The address of an OpenGL function for the current context; null when the driver lacks it.
[[nodiscard]] void* gl_symbol_loader(const char* name);

}  // namespace velmor::app
