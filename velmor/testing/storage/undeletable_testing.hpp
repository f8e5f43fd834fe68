// Files that cannot be deleted and folders that cannot be written, for tests: immutable where
// the file system and our rights allow, else a read-only folder (which binds only without
// root's override). Each undoes itself when it goes.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

namespace velmor::storage::testing {

namespace detail {

// Sets the immutable flag on the path; the old flags, absent when that is not possible.
inline std::optional<int> make_immutable(int fd) {
  int flags = 0;
  if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return std::nullopt;
  const int immutable = flags | FS_IMMUTABLE_FL;
  if (::ioctl(fd, FS_IOC_SETFLAGS, &immutable) != 0) return std::nullopt;
  return flags;
}

// Whether a new file can still be made in the folder.
inline bool can_create_in(const std::filesystem::path& folder) {
  const std::filesystem::path probe = folder / "probe";
  const int made = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (made < 0) return false;
  ::close(made);
  ::unlink(probe.c_str());
  return true;
}

}  // namespace detail

// Makes one file impossible to delete.
class Undeletable {
 public:
  explicit Undeletable(const std::filesystem::path& file) : file_(file) {
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    flags_ = detail::make_immutable(fd_);
    if (flags_) return;
    ::chmod(file.parent_path().c_str(), 0555);
    read_only_parent_ = true;
    works_ = !detail::can_create_in(file.parent_path());
  }
  ~Undeletable() {
    if (flags_) ::ioctl(fd_, FS_IOC_SETFLAGS, &*flags_);
    if (fd_ >= 0) ::close(fd_);
    if (read_only_parent_) ::chmod(file_.parent_path().c_str(), 0755);
  }
  Undeletable(const Undeletable&) = delete;
  Undeletable& operator=(const Undeletable&) = delete;

  [[nodiscard]] bool works() const { return flags_.has_value() || works_; }

 private:
  std::filesystem::path file_;
  int fd_ = -1;
  std::optional<int> flags_;
  bool read_only_parent_ = false;
  bool works_ = false;
};

// Makes a folder refuse new entries.
class UnwritableFolder {
 public:
  explicit UnwritableFolder(const std::filesystem::path& folder) : folder_(folder) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    flags_ = detail::make_immutable(fd_);
    if (!flags_) {
      ::chmod(folder.c_str(), 0555);
      read_only_ = true;
    }
    works_ = !detail::can_create_in(folder);
  }
  ~UnwritableFolder() {
    if (flags_) ::ioctl(fd_, FS_IOC_SETFLAGS, &*flags_);
    if (fd_ >= 0) ::close(fd_);
    if (read_only_) ::chmod(folder_.c_str(), 0755);
  }
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;

  [[nodiscard]] bool works() const { return works_; }

 private:
  std::filesystem::path folder_;
  int fd_ = -1;
  std::optional<int> flags_;
  bool read_only_ = false;
  bool works_ = false;
};

}  // namespace velmor::storage::testing
