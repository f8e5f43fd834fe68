// The cheat-file path and the stand-in for the enhancements list.
#include "velmor-core/src/cheats/cheat_list.hpp"

#include <fmt/format.h>

namespace velmor::core::cheats {

std::filesystem::path cheats_file_path(const std::filesystem::path& data_dir,
                                       std::uint64_t title_id) {
  return data_dir / "cheats" / fmt::format("{:016X}.txt", title_id);
}

std::vector<Cheat> enhancements_for_title(std::uint64_t /*title_id*/, std::string_view /*build*/,
                                          const std::vector<std::string>& /*chosen*/) {
  return {};
}

}  // namespace velmor::core::cheats
