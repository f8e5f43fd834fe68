// Each source is opened without following a link and without waiting on a pipe, and must be a
// regular file: whatever else sits under one of the names is refused, never written through.
#include "qel-common/src/override_sources/override_sources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qel {
namespace {

std::error_code errno_code() {
  return {errno, std::generic_category()};
}

velmor::base::Status<std::error_code> write_source(const std::filesystem::path& path,
                                                   std::string_view text) {
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return std::unexpected(errno_code());
  const auto fail = [fd](std::error_code error) -> velmor::base::Status<std::error_code> {
    ::close(fd);
    return std::unexpected(error);
  };
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(errno_code());
  if (!S_ISREG(st.st_mode)) return fail(std::make_error_code(std::errc::invalid_argument));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_code());
    if (n == 0) return fail(std::make_error_code(std::errc::io_error));
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(errno_code());
  return {};
}

}  // namespace

velmor::base::Status<std::error_code> write_builtin_override_sources(
    const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(error);
  for (const BuiltinSource& source : builtin_override_sources()) {
    if (auto written = write_source(folder / source.name, source.text); !written) return written;
  }
  return {};
}

}  // namespace qel
