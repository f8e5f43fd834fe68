// The whole-range check: wrapping, unmapped and read-only pages, and the empty range.
#include "velmor-memory/guest_range.hpp"

#include <gtest/gtest.h>

#include "velmor-memory/guest_memory.hpp"

namespace velmor::memory {
namespace {

TEST(GuestRange, IsWholeOnlyInsideMappedPagesOfItsDirection) {
  GuestMemory mem(0, 0x4000000);
  mem.map(0x100000, 0x20000000, 0x2000, PERM_READ | PERM_WRITE, MemoryKind::Private);
  mem.map(0x102000, 0x20002000, 0x1000, PERM_READ, MemoryKind::Code);
  mem.map(0xFFFFF000, 0x20003000, 0x1000, PERM_READ | PERM_WRITE, MemoryKind::Private);
  struct Case {
    std::uint32_t address;
    std::uint64_t length;
    Access access;
    bool whole;
  };
  const Case cases[] = {
      {0x100000, 0x2000, Access::Write, true},
      {0x100FFF, 2, Access::Write, true},          // across a page edge
      {0x100000, 0x3000, Access::Read, true},      // into the read-only page
      {0x100000, 0x3000, Access::Write, false},    // that page cannot be written
      {0x101000, 0x3000, Access::Read, false},     // past the mapping
      {0x0FFFFF, 2, Access::Read, false},          // starts one byte before it
      {0x200000, 0, Access::Write, true},          // nothing to move
      {0xFFFFF000, 0x1000, Access::Write, true},   // the last page, up to the top exactly
      {0xFFFFF000, 0x1001, Access::Write, false},  // one byte past the top wraps
      {0x100000, 0x100000000, Access::Read, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(range_mapped(mem, c.address, c.length, c.access), c.whole)
        << std::hex << c.address << " + " << c.length;
  }
}

}  // namespace
}  // namespace velmor::memory
