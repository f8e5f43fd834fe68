// Listing a mod package's folder.
#include "velmor/src/mod_manager/mod_detect.hpp"

#include <algorithm>
#include <system_error>

#include "velmor-base/src/files.hpp"
#include "velmor-base/src/text.hpp"

namespace velmor::mod_manager {
namespace {

std::string ascii_lowered(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), base::ascii_lower);
  return lower;
}

bool is_system_litter(std::string_view name) {
  return name == "__MACOSX" || name == ".DS_Store" || name.starts_with("._");
}

}  // namespace

std::vector<ModDirEntry> list_mod_dir(const std::filesystem::path& folder) {
  const auto listed = base::list_folder(folder);
  if (!listed) return {};
  std::vector<ModDirEntry> entries;
  for (const base::FolderEntry& e : *listed) {
    if (!base::is_valid_utf8(e.name) || is_system_litter(e.name)) continue;
    std::error_code ec;
    const bool is_dir = std::filesystem::is_directory(e.path, ec);
    entries.push_back(ModDirEntry{.name = e.name, .path = e.path, .is_dir = is_dir && !ec});
  }
  // The listing is in byte order already, so a stable sort keeps ties in it.
  std::stable_sort(entries.begin(), entries.end(), [](const ModDirEntry& a, const ModDirEntry& b) {
    return ascii_lowered(a.name) < ascii_lowered(b.name);
  });
  return entries;
}

}  // namespace velmor::mod_manager
