// The built-in enhancements list: ready-made codes for some titles and builds, read into cheat
// records that start off unless the user turned them on by name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-core/src/cheats/cheat_list.hpp"

namespace velmor::core::cheats {

struct Enhancement {
  std::string name;
  std::string author;
  std::string note;
  std::vector<std::string> code_lines;  // trimmed, in order
  friend bool operator==(const Enhancement&, const Enhancement&) = default;
};

// The list compiled into the program.
[[nodiscard]] std::string_view stored_enhancements();

// The entries of `list` for the title and build ("any" or the exact build text), in order.
[[nodiscard]] std::vector<Enhancement> parse_enhancements(
    std::uint64_t title_id, std::string_view build, std::string_view list = stored_enhancements());

// The entries as cheat records: enhancements, enabled where the name is one of `chosen`.
[[nodiscard]] std::vector<Cheat> enhancements_for_title(
    std::uint64_t title_id, std::string_view build, const std::vector<std::string>& chosen,
    std::string_view list = stored_enhancements());

}  // namespace velmor::core::cheats
