// The install folder of recompiled libraries, and the openings of native code: a library or an
// x86-64 image file by path, and the tables linked into the program. Compiling at boot is not
// part of this build yet.
#include "velmor-core/src/native_code/native_code.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "velmor-aot/src/runtime/aot_image.hpp"
#include "velmor-aot/src/runtime/image_io.hpp"
#include "velmor-base/src/switches.hpp"
#include "velmor-core/src/native_code/aot_code_source.hpp"
#include "velmor-core/src/native_code/library_code_source.hpp"
#include "velmor-core/src/system/linked_code.hpp"

namespace velmor::core::native_code {

std::optional<std::filesystem::path> library_install_dir() {
  if (const auto data = base::env_text("XDG_DATA_HOME"); data && !data->empty()) {
    return std::filesystem::path(*data) / "castforge";
  }
  if (const auto home = base::env_text("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share" / "castforge";
  }
  return std::nullopt;
}

std::filesystem::path library_file_in(const std::filesystem::path& folder, std::uint64_t title_id) {
  return folder / fmt::format("{:016X}.so", title_id);
}

namespace {

// Ours, of the kind asked for (never a link), and writable by no one else.
bool ours_alone(const std::filesystem::path& path, bool folder) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return false;
  const bool kind = folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
  return kind && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::optional<std::filesystem::path> installed_library_path(std::uint64_t title_id) {
  const auto dir = library_install_dir();
  if (!dir || !ours_alone(*dir, true)) return std::nullopt;
  std::filesystem::path path = library_file_in(*dir, title_id);
  if (!ours_alone(path, false)) return std::nullopt;
  return path;
}

namespace {

// An open descriptor of a file that starts with the image magic, rewound; else none (closed).
int open_image_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  std::array<std::uint8_t, 8> magic{};
  std::size_t got = 0;
  while (got < magic.size()) {
    const ssize_t n = ::read(fd, magic.data() + got, magic.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != magic.size() || magic != aot::runtime::IMAGE_MAGIC) {
    ::close(fd);
    return -1;
  }
  (void)::lseek(fd, 0, SEEK_SET);  // a failed rewind shows as a bad magic to the reader
  return fd;
}

}  // namespace

OpenedCode load_library(const std::filesystem::path& path, castforge::abi::LibraryCheck check) {
  // A file that starts like an image is read as one, and never as a library.
  if (const int fd = open_image_file(path); fd >= 0) {
    auto reader = aot::runtime::FileReader::adopt(fd, aot::runtime::READ_BUFFER_SIZE);
    if (!reader) return std::unexpected(reader.error());
    auto runtime = aot::runtime::AotImage::read_from(std::move(*reader));
    if (!runtime) return std::unexpected(runtime.error());
    return std::make_unique<AotCodeSource>(std::move(*runtime));
  }
  auto library = castforge::abi::RurodiriroLibrary::open(path, check);
  if (!library) return std::unexpected(library.error());
  return std::make_unique<LibraryCodeSource>(std::move(*library));
}

OpenedCode library_from_linked(const LinkedCode& linked) {
  auto library = castforge::abi::RurodiriroLibrary::check_abi(linked.interface_version,
                                                              linked.entries, linked.entry_count,
                                                              linked.modules, linked.module_count);
  if (!library) return std::unexpected(library.error());
  return std::make_unique<LibraryCodeSource>(std::move(*library));
}

}  // namespace velmor::core::native_code
