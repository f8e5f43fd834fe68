// Probes, the scan of the data folder and the byte-exact copy of a data-folder move.
#include "velmor/src/storage/migration_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>

#include "velmor/src/storage/migration.hpp"

namespace velmor::storage {
namespace {

namespace fs = std::filesystem;

// Handles the disk side of moving a data folder: it tests that a folder can be written, lists the
// files to copy, copies them one by one and picks a name for a backup. The scan recurses and
// appends to one list and one total owned by the caller. The size noted for a file at scan time is
// what the copy later checks its byte count against, so a source that grew or shrank in between is
// refused. System errors come back as text, and sums stop at the largest 64-bit value instead of
// wrapping.
std::uint64_t add_capped(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// A descriptor closed when it goes (unless it was closed on purpose first).
class CopyDescriptor {
 public:
  explicit CopyDescriptor(int fd) : fd_(fd) {}
  // A second owner would close the same number twice, and by then that number could belong to
  // another open file.
  CopyDescriptor(const CopyDescriptor&) = delete;
  CopyDescriptor& operator=(const CopyDescriptor&) = delete;
  ~CopyDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Closes now and answers errno on failure, 0 on success.
  int close_now() {
    const int fd = fd_;
    // Given up before the close, so the destructor does not close the number again even when this
    // close reports an error.
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// One write may take fewer bytes than asked, so this loops: of 262144 bytes with 100000 taken, the
// next call offers the remaining 162144. `error` is set only when the answer is false.
bool write_all(int fd, const std::byte* data, std::size_t size, int& error) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A clock set before 1970 gives 0. The value only helps to make the probe's name unique.
std::uint64_t probe_time_ns() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::string cannot_write(const fs::path& folder, const std::string& cause) {
  return fmt::format(
      "Cannot write to '{}' ({}). If the app is in a protected folder like /usr or /opt, move it "
      "to a writable folder (e.g. Desktop, Documents, or a USB drive).",
      folder.string(), cause);
}

// Uses lstat, so a dangling link also counts as a name already taken.
bool lexists(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::expected<void, std::string> probe_writable(const fs::path& folder) {
  fs::path current = folder;
  struct stat st{};
  // Climbs until something can be reached: for /a/b/c with only /a present, /a is probed. `st`
  // then describes `current`.
  while (::stat(current.c_str(), &st) != 0) {
    fs::path parent = current.parent_path();
    // A relative path runs out as empty and the root is its own parent; without both tests the
    // climb would not end.
    if (parent.empty() || parent == current) {
      return std::unexpected(
          fmt::format("Target folder '{}' cannot be accessed (no writable parent folder found).",
                      folder.string()));
    }
    current = std::move(parent);
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(fmt::format("Target path '{}' is not a folder.", current.string()));
  }
  const fs::path probe =
      current / fmt::format(".velmor_write_probe_{}_{}.tmp", ::getpid(), probe_time_ns());
  // O_EXCL makes the open fail if the name exists, so the probe cannot overwrite a file or write
  // through a link.
  CopyDescriptor file(
      ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return std::unexpected(cannot_write(current, errno_text(errno)));
  static constexpr std::byte OK[] = {std::byte{'o'}, std::byte{'k'}};
  int error = 0;
  // Real bytes are written because creating an empty file can succeed where storing data fails.
  // The close is checked too, as some file systems report a write error only then.
  const bool written = write_all(file.get(), OK, sizeof OK, error);
  if (written) error = file.close_now();
  ::unlink(probe.c_str());
  if (!written || error != 0) return std::unexpected(cannot_write(current, errno_text(error)));
  return {};
}

std::expected<void, std::string> collect_files(const fs::path& root, const fs::path& folder,
                                               const fs::path& destination_root,
                                               std::vector<CopyEntry>& entries,
                                               std::uint64_t& total) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    return std::unexpected(
        fmt::format("Could not read folder '{}': {}", folder.string(), ec.message()));
  }
  for (const fs::directory_iterator end; it != end;) {
    const fs::path path = it->path();
    struct stat st{};
    // lstat describes a link itself, which is what lets the type test below leave it out.
    if (::lstat(path.c_str(), &st) != 0) {
      return std::unexpected(
          fmt::format("Could not stat '{}': {}", path.string(), errno_text(errno)));
    }
    // Links are neither copied nor entered; FIFOs, sockets and devices are skipped too, since
    // opening a FIFO would block the worker.
    if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
      // Relative to `root`, not to `folder`, so the path survives the recursion: nested/velmor.log
      // keeps its first part, is not taken for the top-level log, and is copied.
      const fs::path relative = path.lexically_relative(root);
      if (relative.empty() || *relative.begin() == "..") {
        return std::unexpected(
            fmt::format("Path strip failed for '{}': {}", path.string(), "prefix not found"));
      }
      const bool top_level_skip =
          relative.native() == "settings.toml" || relative.native() == "velmor.log";
      if (!top_level_skip) {
        if (S_ISDIR(st.st_mode)) {
          // A folder adds no entry of its own, so an empty one is not recreated at the
          // destination. The first failure ends the whole scan, leaving the entries gathered so
          // far in the list.
          if (auto scanned = collect_files(root, path, destination_root, entries, total);
              !scanned) {
            return scanned;
          }
        } else {
          const auto size = static_cast<std::uint64_t>(st.st_size);
          entries.push_back({path, destination_root / relative, size});
          total = add_capped(total, size);
        }
      }
    }
    // A failed increment also turns the iterator into the end, so `ec` must be checked here or a
    // half-read folder would look finished.
    it.increment(ec);
    if (ec) {
      return std::unexpected(
          fmt::format("Could not inspect entry in '{}': {}", folder.string(), ec.message()));
    }
  }
  return {};
}

std::expected<void, std::string> copy_file_with_progress(
    const fs::path& source, const fs::path& destination, std::uint64_t expected_size,
    std::span<std::byte> buffer, MigrationProgress* progress, std::uint64_t& copied) {
  std::error_code ec;
  // The scan lists files only, so each copy makes the folders it needs.
  if (destination.has_parent_path()) {
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  // O_NONBLOCK: a FIFO put in the file's place after the scan must not hang the worker.
  CopyDescriptor in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) return std::unexpected(errno_text(errno));
  // Opened after the source, so a source that cannot be opened leaves an existing destination
  // untouched; from here on its old content is gone.
  CopyDescriptor out(
      ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out.valid()) return std::unexpected(errno_text(errno));

  // Every read error fails the copy (a short copy must never pass for a whole one, since the
  // source may be deleted afterwards); only an interrupted read is retried.
  std::uint64_t this_file = 0;
  while (true) {
    // The buffer must not be empty, since a read of 0 bytes looks like the end of the file. A
    // folder now in the file's place can be opened read-only but fails here.
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) break;
    int error = 0;
    if (!write_all(out.get(), buffer.data(), static_cast<std::size_t>(n), error)) {
      return std::unexpected(errno_text(error));
    }
    this_file = add_capped(this_file, static_cast<std::uint64_t>(n));
    copied = add_capped(copied, static_cast<std::uint64_t>(n));
    // `copied` runs on across files, so the progress covers the whole move. Relaxed order is
    // enough because no other data is published through this number.
    if (progress != nullptr) progress->done.store(copied, std::memory_order_relaxed);
  }
  // A file scanned at 1048576 bytes and then cut to 100 ends here with "100 of 1048576 bytes".
  if (this_file != expected_size) {
    return std::unexpected(
        fmt::format("its size changed during the copy ({} of {} bytes)", this_file, expected_size));
  }
  // Forces the data out to the disk before success is reported, because the caller may delete the
  // source next.
  if (::fsync(out.get()) != 0) return std::unexpected(errno_text(errno));
  if (const int error = out.close_now(); error != 0) return std::unexpected(errno_text(error));
  return {};
}

fs::path unique_backup_dir(const fs::path& exe_dir) {
  const fs::path first = exe_dir / "portable_backup";
  // The name is only chosen here; nothing is created, so it stays free only until someone else
  // takes it.
  if (!lexists(first)) return first;
  for (int n = 2; n <= 999; ++n) {
    fs::path candidate = exe_dir / fmt::format("portable_backup_{}", n);
    if (!lexists(candidate)) return candidate;
  }
  return exe_dir / fmt::format("portable_backup_{}", ::getpid());
}

}  // namespace velmor::storage
