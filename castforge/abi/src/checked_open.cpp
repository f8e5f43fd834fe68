// The descriptor-based open of a native library and its SHA-256 check.
#include "castforge/abi/src/checked_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "velmor-base/src/sha256.hpp"

namespace castforge::abi {
namespace {

// Never follows a final link; O_NONBLOCK keeps a FIFO in its place from blocking the open.
constexpr int OPEN_FLAGS = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string system_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

bool is_regular_file(int fd) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The 64 lower-case hexadecimal digits of a digest file, followed by nothing but white space.
std::optional<std::string> read_digest_file(const std::filesystem::path& path) {
  const Descriptor fd(::open(path.c_str(), OPEN_FLAGS));
  if (fd.get() < 0 || !is_regular_file(fd.get())) return std::nullopt;
  std::array<char, 256> buffer{};
  std::size_t size = 0;
  while (size < buffer.size()) {
    const ssize_t got = ::read(fd.get(), buffer.data() + size, buffer.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
  }
  return std::string(buffer.data(), size);
}

bool digest_text_matches(std::string_view text, std::string_view hex) {
  if (text.size() < hex.size() || text.substr(0, hex.size()) != hex) return false;
  return std::ranges::all_of(text.substr(hex.size()), [](char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
  });
}

}  // namespace

std::filesystem::path sha256_file_of(const std::filesystem::path& library) {
  std::filesystem::path sidecar = library;
  sidecar += ".sha256";
  return sidecar;
}

velmor::base::Result<DynLib, std::string> open_checked_library(const std::filesystem::path& path,
                                                               LibraryCheck check) {
  Descriptor fd(::open(path.c_str(), OPEN_FLAGS));
  if (fd.get() < 0) return std::unexpected(system_text(errno));
  if (!is_regular_file(fd.get())) return std::unexpected(std::string(NOT_A_FILE));
  if (check == LibraryCheck::Sha256File) {
    const auto expected = read_digest_file(sha256_file_of(path));
    if (!expected) return std::unexpected(std::string(NO_SHA256_FILE));
    const auto digest = velmor::base::Sha256::of_descriptor(fd.get());
    if (!digest) return std::unexpected(digest.error());
    if (!digest_text_matches(*expected, velmor::base::to_hex(*digest))) {
      return std::unexpected(std::string(SHA256_MISMATCH));
    }
  }
  // The loader maps the descriptor just hashed, so a file swapped in under the path is never run.
  return DynLib::open_descriptor(fd.release());
}

}  // namespace castforge::abi
