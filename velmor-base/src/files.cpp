// Whole-file replacement over a mkstemp temporary, rename and a flush of the folder; regular-file
// reads with O_NOFOLLOW and O_NONBLOCK, pread loops, listings by lstat.
#include "velmor-base/src/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

namespace velmor::base {
namespace {

// Replaces whole files by renaming a finished temporary over them, makes private folders, and
// reads regular files and folder listings without following links. The three public writers differ
// only in the stem of the temporary and its mode, and share write_replacing(). Writers report
// std::error_code and readers plain errno values. Both take errno right after the failing call,
// before close() or unlink() can change it.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

// write() may take fewer bytes than asked, so the span is cut by n and the rest goes in the next
// round; a signal before any byte was written just leads to another try.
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

// Flushes the folder's entries, so that a renamed file keeps its new name after a crash. File
// systems that cannot flush a folder answer EINVAL: nothing more can be done there.
Status<std::error_code> flush_folder(const std::filesystem::path& file) {
  // parent_path() of a bare name such as "f.bin" is empty, which open() would refuse, so the
  // working folder is named instead.
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  Status<std::error_code> flushed;
  if (::fsync(fd) != 0 && errno != EINVAL) flushed = std::unexpected(last_error());
  ::close(fd);
  return flushed;
}

// The order matters: the data is flushed before the rename, so that the new name cannot come to
// point at contents that never reached the disk. A failed step skips the later ones, except
// close(), and the first error is the one returned. An error from the folder flush comes after the
// rename, when `path` already holds the new file.
Status<std::error_code> write_replacing(const std::filesystem::path& path, Bytes bytes,
                                        const std::filesystem::path& temp_stem, bool private_file) {
  // mkostemp overwrites the six X in place, so temp holds the real name from then on.
  std::string temp = temp_stem.string() + ".tmp.XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  // mkostemp creates the file private to its owner; a replaced file reads like a fresh one.
  auto written = private_file || ::fchmod(fd, 0644) == 0 ? write_all(fd, bytes)
                                                         : std::unexpected(last_error());
  if (written && ::fsync(fd) != 0) written = std::unexpected(last_error());
  if (::close(fd) != 0 && written) written = std::unexpected(last_error());
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = std::unexpected(last_error());
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  return flush_folder(path);
}

}  // namespace

Status<std::error_code> write_file_replacing(const std::filesystem::path& path, Bytes bytes) {
  return write_replacing(path, bytes, path, false);
}

Status<std::error_code> write_file_replacing(const std::filesystem::path& path, Bytes bytes,
                                             const std::filesystem::path& temp_stem) {
  return write_replacing(path, bytes, temp_stem, false);
}

Status<std::error_code> write_private_file_replacing(const std::filesystem::path& path,
                                                     Bytes bytes) {
  return write_replacing(path, bytes, path, true);
}

Status<std::string> make_private_folder(const std::filesystem::path& folder) {
  const auto fail = [&folder](const std::string& why) -> Status<std::string> {
    return std::unexpected("could not create " + folder.string() + ", " + why);
  };
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return fail(made.message());
  struct stat st{};
  // lstat() looks at a link itself, so a link to a folder fails the S_ISDIR test.
  if (::lstat(folder.c_str(), &st) != 0) return fail(last_error().message());
  if (!S_ISDIR(st.st_mode)) return fail("it is not a folder");
  if (st.st_uid != ::geteuid()) return fail("it belongs to another user");
  if (::chmod(folder.c_str(), 0700) != 0) return fail(last_error().message());
  return {};
}

Result<RegularFile, int> RegularFile::open(const std::filesystem::path& path) {
  // O_NOFOLLOW makes a link as last component fail with ELOOP, and O_NONBLOCK lets a FIFO without
  // a writer open at once, so that fstat() can turn it away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  struct stat st{};
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  }
  if (err != 0) {
    ::close(fd);
    return std::unexpected(err);
  }
  return RegularFile(fd, static_cast<std::uint64_t>(st.st_size));
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    // -1 marks the source as empty, so its destructor does not close the descriptor now held here.
    other.fd_ = -1;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t RegularFile::pread_full(std::uint64_t offset, std::span<std::uint8_t> dest) const {
  // pread() takes a signed off_t; a larger offset would turn negative in the cast.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  std::size_t done = 0;
  while (done < dest.size()) {
    const ssize_t n =
        ::pread(fd_, dest.data() + done, dest.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both end the loop, so a short count does not tell the caller
    // which it was.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Result<FolderEntryKind, int> entry_kind(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec) return std::unexpected(ec.value());
  switch (status.type()) {
    case std::filesystem::file_type::directory:
      return FolderEntryKind::Folder;
    case std::filesystem::file_type::regular:
      return FolderEntryKind::File;
    case std::filesystem::file_type::symlink:
      return FolderEntryKind::Link;
    default:
      return FolderEntryKind::Other;
  }
}

Result<std::vector<FolderEntry>, int> list_folder(const std::filesystem::path& folder) {
  std::vector<FolderEntry> entries;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto& path = it->path();
    const auto kind = entry_kind(path);
    // One entry that cannot be looked at, for example because it was removed meanwhile, fails the
    // whole listing.
    if (!kind) return std::unexpected(kind.error());
    entries.push_back({path, path.filename().string(), *kind});
  }
  if (ec) return std::unexpected(ec.value());
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace velmor::base
