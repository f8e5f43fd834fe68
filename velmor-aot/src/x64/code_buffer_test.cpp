// The rel32 rule: the displacement, its range and the field's place in the buffer.
#include "velmor-aot/src/x64/code_buffer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmor::aot::x64 {
namespace {

std::vector<std::uint8_t> field_bytes(const CodeBuffer& code, std::size_t at) {
  return {code.bytes().begin() + static_cast<std::ptrdiff_t>(at),
          code.bytes().begin() + static_cast<std::ptrdiff_t>(at + 4)};
}

TEST(X64Rel32, DisplacementCountsFromTheFieldsEnd) {
  struct Case {
    std::size_t field;
    std::size_t target;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {4, 8, {0, 0, 0, 0}},                             // the next byte
      {4, 0, {0xF8, 0xFF, 0xFF, 0xFF}},                 // before the field: -8
      {0, 0x104, {0x00, 0x01, 0x00, 0x00}},             // forward past the end of the buffer
      {8, 0x7FFFFFFFu + 12, {0xFF, 0xFF, 0xFF, 0x7F}},  // the largest
  };
  for (const Case& c : cases) {
    CodeBuffer code;
    for (int i = 0; i < 16; ++i) code.put(0xCC);
    patch_rel32(code, c.field, c.target);
    EXPECT_EQ(field_bytes(code, c.field), c.bytes) << c.field << " -> " << c.target;
  }
}

TEST(X64Rel32DeathTest, OverflowAndAFieldPastTheEndStop) {
  CodeBuffer code;
  for (int i = 0; i < 8; ++i) code.put(0);
  EXPECT_DEATH(patch_rel32(code, 0, std::size_t{0x80000000} + 4),
               "x86_64 rel32 branch displacement overflow");
  EXPECT_DEATH(patch_rel32(code, 4, std::size_t{0x7FFFFFFF} + 8 + 1),
               "x86_64 rel32 branch displacement overflow");
  EXPECT_DEATH(patch_rel32(code, 5, 0), "past the end of 8 code bytes");
}

}  // namespace
}  // namespace velmor::aot::x64
