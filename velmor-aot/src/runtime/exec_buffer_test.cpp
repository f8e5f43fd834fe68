// Executable buffers: their reserved sizes, their bytes, and that no region is ever writable and
// executable at once.
#include "velmor-aot/src/runtime/exec_buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace velmor::aot::runtime {
namespace {

TEST(ExecBuffer, ReservesWholePagesOfAtLeast4096Bytes) {
  // Both sides of each boundary: 4096 fits one page and 4097 needs two; 12289 is three pages and
  // one byte, so four pages, 16384.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 4096}, {1, 4096}, {10, 4096}, {4096, 4096}, {4097, 8192}, {12289, 16384}};
  for (const auto& [len, reserved] : cases) {
    EXPECT_EQ(ExecBuffer::reserved_size(len), reserved) << len;
    auto draft = ExecBuffer::reserve(len);
    ASSERT_TRUE(draft);
    auto buffer = std::move(*draft).seal();
    ASSERT_TRUE(buffer) << buffer.error();
    // len stays as requested, even 0, while the reserved size is rounded.
    EXPECT_EQ(buffer->len(), len);
    EXPECT_EQ(buffer->reserved(), reserved);
  }
}

// The permissions of the mapping holding `address`, and whether any mapping is rwx.
struct MapsView {
  // Stays empty when no mapping holds the address, so a comparison with an expected text then
  // fails.
  std::string permissions;
  bool any_rwx = false;
};

MapsView view_maps(const void* address) {
  MapsView view;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  // Each line starts "from-to perms", with hexadecimal addresses; the first dash and first space
  // delimit the fields.
  while (std::getline(maps, line)) {
    const std::size_t dash = line.find('-');
    const std::size_t space = line.find(' ');
    const std::uintptr_t from = std::stoull(line.substr(0, dash), nullptr, 16);
    const std::uintptr_t to = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
    const std::string permissions = line.substr(space + 1, 4);
    if (permissions.starts_with("rwx")) view.any_rwx = true;
    // The end address is exclusive, so an address on a boundary belongs to the following mapping.
    if (from <= at && at < to) view.permissions = permissions;
  }
  return view;
}

TEST(ExecBuffer, HoldsTheCodeReadExecuteOnly) {
  const std::vector<std::uint8_t> code = {0x90, 0x90, 0xC3};
  auto draft = ExecBuffer::reserve(code.size());
  ASSERT_TRUE(draft);
  // Looked up before any sealing, while the draft must be writable and not executable.
  EXPECT_EQ(view_maps(draft->bytes().data()).permissions, "rw-p");
  auto buffer = ExecBuffer::create(code);
  ASSERT_TRUE(buffer) << buffer.error();
  EXPECT_EQ(std::vector<std::uint8_t>(buffer->ptr(), buffer->ptr() + 3), code);
  const MapsView view = view_maps(buffer->ptr());
  EXPECT_EQ(view.permissions, "r-xp");
  // Covers the whole process, with the unsealed draft still mapped beside the sealed buffer.
  EXPECT_FALSE(view.any_rwx);
}

TEST(ExecBuffer, MoveHandsTheRegionOn) {
  auto buffer = ExecBuffer::create(std::vector<std::uint8_t>(5000, 0xC3));
  ASSERT_TRUE(buffer);
  const std::uint8_t* ptr = buffer->ptr();
  // From here the source holds null, so destroying both unmaps the region once.
  ExecBuffer moved = std::move(*buffer);
  EXPECT_EQ(moved.ptr(), ptr);
  EXPECT_EQ(moved.len(), 5000u);
  EXPECT_EQ(moved.reserved(), 8192u);
  // The mapping itself must be untouched by the move, still present and executable.
  EXPECT_EQ(view_maps(ptr).permissions, "r-xp");
}

}  // namespace
}  // namespace velmor::aot::runtime
