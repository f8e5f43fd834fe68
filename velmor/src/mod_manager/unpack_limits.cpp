// The byte budget of an unpack, from statvfs.
#include "velmor/src/mod_manager/unpack_limits.hpp"

#include <fmt/format.h>
#include <sys/statvfs.h>

#include <algorithm>

#include "velmor/src/mod_manager/mod_files.hpp"

namespace velmor::mod_manager {

// Turns the disk's free blocks into bytes, takes off the margin and applies the cap; the two text
// functions word a refusal from that budget.
std::uint64_t unpack_budget(const std::filesystem::path& folder, const UnpackLimits& limits) {
  struct statvfs disk{};
  if (::statvfs(folder.c_str(), &disk) != 0) return limits.cap;
  // POSIX counts f_bavail in units of f_frsize; f_bsize stands in when that is 0.
  const std::uint64_t block = disk.f_frsize != 0 ? disk.f_frsize : disk.f_bsize;
  const std::uint64_t blocks = disk.f_bavail;
  // Dividing first shows whether the product would overflow, in which case it saturates.
  const std::uint64_t free =
      block != 0 && blocks > NO_UNPACK_LIMIT / block ? NO_UNPACK_LIMIT : blocks * block;
  // Unsigned subtraction would wrap: 500 MiB free with a 512 MiB margin gives 0.
  const std::uint64_t spare = free > limits.margin ? free - limits.margin : 0;
  return std::min(limits.cap, spare);
}

std::string unpack_too_large_text(std::uint64_t total, std::uint64_t budget) {
  return fmt::format("The archive unpacks to {}, more than the {} this disk can spare.",
                     format_size(total), format_size(budget));
}

std::string unpack_stopped_text(std::uint64_t budget) {
  return fmt::format("Unpacking stopped: the archive holds more than the {} this disk can spare.",
                     format_size(budget));
}

}  // namespace velmor::mod_manager
