// Descriptor-relative walks inside an archive folder: every directory on the way is opened
// with O_NOFOLLOW, so a symbolic link never leads out of the folder, and the last piece is
// looked at without following it. Names are matched exactly first, then ASCII case-blind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-core/src/services/fs/fs_result.hpp"
#include "velmor-core/src/services/host_archive/host_path.hpp"

namespace velmor::core::services::host_archive {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// What lstat says of an entry: a directory that is no link, a link, or anything else.
enum class EntryKind : std::uint8_t { Directory, Link, Other };

struct EntryStat {
  EntryKind kind = EntryKind::Other;
  std::uint64_t size = 0;
};

// The last piece of a walked path inside its open parent. The archive folder itself is the
// entry "." of the open folder.
struct Entry {
  Fd parent;
  std::string name;               // the host name: the matched entry's, or the piece as given
  std::optional<EntryStat> stat;  // absent when nothing is there
  bool is_folder = false;

  [[nodiscard]] bool exists() const { return stat.has_value(); }
  [[nodiscard]] bool is_directory() const { return stat && stat->kind == EntryKind::Directory; }
  [[nodiscard]] bool is_link() const { return stat && stat->kind == EntryKind::Link; }
};

enum class WalkFailure : std::uint8_t {
  Missing,  // the folder or a directory on the way is missing or no directory
  Link,     // a directory on the way is a symbolic link
  Host,     // the host refused a lookup
};

struct WalkError {
  WalkFailure kind;
  std::error_code error;
};

[[nodiscard]] std::error_code last_error();

// Opens the directories up to the last piece and looks the last piece up.
[[nodiscard]] base::Result<Entry, WalkError> walk(const HostPath& path);

// The result of a failed walk for an operation that answers `missing` for a missing path:
// a link on the way is RESULT_FS_INVALID_PATH, a host error is logged.
[[nodiscard]] fs::ResultCode walk_result(const WalkError& error, fs::ResultCode missing);

// Logs "fs: host filesystem error: {}" and gives RESULT_FS_HOST_ERROR.
[[nodiscard]] fs::ResultCode host_failure(const std::error_code& error);

// The names in an open directory, without "." and "..".
[[nodiscard]] base::Result<std::vector<std::string>, std::error_code> list_names(int dir_fd);

// Opens the directory `name` inside `parent_fd` without following a link.
[[nodiscard]] base::Result<Fd, std::error_code> open_directory(int parent_fd,
                                                               const std::string& name);

// Removes the entry `name` of `parent_fd` and, for a directory, everything below it; links are
// removed as themselves and never entered. A missing entry is no error.
[[nodiscard]] base::Status<std::error_code> remove_tree(int parent_fd, const std::string& name);

}  // namespace velmor::core::services::host_archive
