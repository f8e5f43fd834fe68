// Byte counts for people.
#include "velmor/src/storage/format_size.hpp"

#include <fmt/format.h>

namespace velmor::storage {

// Picks the largest unit, up to GB, that the count reaches, so 1536 gives "1.5 KB"; counts below
// 1024 are printed whole, without passing through the double.
std::string format_size(std::uint64_t bytes) {
  constexpr double KB = 1024.0;
  constexpr double MB = KB * 1024.0;
  constexpr double GB = MB * 1024.0;
  const auto n = static_cast<double>(bytes);
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (n < MB) return fmt::format("{:.1f} KB", n / KB);
  if (n < GB) return fmt::format("{:.1f} MB", n / MB);
  return fmt::format("{:.2f} GB", n / GB);
}

}  // namespace velmor::storage
