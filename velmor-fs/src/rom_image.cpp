// Mapping a dump with mmap and copying bytes out of it.
#include "velmor-fs/src/rom_image.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace velmor::fs {

RomImage::~RomImage() {
  // An empty `owned_` marks a mapping, and length 0 means that nothing was mapped or owned, so
  // there is nothing to release.
  if (owned_.empty() && length_ != 0) munmap(const_cast<std::uint8_t*>(data_), length_);
}

RomImageRef RomImage::from_bytes(std::vector<std::uint8_t> bytes, std::filesystem::path path) {
  // Plain `new` because the constructor is private and std::make_shared could not call it. The
  // pointer and length are taken only after the move, so they describe the buffer that `owned_`
  // holds for good.
  auto* image = new RomImage(nullptr, 0, std::move(path));
  image->owned_ = std::move(bytes);
  image->data_ = image->owned_.data();
  image->length_ = image->owned_.size();
  return RomImageRef(image);
}

base::Status<FsError> RomImage::read_at(std::uint64_t offset,
                                        std::span<std::uint8_t> buffer) const {
  if (buffer.empty()) return {};
  // An offset at or past the end gives 0 instead of a wrapped subtraction. With 10 bytes, offset 8
  // and a buffer of 4, two bytes are copied and the call then fails.
  const std::uint64_t available = offset < length_ ? length_ - offset : 0;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(available, buffer.size()));
  if (n != 0) std::memcpy(buffer.data(), data_ + offset, n);
  if (n < buffer.size()) {
    return std::unexpected(FsError::malformed_romfs("a file runs past the end of the image"));
  }
  return {};
}

base::Result<RomImageRef, FsError> map_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FsError::io_errno(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(FsError::io_errno(err));
  }
  if (st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) >
          static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
    ::close(fd);
    return std::unexpected(FsError::io("memory map length overflows isize"));
  }
  const auto length = static_cast<std::size_t>(st.st_size);
  const std::uint8_t* data = nullptr;
  // mmap rejects a length of 0, so an empty file keeps the null pointer.
  if (length != 0) {
    void* p = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(FsError::io_errno(err));
    }
    data = static_cast<const std::uint8_t*>(p);
  }
  // The mapping keeps the file referenced; the descriptor is not needed any more.
  ::close(fd);
  return RomImageRef(new RomImage(data, length, path));
}

}  // namespace velmor::fs
