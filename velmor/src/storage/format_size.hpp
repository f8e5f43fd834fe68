// Byte counts for people.
#pragma once

#include <cstdint>
#include <string>

namespace velmor::storage {

// "1023 B", "1.5 KB", "1.0 MB", "2.25 GB" (steps of 1024).
[[nodiscard]] std::string format_size(std::uint64_t bytes);

}  // namespace velmor::storage
