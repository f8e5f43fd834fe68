// Formatting and wiping archive folders and their ".format" records.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "velmor-base/src/files.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-core/src/services/host_archive/host_archive.hpp"
#include "velmor-core/src/services/host_archive/host_walk.hpp"

namespace velmor::core::services::host_archive {
namespace {

namespace fsys = std::filesystem;

// The folder without trailing separators, so its record is its sibling "<name>.format".
fsys::path folder_path(fsys::path folder) {
  while (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  // A trailing separator gives an empty filename, so "a/b/" becomes "a/b". The root "/" has no
  // relative part and is its own parent, so without the second condition the loop would never end.
  return folder;
}

// Appends to the last name with +=, which adds no separator: both "a/b" and "a/b/" give
// "a/b.format". A /= would put the record inside the folder, where removing the tree would take it
// along.
fsys::path record_path(const fsys::path& folder) {
  fsys::path record = folder_path(folder);
  record += ".format";
  return record;
}

// Describes a link itself and not its target, so a link to a directory fails the S_ISDIR checks of
// read_format_info and wipe, while a dangling link still counts as present in format. Every lstat
// failure, not just a missing entry, gives nothing.
std::optional<struct stat> lstat_of(const fsys::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Removes the folder's tree from its parent, never entering a link (a link in the folder's
// place is removed itself).
base::Status<std::error_code> remove_folder(const fsys::path& folder) {
  // A relative folder of one component has an empty parent path, which open would reject, so the
  // current directory stands in for it.
  const fsys::path parent = folder.has_parent_path() ? folder.parent_path() : fsys::path(".");
  const Fd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd.valid()) return std::unexpected(last_error());
  return remove_tree(parent_fd.get(), folder.filename());
}

}  // namespace

fs::GuestStatus HostArchive::format(const Folder& folder, const FormatInfo& info) {
  static auto& log = velmor::log::logger("velmor_core::services::host_archive");
  const fsys::path dir = folder_path(folder);
  if (lstat_of(dir)) {
    if (auto removed = remove_folder(dir); !removed) {
      return std::unexpected(host_failure(removed.error()));
    }
  }
  // The error_code overload reports failures as a value instead of throwing, so they can be
  // answered like the other host errors. Missing parents are created too.
  std::error_code created;
  fsys::create_directories(dir, created);
  if (created) return std::unexpected(host_failure(created));
  // Written last, once the empty folder exists. If this fails, the caller gets an error although
  // the old contents are already gone.
  if (auto written = base::write_file_replacing(record_path(dir), encode_format_record(info));
      !written) {
    return std::unexpected(host_failure(written.error()));
  }
  log.info("fs: formatted {}", dir.string());
  return {};
}

std::optional<FormatInfo> HostArchive::read_format_info(const Folder& folder) {
  const auto st = lstat_of(folder_path(folder));
  if (!st || !S_ISDIR(st->st_mode)) return std::nullopt;
  const Fd fd(::open(record_path(folder).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::array<std::uint8_t, FORMAT_RECORD_SIZE> record{};
  std::size_t size = 0;
  // A read may return fewer bytes than asked for, so reading goes on until 16 bytes or the end of
  // the file. An interrupted read is retried, and bytes past the sixteenth are ignored.
  while (size < record.size()) {
    const ssize_t n = ::read(fd.get(), record.data() + size, record.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  // Passing on just the bytes that were read lets the decoder see a short file as short. The whole
  // array would show a 12-byte file as 16 bytes, with zeros filling the gap.
  return decode_format_record(std::span(record).first(size));
}

fs::GuestStatus HostArchive::wipe(const Folder& folder) {
  const fsys::path dir = folder_path(folder);
  const auto st = lstat_of(dir);
  if (!st || !S_ISDIR(st->st_mode)) return std::unexpected(fs::RESULT_FS_ARCHIVE_NOT_FOUND);
  // The folder goes before the record, so if the removal fails the record is still there.
  if (auto removed = remove_folder(dir); !removed) {
    return std::unexpected(host_failure(removed.error()));
  }
  // A record left behind only reads as "formatted" once the folder exists again.
  ::unlink(record_path(dir).c_str());
  return {};
}

}  // namespace velmor::core::services::host_archive
