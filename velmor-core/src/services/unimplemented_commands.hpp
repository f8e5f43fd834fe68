// The record of commands answered by the dispatcher itself (no handler took them): a count of
// answers per (service name, command ID). It only grows; the first answer of a pair is the one
// that logs, so a restored record does not warn again.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace velmor::core::services {

// std::string orders by unsigned bytes, a shorter name first on a common prefix.
using UnimplementedCommands = std::map<std::pair<std::string, std::uint16_t>, std::uint32_t>;

// Counts one more answer for the pair and gives the count before it.
inline std::uint32_t count_answer(UnimplementedCommands& record, std::string_view name,
                                  std::uint16_t id) {
  std::uint32_t& count = record[{std::string(name), id}];
  const std::uint32_t before = count;
  if (count != UINT32_MAX) ++count;
  return before;
}

}  // namespace velmor::core::services
