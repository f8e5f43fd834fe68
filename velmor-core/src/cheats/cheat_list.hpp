// The title's cheats as the loader keeps them: the records of its cheat file and the built-in
// enhancements of its build. Reading and running the codes belongs to the cheat engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::core::cheats {

struct Cheat {
  std::string name;
  bool enabled = false;
  friend bool operator==(const Cheat&, const Cheat&) = default;
};

struct CheatList {
  std::vector<Cheat> cheats;

  // The cheats of the file; an unreadable or unparsable file gives an empty list. Until the
  // cheat-file reader arrives every file reads as empty.
  [[nodiscard]] static CheatList load(const std::filesystem::path& path);
};

// <data>/cheats/<TITLE ID>.txt
[[nodiscard]] std::filesystem::path cheats_file_path(const std::filesystem::path& data_dir,
                                                     std::uint64_t title_id);

// The built-in enhancements of a title and build ("update 1.2" or "rev0") as cheat records, the
// named ones enabled. No title has any until the enhancements list arrives.
[[nodiscard]] std::vector<Cheat> enhancements_for_title(std::uint64_t title_id,
                                                        std::string_view build,
                                                        const std::vector<std::string>& chosen);

}  // namespace velmor::core::cheats
