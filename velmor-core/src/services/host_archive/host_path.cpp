// Lexical resolution of guest path texts.
#include "velmor-core/src/services/host_archive/host_path.hpp"

namespace velmor::core::services::host_archive {

// Appending an absolute path with /= would drop the folder. Components from resolve_path hold no
// separator, so each one only adds a level below it.
std::filesystem::path HostPath::host() const {
  std::filesystem::path out = folder;
  for (const auto& c : components) out /= c;
  return out;
}

fs::GuestResult<HostPath> resolve_path(const std::filesystem::path& folder,
                                       std::string_view path_text) {
  HostPath out{folder, {}};
  while (!path_text.empty()) {
    const std::size_t cut = path_text.find_first_of("/\\");
    const std::string_view piece = path_text.substr(0, cut);
    // Without a separator the rest must become empty here: npos + 1 wraps to 0 and would take the
    // same text again forever.
    path_text = cut == std::string_view::npos ? std::string_view{} : path_text.substr(cut + 1);
    if (piece.empty() || piece == ".") continue;
    // A ".." is refused even where it would stay inside the folder, as in "/a/../b"; a longer run
    // such as "..." is an ordinary name.
    if (piece == ".." || piece.find(':') != std::string_view::npos) {
      return std::unexpected(fs::RESULT_FS_INVALID_PATH);
    }
    out.components.emplace_back(piece);
  }
  return out;
}

}  // namespace velmor::core::services::host_archive
