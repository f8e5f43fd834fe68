// The stand-in of the game library's scan.
#include "velmor/src/app/seams/library.hpp"

namespace velmor::app::seams {

LibraryScan scan_library_unavailable(const std::filesystem::path& /*games_folder*/,
                                     const std::optional<std::filesystem::path>& /*data_dir*/) {
  return {};
}

}  // namespace velmor::app::seams
