// Path arguments read from guest memory into text.
#include "velmor-core/src/services/fs/path_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "velmor-base/src/text.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::services::fs {
namespace {

// UTF-16 units read per step: a path is short, a guest size is not to be trusted.
constexpr std::uint32_t UTF16_STEP_UNITS = 128;

std::string binary_text(memory::GuestMemory& memory, std::uint32_t size, std::uint32_t address) {
  std::array<std::uint8_t, BINARY_PATH_TEXT_BYTES> bytes{};
  // Without this limit a guest size above 64 would ask for a span longer than the array. A size of
  // 0 reads nothing and gives "<binary []>".
  const std::uint32_t n = std::min(size, BINARY_PATH_TEXT_BYTES);
  memory.read_bytes(address, std::span(bytes).first(n));
  return fmt::format("<binary [{:02X}]>", fmt::join(bytes.begin(), bytes.begin() + n, ", "));
}

std::string utf16_text(memory::GuestMemory& memory, std::uint32_t size, std::uint32_t address) {
  std::vector<std::uint16_t> units;
  std::array<std::uint8_t, std::size_t{UTF16_STEP_UNITS} * 2> step{};
  // The size is in bytes, so an odd last byte is dropped: 3 bytes give one unit.
  std::uint32_t remaining = size / 2;
  std::uint32_t at = address;
  while (remaining > 0) {
    const std::uint32_t n = std::min(remaining, UTF16_STEP_UNITS);
    memory.read_bytes(at, std::span(step).first(std::size_t{n} * 2));
    for (std::uint32_t i = 0; i < n; ++i) {
      const auto unit = base::load_le<std::uint16_t>(step.data() + std::size_t{i} * 2);
      // Unmapped memory reads as zero, so even a size of 0xFFFFFFFF ends here soon after the
      // mapped pages.
      if (unit == 0) return base::utf16_to_string(units);
      // Units are gathered over all steps and converted once, so a surrogate pair split between
      // two steps is still joined.
      units.push_back(unit);
    }
    remaining -= n;
    at += n * 2;
  }
  return base::utf16_to_string(units);
}

}  // namespace

std::string fs_path_text(memory::GuestMemory& memory, std::uint32_t type, std::uint32_t size,
                         std::uint32_t address) {
  // The type comes from the guest and may be no enumerator at all, such as 0 or 7; those values
  // match no case and reach the last return.
  switch (static_cast<PathType>(type)) {
    case PathType::Empty:
      return {};
    case PathType::Binary:
      return binary_text(memory, size, address);
    case PathType::Ascii:
      return memory.read_cstring(address, size);
    case PathType::Utf16:
      return utf16_text(memory, size, address);
  }
  return "<invalid>";
}

}  // namespace velmor::core::services::fs
