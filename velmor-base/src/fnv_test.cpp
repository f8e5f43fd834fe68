// FNV-1a 64.
#include "velmor-base/src/fnv.hpp"

#include <gtest/gtest.h>

namespace velmor::base {
namespace {

// Pins the 64-bit FNV-1a hash to fixed values and shows that hashing "bar" on from the hash of
// "foo" equals hashing "foobar" at once.
TEST(Fnv, KnownValuesAndContinuation) {
  static_assert(fnv1a64("") == 0xCBF29CE484222325);
  EXPECT_EQ(fnv1a64("a"), 0xAF63DC4C8601EC8Cu);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171F73967E8u);
  EXPECT_EQ(fnv1a64("bar", fnv1a64("foo")), fnv1a64("foobar"));
  const std::uint8_t bytes[] = {'f', 'o', 'o'};
  EXPECT_EQ(fnv1a64(std::span<const std::uint8_t>(bytes)), fnv1a64("foo"));
}

}  // namespace
}  // namespace velmor::base
