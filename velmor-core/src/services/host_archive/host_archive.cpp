// Creating, deleting, renaming, listing and opening files and directories of an archive folder.
#include "velmor-core/src/services/host_archive/host_archive.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>  // renameat2
#include <limits>
#include <memory>

#include "velmor-base/src/text.hpp"
#include "velmor-core/src/services/host_archive/host_walk.hpp"

namespace velmor::core::services::host_archive {
namespace {

using fs::GuestResult;
using fs::GuestStatus;
using fs::ResultCode;

// Lets the functions below return a bare code whatever the success type of their result is.
std::unexpected<ResultCode> fail(ResultCode code) {
  return std::unexpected(code);
}

// Resolves and walks a path; failures become the operation's code for a missing path.
GuestResult<Entry> locate(const HostArchive::Folder& folder, std::string_view path,
                          ResultCode missing) {
  // A path that does not resolve returns here with its own code, so `missing` has no say in it.
  // Success does not mean the entry is there: the last name may be absent, and callers have to ask
  // exists() themselves.
  VELMOR_TRY(const HostPath resolved, resolve_path(folder, path));
  auto entry = walk(resolved);
  if (!entry) return fail(walk_result(entry.error(), missing));
  return std::move(*entry);
}

// Creates a new file that must not exist yet, refusing to follow a link put there meanwhile.
GuestResult<Fd> create_new(const Entry& at) {
  // O_EXCL makes the check and the creation one step in the kernel: an entry that appeared after
  // the walk makes the open fail instead of being opened. The mode 0666 is still reduced by the
  // process umask.
  Fd fd(::openat(at.parent.get(), at.name.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return fail(host_failure(last_error()));
  return fd;
}

GuestStatus rename_entry(const Entry& from, const Entry& to) {
  // RENAME_NOREPLACE closes the gap between the check in rename_target and the rename itself. A
  // target created in between is kept, and the caller gets the host error rather than the `exists`
  // code.
  if (::renameat2(from.parent.get(), from.name.c_str(), to.parent.get(), to.name.c_str(),
                  RENAME_NOREPLACE) != 0) {
    return fail(host_failure(last_error()));
  }
  return {};
}

// The target of a rename: any existing entry (case-blind) is `exists`; a target whose parent
// cannot be walked fails as the host rename would.
GuestResult<Entry> rename_target(const HostArchive::Folder& folder, std::string_view target,
                                 ResultCode exists) {
  VELMOR_TRY(const HostPath resolved, resolve_path(folder, target));
  auto entry = walk(resolved);
  if (!entry) {
    // Handled apart from the other walk failures, so a link on the way is answered as an invalid
    // path and not as a host error.
    if (entry.error().kind == WalkFailure::Link) return fail(fs::RESULT_FS_INVALID_PATH);
    return fail(host_failure(entry.error().error));
  }
  // Because the lookup is case-blind, renaming "/a.bin" to "/A.bin" finds the source itself and is
  // refused too.
  if (entry->exists()) return fail(exists);
  return std::move(*entry);
}

}  // namespace

GuestStatus HostArchive::create_file(const Folder& folder, std::string_view path,
                                     std::uint64_t size) {
  VELMOR_TRY(const Entry at, locate(folder, path, fs::RESULT_FS_PATH_NOT_FOUND));
  if (at.exists()) return fail(fs::RESULT_FS_FILE_EXISTS);
  VELMOR_TRY(const Fd fd, create_new(at));
  // The range check comes first because a larger size would turn negative in the cast: 2^64-1
  // would become -1. The && then skips ftruncate. Growing the empty file this way makes it read as
  // zeros.
  const bool sized = size <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
                     ::ftruncate(fd.get(), static_cast<off_t>(size)) == 0;
  if (!sized) {
    // Picked before the unlinkat below, which could overwrite errno. For an oversized request no
    // system call has failed, so errno would say nothing useful and the error is made by hand.
    const std::error_code e = size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())
                                  ? std::make_error_code(std::errc::file_too_large)
                                  : last_error();
    // No half-made file is left behind to make the next attempt answer "exists".
    ::unlinkat(at.parent.get(), at.name.c_str(), 0);
    return fail(host_failure(e));
  }
  return {};
}

GuestStatus HostArchive::delete_file(const Folder& folder, std::string_view path) {
  VELMOR_TRY(const Entry at, locate(folder, path, fs::RESULT_FS_FILE_NOT_FOUND));
  // A directory is answered as a missing file. A link passes this check, and unlinkat then removes
  // the link and not what it points to.
  if (!at.exists() || at.is_directory()) return fail(fs::RESULT_FS_FILE_NOT_FOUND);
  if (::unlinkat(at.parent.get(), at.name.c_str(), 0) != 0) {
    return fail(host_failure(last_error()));
  }
  return {};
}

GuestStatus HostArchive::rename_file(const Folder& folder, std::string_view source,
                                     std::string_view target) {
  // The source is checked before the target, so a missing source decides the code even if the
  // target exists as well.
  VELMOR_TRY(const Entry from, locate(folder, source, fs::RESULT_FS_FILE_NOT_FOUND));
  if (!from.exists() || from.is_directory()) return fail(fs::RESULT_FS_FILE_NOT_FOUND);
  VELMOR_TRY(const Entry to, rename_target(folder, target, fs::RESULT_FS_FILE_EXISTS));
  return rename_entry(from, to);
}

GuestStatus HostArchive::create_directory(const Folder& folder, std::string_view path) {
  VELMOR_TRY(const Entry at, locate(folder, path, fs::RESULT_FS_PATH_NOT_FOUND));
  // Anything under that name counts, a plain file included, and gives the directory code.
  if (at.exists()) return fail(fs::RESULT_FS_DIRECTORY_EXISTS);
  // If another process creates the name after the check, mkdirat fails and the answer is the host
  // error.
  if (::mkdirat(at.parent.get(), at.name.c_str(), 0777) != 0) {
    return fail(host_failure(last_error()));
  }
  return {};
}

GuestStatus HostArchive::delete_directory(const Folder& folder, std::string_view path,
                                          bool recursive) {
  VELMOR_TRY(const Entry at, locate(folder, path, fs::RESULT_FS_PATH_NOT_FOUND));
  // is_folder holds when the path leads to the archive folder itself, as "/" and "./" do. It is
  // refused in both modes, with the code for a missing path.
  if (!at.is_directory() || at.is_folder) return fail(fs::RESULT_FS_PATH_NOT_FOUND);
  if (recursive) {
    if (auto removed = remove_tree(at.parent.get(), at.name); !removed) {
      return fail(host_failure(removed.error()));
    }
    return {};
  }
  auto dir = open_directory(at.parent.get(), at.name);
  if (!dir) return fail(host_failure(dir.error()));
  // Listing the names first gives a non-empty directory its own code. Leaving it to unlinkat would
  // turn it into a general host error, which now happens only if an entry appears in between.
  const auto names = list_names(dir->get());
  if (!names) return fail(host_failure(names.error()));
  if (!names->empty()) return fail(fs::RESULT_FS_DIRECTORY_NOT_EMPTY);
  // Without AT_REMOVEDIR, unlinkat refuses directories.
  if (::unlinkat(at.parent.get(), at.name.c_str(), AT_REMOVEDIR) != 0) {
    return fail(host_failure(last_error()));
  }
  return {};
}

GuestStatus HostArchive::rename_directory(const Folder& folder, std::string_view source,
                                          std::string_view target) {
  VELMOR_TRY(const Entry from, locate(folder, source, fs::RESULT_FS_PATH_NOT_FOUND));
  // The archive folder itself is not moved, as it is not deleted.
  if (!from.is_directory() || from.is_folder) return fail(fs::RESULT_FS_PATH_NOT_FOUND);
  // The target may lie below the source, as in "/dir" to "/dir/x". Nothing here checks for that;
  // the kernel rejects such a move and it comes back as a host error.
  VELMOR_TRY(const Entry to, rename_target(folder, target, fs::RESULT_FS_DIRECTORY_EXISTS));
  return rename_entry(from, to);
}

GuestResult<std::vector<DirEntry>> HostArchive::read_directory(const Folder& folder,
                                                               std::string_view path) {
  VELMOR_TRY(const Entry at, locate(folder, path, fs::RESULT_FS_PATH_NOT_FOUND));
  if (!at.is_directory()) return fail(fs::RESULT_FS_PATH_NOT_FOUND);
  auto dir = open_directory(at.parent.get(), at.name);
  if (!dir) return fail(host_failure(dir.error()));
  const auto names = list_names(dir->get());
  if (!names) return fail(host_failure(names.error()));
  std::vector<DirEntry> entries;
  entries.reserve(names->size());
  for (const auto& name : *names) {
    // Read relative to the open directory and without following links, so a link is listed as a
    // non-directory with the size of the link itself.
    struct stat st{};
    // An entry the host cannot report (gone meanwhile, say) is left out.
    if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool is_directory = S_ISDIR(st.st_mode);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(name.data()),
                                              name.size());
    // The name is made valid UTF-8 before sorting, so the order is that of the names the caller
    // sees. A name the host stores with a byte FF sorts by its replacement EF BF BD.
    entries.push_back(DirEntry{base::utf8_lossy(bytes),
                               is_directory ? 0 : static_cast<std::uint64_t>(st.st_size),
                               is_directory});
  }
  // std::string compares as unsigned bytes, so this is UTF-8 byte order.
  std::ranges::sort(entries, {}, &DirEntry::name);
  return entries;
}

GuestResult<HostPath> HostArchive::open_file(const Folder& folder, std::string_view path,
                                             bool create) {
  VELMOR_TRY(HostPath resolved, resolve_path(folder, path));
  auto at = walk(resolved);
  // A missing parent gives the path code even with `create`, since parents are not made. A missing
  // last name gives the file code further down.
  if (!at) return fail(walk_result(at.error(), fs::RESULT_FS_PATH_NOT_FOUND));
  if (at->is_directory()) return fail(fs::RESULT_FS_UNSUPPORTED);
  // Has to come before the exists() test, which a link would pass too.
  if (at->is_link()) return fail(fs::RESULT_FS_INVALID_PATH);
  if (at->exists()) return resolved;
  if (!create) return fail(fs::RESULT_FS_FILE_NOT_FOUND);
  // The descriptor is not handed on: the caller gets just the path, the same as for a file that
  // was already there.
  VELMOR_TRY_STATUS(create_new(*at));
  return resolved;
}

}  // namespace velmor::core::services::host_archive
