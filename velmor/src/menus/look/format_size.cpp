// The menus' byte counts.
#include "velmor/src/menus/look/format_size.hpp"

#include <fmt/format.h>

namespace velmor::menus {

// Tries the units from the largest down and picks one before any rounding, so a count just below a
// limit keeps the smaller unit: 1,048,575 bytes prints as "1024 KB".
std::string format_size(std::uint64_t bytes) {
  constexpr std::uint64_t KIB = 1024;
  constexpr std::uint64_t MIB = KIB * 1024;
  constexpr std::uint64_t GIB = MIB * 1024;
  const auto value = static_cast<double>(bytes);
  if (bytes >= GIB) return fmt::format("{:.2f} GB", value / static_cast<double>(GIB));
  if (bytes >= MIB) return fmt::format("{:.1f} MB", value / static_cast<double>(MIB));
  if (bytes >= KIB) return fmt::format("{:.0f} KB", value / static_cast<double>(KIB));
  return fmt::format("{} B", bytes);
}

}  // namespace velmor::menus
