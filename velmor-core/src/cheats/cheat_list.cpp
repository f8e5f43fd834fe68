// The cheat-file path.
#include "velmor-core/src/cheats/cheat_list.hpp"

#include <fmt/format.h>

namespace velmor::core::cheats {

// Builds the path of a title's cheat file, its id padded to sixteen uppercase hex digits, as in
// 00040000000F7E00.txt.
std::filesystem::path cheats_file_path(const std::filesystem::path& data_dir,
                                       std::uint64_t title_id) {
  return data_dir / "cheats" / fmt::format("{:016X}.txt", title_id);
}

}  // namespace velmor::core::cheats
