// Byte counts for the menus, in 1024-based units.
#pragma once

#include <cstdint>
#include <string>

namespace velmor::menus {

// "2.00 GB", "1.0 MB", "2 KB", "512 B".
[[nodiscard]] std::string format_size(std::uint64_t bytes);

}  // namespace velmor::menus
