// Bounds-checked byte readers.
#include "velmor-base/src/bytes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmor::base {
namespace {

TEST(Bytes, ReadersCheckBoundsWithoutOverflow) {
  const std::vector<std::uint8_t> b{0x01, 0x02, 0x03, 0x04, 0x05};
  EXPECT_EQ(read_le<std::uint32_t>(b, 0), 0x04030201u);
  // The last four bytes end exactly at the buffer's end, the furthest offset at which this width
  // still fits.
  EXPECT_EQ(read_be<std::uint32_t>(b, 1), 0x02030405u);
  EXPECT_EQ(read_le<std::uint32_t>(b, 2), std::nullopt);
  EXPECT_EQ(read_le<std::uint16_t>(b, ~std::uint64_t{0}), std::nullopt);
  EXPECT_FALSE(fits(2, ~std::uint64_t{0}, 5));
  EXPECT_TRUE(fits(5, 0, 5));
  // Only one byte remains from offset 4, so a request for two is refused whole and not shortened.
  EXPECT_FALSE(sub_bytes(b, 4, 2).has_value());
}

}  // namespace
}  // namespace velmor::base
