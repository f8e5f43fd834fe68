// Reservations in the upload buffer.
#include "velmor-vulkan/src/renderer/upload_room.hpp"

#include <fmt/format.h>

#include "velmor-base/src/bytes.hpp"

namespace velmor::vulkan::renderer {

// Takes aligned ranges of an upload buffer by moving one count: with 100 bytes used, 20 bytes at
// alignment 16 start at 112 and leave 132 used.
HardwareResult<std::uint64_t> reserve_upload(std::uint64_t& used, std::uint64_t size,
                                             std::uint64_t align, std::uint64_t capacity) {
  const std::uint64_t at = base::align_up(used, align);
  // The first test keeps the subtraction from wrapping, and `at + size` is summed only once it is
  // known to fit.
  if (at > capacity || size > capacity - at) {
    return std::unexpected(fmt::format("a draw needs {} more bytes than a batch has", size));
  }
  used = at + size;
  return at;
}

}  // namespace velmor::vulkan::renderer
