// Whole-file replacement over a mkstemp temporary and rename.
#include "velmor-base/src/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace velmor::base {
namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

Status<std::error_code> write_all(int fd, Bytes bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Status<std::error_code> write_file_replacing(const std::filesystem::path& path, Bytes bytes) {
  return write_file_replacing(path, bytes, path);
}

Status<std::error_code> write_file_replacing(const std::filesystem::path& path, Bytes bytes,
                                             const std::filesystem::path& temp_stem) {
  std::string temp = temp_stem.string() + ".tmp.XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  // mkostemp creates the file private to its owner; a replaced file reads like a fresh one.
  auto written = ::fchmod(fd, 0644) == 0 ? write_all(fd, bytes) : std::unexpected(last_error());
  if (written && ::fsync(fd) != 0) written = std::unexpected(last_error());
  if (::close(fd) != 0 && written) written = std::unexpected(last_error());
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = std::unexpected(last_error());
  if (!written) ::unlink(temp.c_str());
  return written;
}

}  // namespace velmor::base
