// The override sources handed to a build: one C file, or the ".c" entries of a folder, each read
// whole and scanned for its overrides.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "castforge/src/overrides/override_entry.hpp"
#include "velmor-base/src/result.hpp"

namespace castforge::overrides {

struct OverrideSource {
  std::filesystem::path path;  // the given path, or the folder joined with the entry's name
  std::string text;            // the file's bytes as read: what the build compiles
  std::vector<OverrideEntry> overrides;
};

// A folder gives its entries whose extension is exactly "c", in the byte order of their names;
// anything else is taken as one file. The first failure is the result, with its path.
[[nodiscard]] velmor::base::Result<std::vector<OverrideSource>, std::string>
collect_override_sources(const std::filesystem::path& path);

}  // namespace castforge::overrides
