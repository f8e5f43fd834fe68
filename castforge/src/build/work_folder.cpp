// Folders made and checked with lstat; files made with O_EXCL | O_NOFOLLOW.
#include "castforge/src/build/work_folder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "velmor-base/src/user_folders.hpp"

namespace castforge::build {
namespace {

// Works out where a build may keep its files, makes that folder and writes files into it, turning
// each failure into a text with the path and the system's reason. A caller can pass the path of
// build_cache_dir to create_private_folder, or take a fresh folder from
// create_temporary_work_folder. write_new_file makes no folders, so its parent must exist first.
std::string error_text(int error) {
  return std::strerror(error);
}

}  // namespace

std::optional<std::filesystem::path> build_cache_dir(std::uint64_t title_id) {
  const auto cache = velmor::base::local_cache_home();
  if (!cache) return std::nullopt;
  // Sixteen padded digits keep leading zeros, so 0x4000000055D00 becomes "0004000000055D00".
  return *cache / "castforge" / fmt::format("{:016X}", title_id);
}

velmor::base::Status<std::string> create_private_folder(const std::filesystem::path& folder) {
  const auto failed = [&](const std::string& why) {
    return std::unexpected(fmt::format("could not create {}, {}", folder.string(), why));
  };
  std::error_code error;
  // Parents get the default mode; the last part is left to mkdir, which sets 0700.
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
  if (error) return failed(error.message());
  // A folder that exists already is no failure here, as the checks below decide whether it can be
  // used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return failed(error_text(errno));
  struct stat st{};
  // lstat looks at a link itself, so a link to a good folder still fails S_ISDIR.
  if (::lstat(folder.c_str(), &st) != 0) return failed(error_text(errno));
  // Mode 0770 is refused for its group write bit, while 0755 passes.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return failed("it is not a folder of ours that only we can write");
  }
  return {};
}

velmor::base::Result<std::filesystem::path, std::string> create_temporary_work_folder(
    std::uint64_t title_id) {
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  std::string pattern = (temp / fmt::format("castforge-{:016X}-XXXXXX", title_id)).string();
  // mkdtemp puts the chosen name into pattern in place; an error from the lookup skips the call.
  if (error || ::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(fmt::format("could not create {}, {}", pattern,
                                       error ? error.message() : error_text(errno)));
  }
  return std::filesystem::path(pattern);
}

velmor::base::Status<std::string> write_new_file(const std::filesystem::path& path,
                                                 std::string_view text) {
  const auto failed = [&](int error) {
    return std::unexpected(fmt::format("could not write {}, {}", path.string(), error_text(error)));
  };
  // Removes a link rather than its target, and a missing file is fine.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failed(errno);
  // O_EXCL makes this fail if the name has come back since the unlink.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failed(errno);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Kept before close, which may change errno.
      const int error = errno;
      ::close(fd);
      return failed(error);
    }
    // A write may take just part of the text, and the next round goes on from there.
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return failed(errno);
  return {};
}

}  // namespace castforge::build
