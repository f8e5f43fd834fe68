// Guest reads and writes of every size at page ends and on the host's page: which take the
// stub, what arrives, and the sign extension on both paths.
#include "velmor-aot/src/compiler_x64/guest_access.hpp"

#include <gtest/gtest.h>

#include <set>

#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/frame_offsets.hpp"
#include "velmor-aot/testing/compiler_x64/guest_memory_test_support.hpp"

namespace velmor::aot::compiler_x64::guest_access {
namespace {

using testing::A;
using testing::DATA;
using testing::HOST;
using testing::HOST_PAGE;
using testing::Ram;
using testing::run_emitted;
using testing::SIZE;

struct Access {
  std::uint32_t value = 0;  // r0 after a read
  std::uint32_t host_accesses = 0;
  Ram ram;
};

// mov r8d, address; the access; a read's eax into r0.
Access run_access(std::uint32_t address, std::uint32_t size, bool sign_extend, bool write) {
  const discover::CodeSegment text{{}, A};
  const std::set<std::uint32_t> none;
  TranslatorState state(text, {}, none);
  x64::emit_mov_ri32(state.code, x64::R8, address);
  if (write) {
    // Four different bytes, so a wrong width or byte order shows up in memory.
    x64::emit_mov_ri32(state.code, x64::RSI, 0xA1B2C3D4);
    emit_guest_write(state, x64::R8, x64::RSI, size);
  } else {
    emit_guest_read(state, x64::R8, size, sign_extend);
    x64::emit_store32(state.code, x64::RBX, x64::guest_register(0), x64::RAX);
  }
  Access access;
  access.ram.assign(SIZE, 0);
  for (std::size_t i = 0; i < access.ram.size(); ++i) {
    // Byte i starts as (0x80 + i) mod 256. Neighbours differ, which exposes an address that is off
    // by one, and half of the values have the top bit set, which sign extension needs to be
    // visible.
    access.ram[i] = static_cast<std::uint8_t>(0x80 + i);
  }
  x64::testing::GuestState guest(&HOST);
  access.host_accesses = run_emitted(state, guest, access.ram);
  access.value = guest.ctx.r[0];
  return access;
}

// Builds the value from memory, lowest address first: bytes 0x80 and 0x81 give 0x8180, or
// 0xFFFF8180 with sign extension. The whole access must lie inside ram, as the index is not
// checked.
std::uint32_t expected_read(const Ram& ram, std::uint32_t address, std::uint32_t size,
                            bool sign_extend) {
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < size; ++i) value |= std::uint32_t{ram[address - A + i]} << 8 * i;
  if (sign_extend && size == 1) return static_cast<std::uint32_t>(static_cast<std::int8_t>(value));
  if (sign_extend && size == 2) {
    return static_cast<std::uint32_t>(static_cast<std::int16_t>(value));
  }
  return value;
}

// Offsets 0xFFC, 0xFFE and 0xFFF are the last that fit for sizes 4, 2 and 1; one byte further, a
// word or halfword must reach the host once. On the host's page every size does, although none of
// those accesses crosses a page end.
TEST(GuestAccess, PageEndsTakeTheStubOnlyWhenTheAccessCrosses) {
  const struct {
    std::uint32_t address;
    std::uint32_t size;
    std::uint32_t host_accesses;
  } cases[] = {
      {DATA + 0xFFC, 4, 0}, {DATA + 0xFFD, 4, 1},  {DATA + 0xFFE, 2, 0},  {DATA + 0xFFF, 2, 1},
      {DATA + 0xFFF, 1, 0}, {HOST_PAGE + 1, 1, 1}, {HOST_PAGE + 2, 2, 1}, {HOST_PAGE + 3, 4, 1},
  };
  for (const auto& c : cases) {
    for (const bool sign_extend : {false, true}) {
      if (sign_extend && c.size == 4) continue;
      SCOPED_TRACE(c.address);
      const Access read = run_access(c.address, c.size, sign_extend, false);
      EXPECT_EQ(read.host_accesses, c.host_accesses) << c.size;
      EXPECT_EQ(read.value, expected_read(read.ram, c.address, c.size, sign_extend)) << c.size;
    }
    const Access write = run_access(c.address, c.size, false, true);
    EXPECT_EQ(write.host_accesses, c.host_accesses) << c.size;
    // Size 1 leaves 0xD4 and size 2 leaves 0xC3D4. Size 4 has a mask of its own because shifting a
    // 32-bit value by 32 is undefined.
    EXPECT_EQ(expected_read(write.ram, c.address, c.size, false),
              0xA1B2C3D4u & (c.size == 4 ? 0xFFFFFFFFu : (1u << 8 * c.size) - 1))
        << c.size;
    // For the word at 0xFFC this is the first byte of the next page, so ram has to reach past that
    // page.
    EXPECT_EQ(write.ram[c.address - A + c.size],
              static_cast<std::uint8_t>(0x80 + c.address - A + c.size))
        << "nothing past the access";
  }
}

}  // namespace
}  // namespace velmor::aot::compiler_x64::guest_access
