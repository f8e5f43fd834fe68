// The scan that finds nothing.
#include "velmor/src/app/seams/library.hpp"

namespace velmor::app::seams {

LibraryScan empty_library_scan(const std::filesystem::path& /*games_folder*/,
                               const std::optional<std::filesystem::path>& /*data_dir*/) {
  return {};
}

}  // namespace velmor::app::seams
