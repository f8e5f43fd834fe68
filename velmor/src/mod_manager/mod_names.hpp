// Names and ids of installed mods: the display name a package gives when it brings none, the id
// (its library folder's name) made from a display name, and the clock-based texts of the mod
// manager.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace velmor::mod_manager {

// The final component of the source without its archive or patch extension (a folder keeps
// its whole name), "_" read as a space when it has none, trimmed; else "Imported Mod".
[[nodiscard]] std::string default_mod_name(const std::filesystem::path& source);

// A lower-case slug of the display name, at most 48 characters, "mod" when nothing is left,
// with "-2" ... "-9999" or a unique suffix added while the id is taken.
[[nodiscard]] std::string choose_mod_id(const std::filesystem::path& data_dir,
                                        std::uint64_t title_id, std::string_view display_name,
                                        std::span<const std::string> ids);

// True when an id equals the candidate byte for byte, or anything of that name lies in the
// library folder (a dangling link too).
[[nodiscard]] bool mod_id_taken(std::string_view candidate, std::span<const std::string> ids,
                                const std::filesystem::path& library_dir);

// "{process id}-{milliseconds since 1970}-{counter}", the counter shared by the whole process.
[[nodiscard]] std::string unique_suffix();

// Whole seconds since 1970-01-01 UTC; 0 when the clock is earlier.
[[nodiscard]] std::uint64_t unix_now_secs();

}  // namespace velmor::mod_manager
