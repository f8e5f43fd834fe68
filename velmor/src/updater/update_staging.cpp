// The staged executable: made exclusively, written, flushed, or deleted.
#include "velmor/src/updater/update_staging.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace velmor::updater {

namespace fs = std::filesystem;

// Appends to the whole name and keeps any extension: "/opt/velmor" becomes "/opt/velmor.new".
// Staying in the same folder lets a plain rename put it in place.
fs::path staged_path_of(const fs::path& executable) {
  fs::path staged = executable;
  staged += ".new";
  return staged;
}

std::string staging_failure(const fs::path& executable, std::string_view why) {
  return fmt::format(
      "Could not stage update next to {} ({}). Try moving the app to a writable folder.",
      executable.string(), why);
}

base::Result<StagedFile, std::string> StagedFile::create(fs::path path) {
  (void)::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // The object takes the descriptor before fchmod, so a failure there closes and deletes the file
  // on return. The fchmod is needed because open's mode is cut by the umask: 077 would leave 0700.
  StagedFile file(std::move(path), fd);
  if (::fchmod(fd, 0755) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return file;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), kept_(other.kept_) {
  // The moved-from object must neither close the descriptor nor delete the path, which now belong
  // to the new one.
  other.fd_ = -1;
  other.kept_ = true;
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!kept_) (void)::unlink(path_.c_str());
}

base::Status<std::string> StagedFile::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

base::Status<std::string> StagedFile::finish() {
  // The flush comes first, so that a later rename does not put unwritten data in place. Its errno
  // is saved because close may overwrite it. The descriptor is given up even on failure, so the
  // destructor does not close it twice; kept_ is set only when both calls succeed, else the
  // destructor deletes the file.
  const int synced = ::fsync(fd_);
  const int sync_error = errno;
  const int closed = ::close(fd_);
  const int close_error = errno;
  fd_ = -1;
  if (synced != 0) return std::unexpected(std::string(std::strerror(sync_error)));
  if (closed != 0) return std::unexpected(std::string(std::strerror(close_error)));
  kept_ = true;
  return {};
}

}  // namespace velmor::updater
