// Small routines the application record's handlers share.
#include "velmor/src/app/helpers.hpp"

#include <system_error>

#include "velmor-base/src/text.hpp"

namespace velmor::app {

std::vector<std::string> nonblank_lines(std::string_view text) {
  std::vector<std::string> lines;
  base::for_each_line(text, [&lines](std::string_view line) {
    line = base::trim_whitespace(line);
    if (!line.empty()) lines.emplace_back(line);
  });
  return lines;
}

namespace {

base::Status<std::string> ensure_folder(const std::filesystem::path& folder) {
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return std::unexpected(made.message());
  return {};
}

}  // namespace

base::Status<std::string> ensure_romfs_folder(const std::filesystem::path& folder) {
  return ensure_folder(folder / "romfs");
}

base::Status<std::string> ensure_textures_folder(const std::filesystem::path& folder) {
  return ensure_folder(folder / "textures");
}

std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty() || parent == path) return std::nullopt;
  return parent;
}

}  // namespace velmor::app
