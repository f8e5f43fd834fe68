// Walks, listings and tree removal relative to open directories.
#include "velmor-core/src/services/host_archive/host_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/text.hpp"

namespace velmor::core::services::host_archive {
namespace {

// O_NOFOLLOW covers only the last piece of a path, so the walk opens one name at a time with these
// flags. O_DIRECTORY makes anything but a directory fail.
constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Directories get size 0. For a link, st_size is the length of its target text, because stat_at
// doesn't follow it.
EntryStat entry_stat(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return {EntryKind::Directory, 0};
  const EntryKind kind = S_ISLNK(st.st_mode) ? EntryKind::Link : EntryKind::Other;
  return {kind, static_cast<std::uint64_t>(st.st_size)};
}

struct Found {
  std::string name;
  std::optional<EntryStat> stat;
};

// Three outcomes: a stat, no value when the name isn't there, or an error for any other failure.
// This lets look_up go on to a case-blind match only for names that are really absent.
base::Result<std::optional<EntryStat>, std::error_code> stat_at(int dir_fd,
                                                                const std::string& name) {
  struct stat st{};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return entry_stat(st);
  if (errno == ENOENT) return std::nullopt;
  return std::unexpected(last_error());
}

// The exact name when it is there, else the first case-blind match in byte order, else the
// piece as given with no stat.
base::Result<Found, std::error_code> look_up(int dir_fd, const std::string& piece) {
  // The exact name wins over entries that differ only in case, and a hit saves listing the
  // directory.
  VELMOR_TRY(auto exact, stat_at(dir_fd, piece));
  if (exact) return Found{piece, exact};
  VELMOR_TRY(const auto names, list_names(dir_fd));
  const std::string* best = nullptr;
  for (const auto& n : names) {
    // A directory lists its names in no fixed order, so taking the smallest keeps the choice
    // stable: with "Save.bin" and "SAVE.bin" on disk, "save.bin" finds "SAVE.bin", as 'A' sorts
    // before 'a'.
    if (base::ascii_iequals(n, piece) && (best == nullptr || n < *best)) best = &n;
  }
  if (best == nullptr) return Found{piece, std::nullopt};
  // The entry can vanish between the listing and this stat; the result is then the same as for no
  // match.
  VELMOR_TRY(auto matched, stat_at(dir_fd, *best));
  return Found{matched ? *best : piece, matched};
}

WalkError host(std::error_code e) {
  return {WalkFailure::Host, e};
}

}  // namespace

// Closes the descriptor held so far and leaves -1 in the source, so each descriptor has one owner.
// Without the self check, an object assigned to itself would keep a closed descriptor.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// Must come right after the failed call, since any later call may change errno.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

base::Result<Fd, std::error_code> open_directory(int parent_fd, const std::string& name) {
  Fd fd(::openat(parent_fd, name.c_str(), DIRECTORY_FLAGS));
  if (!fd.valid()) return std::unexpected(last_error());
  return fd;
}

// Goes down one directory at a time, each opened relative to the one before, so a directory
// swapped behind the walk can't redirect it. A missing or linked last piece is no failure here: it
// comes back in the Entry for the caller to judge.
base::Result<Entry, WalkError> walk(const HostPath& path) {
  Fd dir(::open(path.folder.c_str(), DIRECTORY_FLAGS));
  if (!dir.valid()) {
    const std::error_code e = last_error();
    // A folder that is missing, no directory or itself a link counts as a missing archive, unlike
    // a link further down.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
      return std::unexpected(WalkError{WalkFailure::Missing, e});
    }
    return std::unexpected(host(e));
  }
  // The folder has no last piece, so it must be answered before pieces.back() below, which needs
  // at least one component.
  if (path.is_folder()) {
    auto self = stat_at(dir.get(), ".");
    if (!self) return std::unexpected(host(self.error()));
    return Entry{std::move(dir), ".", *self, true};
  }
  const auto& pieces = path.components;
  // Stops before the last piece: for a, b, c it opens a and b and leaves c to the lookup after the
  // loop.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    auto found = look_up(dir.get(), pieces[i]);
    if (!found) return std::unexpected(host(found.error()));
    const EntryKind kind = found->stat ? found->stat->kind : EntryKind::Other;
    if (!found->stat) {
      return std::unexpected(WalkError{WalkFailure::Missing, {ENOENT, std::generic_category()}});
    }
    // Comes before the directory check because a link is no directory either, and would otherwise
    // be reported as missing.
    if (kind == EntryKind::Link) {
      return std::unexpected(WalkError{WalkFailure::Link, {ELOOP, std::generic_category()}});
    }
    if (kind != EntryKind::Directory) {
      return std::unexpected(WalkError{WalkFailure::Missing, {ENOTDIR, std::generic_category()}});
    }
    auto next = open_directory(dir.get(), found->name);
    if (!next) {
      // Changed since the lookup: judge what is there now the same way.
      const int code = next.error().value();
      if (code == ELOOP) return std::unexpected(WalkError{WalkFailure::Link, next.error()});
      if (code == ENOENT || code == ENOTDIR) {
        return std::unexpected(WalkError{WalkFailure::Missing, next.error()});
      }
      return std::unexpected(host(next.error()));
    }
    // The assignment closes the previous directory, which had to stay open until openat had used
    // it.
    dir = std::move(*next);
  }
  auto last = look_up(dir.get(), pieces.back());
  if (!last) return std::unexpected(host(last.error()));
  return Entry{std::move(dir), std::move(last->name), last->stat, false};
}

// The caller chooses the code for a missing path. Only a host failure goes on to host_failure and
// is logged.
fs::ResultCode walk_result(const WalkError& error, fs::ResultCode missing) {
  switch (error.kind) {
    case WalkFailure::Missing:
      return missing;
    case WalkFailure::Link:
      return fs::RESULT_FS_INVALID_PATH;
    case WalkFailure::Host:
      break;
  }
  return host_failure(error.error);
}

fs::ResultCode host_failure(const std::error_code& error) {
  static auto& log = velmor::log::logger("velmor_core::services::host_archive");
  log.error("fs: host filesystem error: {}", error.message());
  return fs::RESULT_FS_HOST_ERROR;
}

base::Result<std::vector<std::string>, std::error_code> list_names(int dir_fd) {
  // Opens the directory anew because closedir also closes the descriptor it was given, and dir_fd
  // belongs to the caller. The new descriptor also has its own read position, so each listing
  // starts at the first entry.
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), &::closedir);
  if (!dir) {
    // fdopendir failed, so the descriptor is still ours to close; the error is saved first because
    // close may change errno.
    const std::error_code e = last_error();
    ::close(fd);
    return std::unexpected(e);
  }
  std::vector<std::string> names;
  while (true) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* d = ::readdir(dir.get());
    if (d == nullptr) {
      if (errno != 0) return std::unexpected(last_error());
      break;
    }
    const std::string_view name = d->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

// Works depth first, since a directory can be removed only when it is empty. One descriptor stays
// open for each level while its entries are removed.
base::Status<std::error_code> remove_tree(int parent_fd, const std::string& name) {
  VELMOR_TRY(const auto stat, stat_at(parent_fd, name));
  if (!stat) return {};
  if (stat->kind != EntryKind::Directory) {
    // ENOENT means that the entry went away after the stat, which is the state wanted here.
    if (::unlinkat(parent_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return std::unexpected(last_error());
    }
    return {};
  }
  {
    // O_NOFOLLOW: a directory swapped for a link after the lookup fails here, never entered.
    VELMOR_TRY(const Fd dir, open_directory(parent_fd, name));
    // All names are collected before the first removal, so deleting entries can't disturb the
    // listing.
    VELMOR_TRY(const auto names, list_names(dir.get()));
    // The first failure ends the removal; entries already removed stay removed.
    for (const auto& n : names) VELMOR_TRY_STATUS(remove_tree(dir.get(), n));
  }
  if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return std::unexpected(last_error());
  }
  return {};
}

}  // namespace velmor::core::services::host_archive
