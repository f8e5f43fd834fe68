// The compact encoding's readers under a counting allocator: a count that the input cannot hold
// allocates nothing before the read fails. The allocator replaces the global operator new, so
// this runs as a program of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testing/allocations/counting_allocator.hpp"
#include "velmor-base/src/wire.hpp"

using velmor::testing::allocated_by;

namespace velmor::base {
namespace {

// The counter itself, so that "nothing allocated" below means what it says.
TEST(WireAllocations, TheCounterSeesAnAllocation) {
  std::vector<std::uint8_t>* kept = nullptr;
  const std::size_t allocated = allocated_by([&] { kept = new std::vector<std::uint8_t>(4096); });
  delete kept;
  EXPECT_GE(allocated, 4096u);
}

TEST(WireAllocations, ATrillionByteClaimWithTenBytesLeftAllocatesNothing) {
  WireWriter w;
  w.put_varint(1'000'000'000'000);
  for (int i = 0; i < 10; ++i) w.put_u8('a');
  const std::vector<std::uint8_t> input = w.take();

  bool bytes_failed = false;
  bool string_failed = false;
  std::vector<std::uint32_t> values;
  const std::size_t allocated = allocated_by([&] {
    WireReader bytes(input);
    bytes_failed = bytes.take_bytes().error() == WireError::end_of_input;
    WireReader text(input);
    string_failed = text.take_string().error() == WireError::end_of_input;
    // A list of u32 values as the state readers start one.
    WireReader list(input);
    const std::uint64_t count = list.take_varint().value();
    values.reserve(list.list_reservation(count, 262144));
  });
  EXPECT_TRUE(bytes_failed);
  EXPECT_TRUE(string_failed);
  EXPECT_EQ(allocated, 0u);
  EXPECT_EQ(values.capacity(), 0u);
}

TEST(WireAllocations, TheCounterSeesAnHonestByteList) {
  WireWriter w;
  w.put_varint(4096);
  const std::vector<std::uint8_t> body(4096, 7);
  for (const std::uint8_t b : body) w.put_u8(b);
  const std::vector<std::uint8_t> input = w.take();
  std::vector<std::uint8_t> read;
  const std::size_t allocated = allocated_by([&] {
    WireReader r(input);
    read = r.take_bytes().value();
  });
  EXPECT_EQ(read, body);
  EXPECT_GE(allocated, 4096u);
}

}  // namespace
}  // namespace velmor::base
