// Copy to the staged name without following links, digest, keep the old, move.
#include "castforge/src/build/install_library.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "castforge/abi/src/checked_open.hpp"
#include "castforge/src/build/work_folder.hpp"
#include "castforge/src/compile/library_digest.hpp"
#include "velmor-core/src/native_code/native_code.hpp"

namespace castforge::build {
namespace {

// Installs a built library under the name the loader looks for, keeping the one it replaces.
// install_library picks the folder and install_library_in does the work: it copies to a ".new"
// name, writes the digest, moves the present library to an ".old" name and renames the copy into
// place. The order matters, as the target is not touched until the copy and its digest are
// complete. Errors come back as text that names the target.
std::filesystem::path with_suffix(std::filesystem::path path, const std::string& suffix) {
  path += suffix;
  return path;
}

// Copies the file's bytes into a file that must not exist yet.
velmor::base::Status<std::string> copy_new(const std::filesystem::path& from,
                                           const std::filesystem::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(std::string(std::strerror(errno)));
  // O_EXCL refuses a name that is already taken, even by a link, so the caller must clear the
  // staged name first.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (out < 0) {
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(in);
    return std::unexpected(std::string(std::strerror(error)));
  }
  std::vector<char> buffer(1 << 16);
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    // A write may take fewer bytes than asked, so the rest goes out from where it stopped.
    for (ssize_t done = 0; done < n && error == 0;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A write that takes nothing and sets no error becomes EIO; otherwise the loop would spin on
      // the same bytes.
      if (w <= 0) error = errno == 0 ? EIO : errno;
      if (w > 0) done += w;
    }
    if (error != 0) break;
  }
  ::close(in);
  // Closing can report a write that failed late. An earlier error wins, being nearer the cause.
  if (::close(out) != 0 && error == 0) error = errno;
  if (error != 0) return std::unexpected(std::string(std::strerror(error)));
  return {};
}

}  // namespace

velmor::base::Result<std::filesystem::path, std::string> install_library_in(
    const std::filesystem::path& folder, const std::filesystem::path& built,
    std::uint64_t title_id) {
  const std::filesystem::path target = velmor::core::native_code::library_file_in(folder, title_id);
  const auto failed = [&](const std::string& why) {
    return std::unexpected(fmt::format("could not install {}, {}", target.string(), why));
  };
  if (auto made = create_private_folder(folder); !made) return failed(made.error());
  const std::filesystem::path staged = with_suffix(target, ".new");
  // Clears what an interrupted install left behind; unlink removes a link itself and not its
  // target. Nothing being there is the normal case.
  if (::unlink(staged.c_str()) != 0 && errno != ENOENT) return failed(std::strerror(errno));
  if (auto copied = copy_new(built, staged); !copied) return failed(copied.error());
  // The digest goes in first, so the checked open never finds the new library without it.
  if (auto digest = compile::write_digest_file(staged, abi::sha256_file_of(target)); !digest) {
    return failed(digest.error());
  }
  std::error_code error;
  // symlink_status looks at the name itself, so a dangling link also counts as present and is
  // moved aside.
  if (std::filesystem::exists(std::filesystem::symlink_status(target, error))) {
    for (int n = 0; n < OLD_LIBRARIES; ++n) {
      // Errors are ignored here: a name that cannot be cleared is found taken by the search below.
      std::filesystem::remove(with_suffix(target, fmt::format(".old{}", n)), error);
    }
    // The fallback when .old0 to .old15 are all still taken is .old16.
    std::filesystem::path old = with_suffix(target, fmt::format(".old{}", OLD_LIBRARIES));
    for (int n = 0; n < OLD_LIBRARIES; ++n) {
      const auto name = with_suffix(target, fmt::format(".old{}", n));
      if (!std::filesystem::exists(std::filesystem::symlink_status(name, error))) {
        old = name;
        break;
      }
    }
    // A rename leaves the file's contents alone, so a process that has the old library mapped can
    // go on using it.
    std::filesystem::rename(target, old, error);
    if (error) return failed(error.message());
  }
  // Both names are in one folder, so the move is a single rename and the target never shows a
  // half-written file.
  std::filesystem::rename(staged, target, error);
  if (error) return failed(error.message());
  return target;
}

velmor::base::Result<std::filesystem::path, std::string> install_library(
    const std::filesystem::path& built, std::uint64_t title_id) {
  const auto folder = velmor::core::native_code::library_install_dir();
  if (!folder) return std::unexpected(std::string(NO_INSTALL_PLACE));
  return install_library_in(*folder, built, title_id);
}

}  // namespace castforge::build
