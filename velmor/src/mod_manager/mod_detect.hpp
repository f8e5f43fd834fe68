// What a mod package's folders hold, as the installer looks at them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmor::mod_manager {

struct ModDirEntry {
  std::string name;  // UTF-8
  std::filesystem::path path;
  bool is_dir = false;  // links followed; unreadable metadata counts as a file

  bool operator==(const ModDirEntry&) const = default;
};

// The folder's entries sorted by their ASCII-lower-cased names (a prefix first, ties in byte
// order), without unreadable entries, names that are not UTF-8, "__MACOSX", ".DS_Store" and
// "._" files. An unreadable folder lists nothing.
[[nodiscard]] std::vector<ModDirEntry> list_mod_dir(const std::filesystem::path& folder);

}  // namespace velmor::mod_manager
