// Storing a received Download Play game. The bytes come from another member of the room: they
// are written only when they are a CIA of the title this console asked for, within the guest's
// size bound, through a temporary file that nobody else can plant or read, in a folder of ours.
#include "velmor/src/app/dlp_game.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "velmor-fs/src/cia.hpp"

namespace velmor::app {
namespace {

namespace stdfs = std::filesystem;
using Stored = base::Result<stdfs::path, std::string>;

std::string dlp_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// <data>/dlp with its parents, a real folder of this user, then 0700.
Stored data_game_folder(const stdfs::path& data_dir) {
  const stdfs::path folder = data_dir / "dlp";
  const auto fail = [&folder](const std::string& why) -> Stored {
    return std::unexpected(fmt::format("could not create {}, {}", folder.string(), why));
  };
  std::error_code made;
  stdfs::create_directories(folder, made);
  if (made) return fail(made.message());
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return fail(dlp_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail("it is not a folder");
  if (st.st_uid != ::geteuid()) return fail("it belongs to another user");
  if (::chmod(folder.c_str(), 0700) != 0) return fail(dlp_error_text(errno));
  return folder;
}

// A new folder of the temporary folder that only this user can enter.
Stored private_game_folder() {
  std::error_code found;
  const stdfs::path temp = stdfs::temp_directory_path(found);
  if (found) return std::unexpected(fmt::format("no temporary folder, {}", found.message()));
  std::string pattern = (temp / "velmor-dlp-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(fmt::format("could not create {}, {}", pattern, dlp_error_text(errno)));
  }
  return stdfs::path(pattern);
}

// A temporary file beside `path`, created new (never through a link), readable by us alone.
base::Result<std::pair<int, stdfs::path>, std::string> open_temporary(const stdfs::path& path) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    stdfs::path temp = path;
    temp += fmt::format(".{:08x}.tmp", random());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{fd, std::move(temp)};
    if (errno != EEXIST) {
      return std::unexpected(
          fmt::format("could not create {}, {}", temp.string(), dlp_error_text(errno)));
    }
  }
  return std::unexpected(fmt::format("could not create a temporary file beside {}", path.string()));
}

bool write_whole_file(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
  }
  return true;
}

// The bytes under `path`, whole or not at all.
base::Status<std::string> write_private_file(const stdfs::path& path,
                                             std::span<const std::uint8_t> bytes) {
  auto opened = open_temporary(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const auto [fd, temp] = std::move(*opened);
  const bool written = write_whole_file(fd, bytes) && ::fsync(fd) == 0;
  const int write_error = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = !written ? write_error : errno;
    ::unlink(temp.c_str());
    return std::unexpected(
        fmt::format("could not write {}, {}", path.string(), dlp_error_text(error)));
  }
  if (const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return {};
}

}  // namespace

Stored store_dlp_game(const std::optional<stdfs::path>& data_dir,
                      std::optional<std::uint64_t> joined_title,
                      std::span<const std::uint8_t> cia) {
  if (cia.size() > DLP_GAME_LIMIT) {
    return std::unexpected(std::string("the host sent a game larger than 64 MiB"));
  }
  const auto parsed = ::velmor::fs::Cia::parse(cia);
  if (!parsed) return std::unexpected(std::string("the host sent something that isn't a game"));
  if (!joined_title || parsed->title_id != *joined_title) {
    return std::unexpected(std::string("the host sent another game than the one asked for"));
  }
  Stored folder = data_dir ? data_game_folder(*data_dir) : private_game_folder();
  if (!folder) return folder;
  const stdfs::path path = *folder / fmt::format("{:016X}.cia", parsed->title_id);
  if (auto written = write_private_file(path, cia); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return path;
}

}  // namespace velmor::app
