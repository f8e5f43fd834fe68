// How many bytes unpacking an archive may write: a cap, and never so much that the disk keeps
// less than a margin free.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

namespace velmor::mod_manager {

struct UnpackLimits {
  std::uint64_t cap = std::uint64_t{64} << 30;
  std::uint64_t margin = std::uint64_t{512} << 20;
};

inline constexpr std::uint64_t NO_UNPACK_LIMIT = std::numeric_limits<std::uint64_t>::max();

// The smaller of the cap and the free space of the folder's disk beyond the margin (0 when
// there is none); the cap alone when the disk cannot be asked.
[[nodiscard]] std::uint64_t unpack_budget(const std::filesystem::path& folder,
                                          const UnpackLimits& limits);

// Refused before anything is written: "The archive unpacks to {}, more than the {} this disk
// can spare."
[[nodiscard]] std::string unpack_too_large_text(std::uint64_t total, std::uint64_t budget);
// Stopped while writing: "Unpacking stopped: the archive holds more than the {} this disk can
// spare."
[[nodiscard]] std::string unpack_stopped_text(std::uint64_t budget);

}  // namespace velmor::mod_manager
