// Whole-file reads through one descriptor, checked to be a regular file before reading.
#include "velmor-core/src/services/system_archives/host_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "velmor-core/src/services/host_archive/host_walk.hpp"

namespace velmor::core::services::system_archives {

using host_archive::Fd;

base::Result<std::vector<std::uint8_t>, ReadFailure> read_host_file(
    const std::filesystem::path& path, std::uint64_t max_size, Links links) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is refused below anyway.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::Refuse ? O_NOFOLLOW : 0);
  const Fd fd(::open(path.c_str(), flags));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::unexpected(ReadFailure::Missing);
    const bool link = errno == ELOOP && links == Links::Refuse;
    return std::unexpected(link ? ReadFailure::NotAFile : ReadFailure::Unreadable);
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(ReadFailure::Unreadable);
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFailure::NotAFile);

  constexpr std::uint64_t CHUNK = 1 << 20;
  const std::uint64_t limit =
      std::min<std::uint64_t>(max_size, std::numeric_limits<std::size_t>::max());
  std::vector<std::uint8_t> bytes;
  // One byte beyond the size, where the read that finds the end goes.
  bytes.reserve(
      static_cast<std::size_t>(std::min(static_cast<std::uint64_t>(st.st_size) + 1, limit)));
  // Read to the end rather than to the size fstat gave: the file may change meanwhile. The reads
  // fill what was reserved first, and only a file that grew takes chunks beyond it.
  while (bytes.size() < limit) {
    const std::size_t done = bytes.size();
    const std::uint64_t room = bytes.capacity() > done ? bytes.capacity() - done : CHUNK;
    const auto want = static_cast<std::size_t>(std::min(room, limit - done));
    bytes.resize(done + want);
    const ssize_t n = ::read(fd.get(), bytes.data() + done, want);
    if (n < 0 && errno == EINTR) {
      bytes.resize(done);
      continue;
    }
    if (n < 0) return std::unexpected(ReadFailure::Unreadable);
    bytes.resize(done + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return bytes;
}

std::optional<std::vector<std::uint8_t>> first_nonempty_file(
    std::span<const std::filesystem::path> candidates, std::uint64_t max_size) {
  // One byte past the largest tells a file that is too large, without reading all of it.
  const std::uint64_t limit =
      max_size < std::numeric_limits<std::uint64_t>::max() ? max_size + 1 : max_size;
  for (const auto& path : candidates) {
    auto bytes = read_host_file(path, limit, Links::Follow);
    if (bytes && !bytes->empty() && bytes->size() <= max_size) return std::move(*bytes);
  }
  return std::nullopt;
}

}  // namespace velmor::core::services::system_archives
