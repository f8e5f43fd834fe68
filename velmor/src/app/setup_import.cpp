// The dump's copy into the game folder: blocks through one buffer, a temporary beside the copy,
// and the rename that only a whole copy reaches.
#include "velmor/src/app/setup_import.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>
#include <vector>

#include "velmor-base/src/debug_format.hpp"
#include "velmor-base/src/files.hpp"
#include "velmor-base/src/log.hpp"

namespace velmor::app {
namespace {

namespace stdfs = std::filesystem;

// The names an import may have left; a new import keeps only its own.
constexpr std::array<std::string_view, 4> IMPORTED_NAMES = {
    "cinderwing_vigilant.cci", "cinderwing_vigilant.3ds", "cinderwing_vigilant.cia",
    "cinderwing_vigilant.cxi"};

// mkostemp's six characters after the temporary's stem.
constexpr std::string_view TEMP_INFIX = ".tmp.";
constexpr std::size_t TEMP_RANDOM = 6;

bool is_import_temporary(std::string_view name) {
  for (const std::string_view imported : IMPORTED_NAMES) {
    if (!name.starts_with(imported) || !name.substr(imported.size()).starts_with(TEMP_INFIX)) {
      continue;
    }
    const std::string_view random = name.substr(imported.size() + TEMP_INFIX.size());
    return random.size() == TEMP_RANDOM && std::ranges::all_of(random, [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
  }
  return false;
}

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

class FileSource final : public DumpSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override { ::close(fd_); }

  base::Result<std::size_t, int> read(std::span<std::uint8_t> buffer) override {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(n);
  }

 private:
  int fd_;
};

// The temporary copy: deleted when it goes, unless it was renamed into place.
class TemporaryCopy {
 public:
  TemporaryCopy(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;
  ~TemporaryCopy() {
    static_cast<void>(close());
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  [[nodiscard]] int fd() const { return fd_; }

  // The errno of the write, else 0.
  [[nodiscard]] int write_all(std::span<const std::uint8_t> bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
  }

  // The errno of a failed close, else 0.
  int close() {
    if (fd_ < 0) return 0;
    const int closed = ::close(fd_);
    fd_ = -1;
    return closed == 0 ? 0 : errno;
  }

  // The errno of a failed rename, else 0; the file is no longer deleted after a rename.
  int rename_to(const stdfs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
    path_.clear();
    return 0;
  }

 private:
  std::string path_;
  int fd_;
};

// Flushes the folder's entries so the renamed copy keeps its name after a crash; a file system
// that cannot flush folders keeps the copy all the same.
void flush_folder(const stdfs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  static_cast<void>(::fsync(fd));
  ::close(fd);
}

void remove_other_copies(const stdfs::path& target) {
  for (const std::string_view name : IMPORTED_NAMES) {
    const stdfs::path other = target.parent_path() / name;
    if (other == target) continue;
    const auto kind = base::entry_kind(other);
    if (kind && *kind != base::FolderEntryKind::Folder) ::unlink(other.c_str());
  }
}

}  // namespace

base::Result<std::unique_ptr<DumpSource>, int> open_dump_file(const stdfs::path& path) {
  // Without O_NONBLOCK a FIFO put in the dump's place would hold the worker forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  return std::make_unique<FileSource>(fd);
}

base::Status<std::string> import_dump(const stdfs::path& source, const stdfs::path& target,
                                      AotProgress& progress, const OpenDumpSource& open) {
  const stdfs::path folder = target.parent_path();
  std::error_code ec;
  stdfs::create_directories(folder, ec);
  if (ec)
    return std::unexpected(fmt::format("could not create {}: {}", folder.string(), ec.message()));

  struct stat st{};
  if (::stat(source.c_str(), &st) != 0) {
    return std::unexpected(
        fmt::format("could not inspect {}: {}", source.string(), errno_text(errno)));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  progress.importing.store(true, std::memory_order_relaxed);
  progress.total.store(size, std::memory_order_relaxed);
  progress.done.store(0, std::memory_order_relaxed);
  progress.stage.store(0, std::memory_order_relaxed);
  const auto started = std::chrono::steady_clock::now();

  const auto copy_failed = [&target](std::string_view cause) {
    return std::unexpected(fmt::format("could not copy ROM into {}: {}", target.string(), cause));
  };
  auto input = open(source);
  if (!input) return copy_failed(errno_text(input.error()));
  std::string temp_name = target.string() + ".tmp.XXXXXX";
  const int temp_fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
  if (temp_fd < 0) return copy_failed(errno_text(errno));
  TemporaryCopy temp(std::move(temp_name), temp_fd);
  // Held while the copy is written, so a start-up's clean-up of stale copies passes it by.
  if (::flock(temp.fd(), LOCK_EX | LOCK_NB) != 0) return copy_failed(errno_text(errno));
  // mkostemp makes the file private to its owner; the copy reads like any other file.
  if (::fchmod(temp.fd(), 0644) != 0) return copy_failed(errno_text(errno));

  std::vector<std::uint8_t> buffer(IMPORT_BLOCK_BYTES);
  std::uint64_t copied = 0;
  while (true) {
    const auto n = (*input)->read(buffer);
    if (!n) {
      if (n.error() == EINTR) continue;
      // A closed pipe too: a short copy must never pass for the whole dump.
      return copy_failed(errno_text(n.error()));
    }
    if (*n == 0) break;
    if (const int error = temp.write_all(std::span(buffer).first(*n)); error != 0) {
      return copy_failed(errno_text(error));
    }
    copied += *n;
    progress.done.store(copied, std::memory_order_relaxed);
  }
  input->reset();
  if (copied != size) {
    return copy_failed(
        fmt::format("the dump's size changed during the copy ({} of {} bytes)", copied, size));
  }
  if (::fsync(temp.fd()) != 0) return copy_failed(errno_text(errno));
  if (const int error = temp.close(); error != 0) return copy_failed(errno_text(error));

  if (const int error = temp.rename_to(target); error != 0) {
    return std::unexpected(
        fmt::format("could not finalize imported ROM {}: {}", target.string(), errno_text(error)));
  }
  flush_folder(folder);
  remove_other_copies(target);

  log::logger("velmor").info("qel: imported ROM ({:.1f} MiB) to {} in {}",
                             static_cast<double>(copied) / 1048576.0, target.string(),
                             base::format_duration(std::chrono::steady_clock::now() - started, 2));
  return {};
}

void remove_stale_import_copies(const stdfs::path& game_folder) {
  const int folder_fd = ::open(game_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return;
  DIR* dir = ::fdopendir(folder_fd);
  if (dir == nullptr) {
    ::close(folder_fd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (is_import_temporary(entry->d_name)) names.emplace_back(entry->d_name);
  }
  for (const std::string& name : names) {
    const int fd =
        ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st{};
    const bool stale =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (stale && ::unlinkat(::dirfd(dir), name.c_str(), 0) == 0) {
      log::logger("velmor").info("qel: removed {} left by an unfinished ROM import ({} bytes)",
                                 (game_folder / name).string(), st.st_size);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

}  // namespace velmor::app
