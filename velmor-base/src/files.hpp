// File helpers: whole-file replacement through a temporary file in the same folder, and for
// readers of user folders, regular files opened without following a link or blocking on a
// FIFO, reads that fill their buffer and folder listings that do not follow links.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"

namespace velmor::base {

// Writes bytes to a new temporary file beside `path`, flushes it to disk, moves it over `path`
// and flushes the folder, so a failed write leaves the previous file as it was and leaves no
// temporary behind, and a crash after the call keeps the new file under its name.
// A symbolic link at `path` is replaced, never written through.
[[nodiscard]] Status<std::error_code> write_file_replacing(const std::filesystem::path& path,
                                                           Bytes bytes);

// The same with the temporary file named from `temp_stem` (its folder must be on the file system
// of `path`), for a file in a folder that others list while it is written.
[[nodiscard]] Status<std::error_code> write_file_replacing(const std::filesystem::path& path,
                                                           Bytes bytes,
                                                           const std::filesystem::path& temp_stem);

// The same for a file only its owner may read: the new file keeps mkstemp's 0600.
[[nodiscard]] Status<std::error_code> write_private_file_replacing(
    const std::filesystem::path& path, Bytes bytes);

// The folder with its parents, then 0700; a link or a folder of another user is refused, so
// nobody else can plant or read what goes in. The error is "could not create {folder}, {why}".
[[nodiscard]] Status<std::string> make_private_folder(const std::filesystem::path& folder);

// Failures of the readers below are errno values.

// A regular file open for reading; closed when the object goes.
class RegularFile {
 public:
  // Fails (errno) when the path cannot be opened, its last component is a link, or it is not a
  // regular file (EINVAL).
  [[nodiscard]] static Result<RegularFile, int> open(const std::filesystem::path& path);

  RegularFile(RegularFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // The size when it was opened.
  [[nodiscard]] std::uint64_t size() const { return size_; }

  // Reads from `offset` until `dest` is full, the file ends or a read fails; the count read.
  std::size_t pread_full(std::uint64_t offset, std::span<std::uint8_t> dest) const;

 private:
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

enum class FolderEntryKind : std::uint8_t { Folder, File, Link, Other };

struct FolderEntry {
  std::filesystem::path path;
  std::string name;  // the file name's bytes
  FolderEntryKind kind = FolderEntryKind::Other;
};

// The entries of a folder, sorted by the bytes of their names, each with its own kind (a link
// is a Link, never what it points to). Fails (errno) when the folder cannot be read.
[[nodiscard]] Result<std::vector<FolderEntry>, int> list_folder(
    const std::filesystem::path& folder);

// The kind of the path itself, links not followed; an errno when it cannot be looked at.
[[nodiscard]] Result<FolderEntryKind, int> entry_kind(const std::filesystem::path& path);

}  // namespace velmor::base
