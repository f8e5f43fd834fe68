// Reads, writes and size changes of open files: each walks the path again and opens the file
// anew, so a file renamed, removed or swapped for a link since the open is seen at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/services/host_archive/host_archive.hpp"
#include "velmor-core/src/services/host_archive/host_walk.hpp"

namespace velmor::core::services::host_archive {
namespace {

// Largest offset the host calls can take, since pread, pwrite and ftruncate use the signed off_t.
// A larger unsigned offset would turn negative in the cast, so the callers check against this
// first.
constexpr auto MAX_OFFSET = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

velmor::log::Logger& log() {
  static auto& logger = velmor::log::logger("velmor_core::services::host_archive");
  return logger;
}

// Keeps a refused link apart from other failures because set_len answers it with a different
// result. read_at ignores both fields and write_at uses only the error.
struct OpenError {
  bool link = false;  // a link on the way or at the end: refused, never followed
  std::error_code error;
};

std::error_code errc(int code) {
  return {code, std::generic_category()};
}

// Gets the parent directory and a stat of the last piece from walk, sorts out missing files, links
// and directories by that stat, then opens the name relative to the parent. The callers pass no
// O_CREAT, so a file that is gone stays gone.
base::Result<Fd, OpenError> open_existing(const HostPath& file, int flags) {
  auto at = walk(file);
  if (!at)
    return std::unexpected(OpenError{at.error().kind == WalkFailure::Link, at.error().error});
  if (!at->exists()) return std::unexpected(OpenError{false, errc(ENOENT)});
  if (at->is_link()) return std::unexpected(OpenError{true, errc(ELOOP)});
  if (at->is_directory()) return std::unexpected(OpenError{false, errc(EISDIR)});
  // The entry can change after walk looked at it. O_NOFOLLOW makes openat fail with ELOOP when a
  // link has taken the name, and that is reported as a link just like the check above.
  Fd fd(::openat(at->parent.get(), at->name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(OpenError{errno == ELOOP, last_error()});
  return fd;
}

// Writes all bytes at offset; the host error otherwise.
base::Status<std::error_code> write_all(int fd, std::uint64_t offset, base::Bytes bytes) {
  // Subtracting instead of adding keeps the sum from wrapping: 3 bytes at MAX_OFFSET - 1 compare
  // as 3 > 1 and give EFBIG before anything is written.
  if (offset > MAX_OFFSET || bytes.size() > MAX_OFFSET - offset) {
    return std::unexpected(errc(EFBIG));
  }
  // pwrite may take fewer bytes than asked, so the view and the offset advance together: 10 bytes
  // at offset 100 with 4 written leave 6 bytes for offset 104. Empty input succeeds without a
  // call.
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace

// Gives the bytes read before the end of the file or the first error. A failed open also gives 0,
// so the caller can't tell an error from the end of the file.
std::size_t HostArchive::read_at(const HostPath& file, std::uint64_t offset,
                                 base::MutableBytes buffer) {
  if (offset > MAX_OFFSET) return 0;
  const auto fd = open_existing(file, O_RDONLY);
  if (!fd) return 0;
  std::size_t done = 0;
  // The second condition stops the loop before offset + done no longer fits off_t.
  while (done < buffer.size() && offset + done <= MAX_OFFSET) {
    const ssize_t n = ::pread(fd->get(), buffer.data() + done, buffer.size() - done,
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end of the file, or an error that ends the read
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// The count is all or nothing: after any failure it is 0, even if an earlier pwrite stored some
// bytes. An empty write still opens the file, so 0 comes with a log line only when something
// failed.
std::size_t HostArchive::write_at(const HostPath& file, std::uint64_t offset, base::Bytes bytes) {
  auto written = [&]() -> base::Status<std::error_code> {
    auto fd = open_existing(file, O_WRONLY);
    if (!fd) return std::unexpected(fd.error().error);
    return write_all(fd->get(), offset, bytes);
  }();
  if (!written) {
    log().error("fs: writing {} failed: {}", file.host().string(), written.error().message());
    return 0;
  }
  return bytes.size();
}

std::uint64_t HostArchive::file_size(const HostPath& file) {
  const auto fd = open_existing(file, O_RDONLY);
  struct stat st{};
  // The order matters: fd is used only after the open is known to have worked. Every failure gives
  // 0, the same answer as an empty file.
  if (!fd || ::fstat(fd->get(), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

fs::GuestStatus HostArchive::set_len(const HostPath& file, std::uint64_t size) {
  const auto fd = open_existing(file, O_WRONLY);
  if (!fd) {
    // A link is answered without a log line; the other failures go through host_failure, which
    // logs them.
    if (fd.error().link) return std::unexpected(fs::RESULT_FS_INVALID_PATH);
    return std::unexpected(host_failure(fd.error().error));
  }
  if (size > MAX_OFFSET) return std::unexpected(host_failure(errc(EFBIG)));
  // Cuts the file or extends it with zero bytes: length 4 on a file holding "he" gives "he" and
  // two zeros.
  if (::ftruncate(fd->get(), static_cast<off_t>(size)) != 0) {
    return std::unexpected(host_failure(last_error()));
  }
  return {};
}

}  // namespace velmor::core::services::host_archive
