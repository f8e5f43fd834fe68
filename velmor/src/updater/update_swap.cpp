// The checked download staged beside the running executable and swapped in with a way back.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "velmor/src/updater/install.hpp"
#include "velmor/src/updater/update_staging.hpp"

namespace velmor::updater {
namespace {

namespace fs = std::filesystem;

// Both values are the first two bytes with the first one lowest, as read_file_magic builds them:
// 0x7F, 0x45 gives 0x457F, and "PK", which is 0x50, 0x4B, gives 0x4B50.
constexpr std::uint16_t ELF_MAGIC = 0x457F;
constexpr std::uint16_t ZIP_MAGIC = 0x4B50;
constexpr std::size_t STAGE_COPY_PIECE = std::size_t{1} << 20;

// Closes the descriptor on every way out of a function. It cannot be copied, as two owners would
// close the same number twice; a failed open's -1 may be held and is left alone.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

std::string errno_text() {
  return std::strerror(errno);
}

// The download copied to the staged path; the error is the system's text.
base::Status<std::string> stage_copy(const fs::path& download, const fs::path& staged) {
  const OpenFile source(::open(download.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) return std::unexpected(errno_text());
  // From here an early return destroys the unfinished file, which deletes it. The source is opened
  // first, so an unreadable download leaves the staged path untouched.
  VELMOR_TRY(StagedFile out, StagedFile::create(staged));
  std::vector<std::uint8_t> piece(STAGE_COPY_PIECE);
  for (;;) {
    const ssize_t n = ::read(source.get(), piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text());
    }
    if (n == 0) break;
    VELMOR_TRY_STATUS(out.write(std::span(piece).first(static_cast<std::size_t>(n))));
  }
  return out.finish();
}

}  // namespace

base::Result<std::uint16_t, std::string> read_file_magic(const fs::path& path) {
  const OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return std::unexpected(fmt::format("Could not read {}: {}", path.string(), errno_text()));
  }
  std::array<std::uint8_t, 2> bytes{};
  std::size_t got = 0;
  // A read may return one byte, so it repeats until both are there. A file of zero or one byte
  // ends in the truncated error. expand_update_zip uses this too, on the executable it unpacked.
  while (got < bytes.size()) {
    const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = n < 0 ? errno_text() : "the file ends before its second byte";
      return std::unexpected(fmt::format("Downloaded file truncated ({}): {}", path.string(), why));
    }
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

base::Result<InstalledUpdate, std::string> swap_in_update(const fs::path& download,
                                                          const UpdateOffer& offer,
                                                          const InstallContext& context) {
  // The file's first bytes choose the route below, not its name or the offer.
  VELMOR_TRY(const std::uint16_t magic, read_file_magic(download));
  if (!context.executable) {
    return std::unexpected(std::string(
        "Could not locate current binary: the system did not name the running executable"));
  }
  const fs::path& executable = *context.executable;
  const fs::path folder = executable.parent_path();
  // A bare "velmor" has an empty parent path and is refused: the staged and old files need a known
  // folder beside the executable.
  if (folder.empty() || !executable.has_filename()) {
    return std::unexpected(std::string("Current binary has no parent directory."));
  }
  const fs::path staged = staged_path_of(executable);
  fs::path old = executable;
  old += ".old";

  // Both routes end with a complete, closed file at the staged path, while the running executable
  // is still untouched. Only after that do the renames begin.
  if (magic == ZIP_MAGIC) {
    VELMOR_TRY_STATUS(expand_update_zip(download, staged, executable, folder));
  } else if (magic == ELF_MAGIC) {
    if (auto copied = stage_copy(download, staged); !copied) {
      return std::unexpected(staging_failure(executable, copied.error()));
    }
  } else {
    return std::unexpected(
        std::string("Downloaded Linux update is not a valid executable or .zip archive."));
  }

  // The running process keeps its mapped file under the old name.
  UpdateFileOperations& files = *context.files;
  // Failures to remove are dropped here: a leftover old file that really is in the way shows up as
  // an error of the rename that follows.
  std::error_code ignored;
  fs::remove(old, ignored);
  // If this fails the executable still has its own name, so only the staged file has to go.
  if (const std::error_code aside = files.rename(executable, old)) {
    fs::remove(staged, ignored);
    return std::unexpected(fmt::format("Could not rename running executable: {}", aside.message()));
  }
  // Between the two renames nothing bears the executable's name, so on failure the old file's
  // return comes before the clean-up of the staged one.
  if (const std::error_code moved_in = files.rename(staged, executable)) {
    (void)files.rename(old, executable);
    fs::remove(staged, ignored);
    return std::unexpected(
        fmt::format("Could not swap updated executable (rolled back): {}", moved_in.message()));
  }
  // The relaunch target is the original path, which now names the new file. The ".old" file stays
  // until remove_old_executable runs at a later start.
  return InstalledUpdate{
      .tag = offer.tag, .message = installed_message(offer.tag), .relaunch_target = executable};
}

}  // namespace velmor::updater
