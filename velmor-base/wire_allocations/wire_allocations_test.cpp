// The compact encoding's readers under a counting allocator: a count that the input cannot hold
// allocates nothing before the read fails. The allocator replaces the global operator new, so
// this runs as a program of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "velmor-base/src/wire.hpp"

namespace {

std::atomic<bool> counting{false};
std::atomic<std::size_t> counted_bytes{0};

void* allocate(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) {
    counted_bytes.fetch_add(size, std::memory_order_relaxed);
  }
  return std::malloc(size == 0 ? 1 : size);
}

// The bytes allocated while `body` runs.
template <class Body>
std::size_t allocated_by(Body&& body) {
  counted_bytes = 0;
  counting = true;
  body();
  counting = false;
  return counted_bytes.load();
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t /*size*/) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t /*size*/) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t& /*tag*/) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t& /*tag*/) noexcept {
  std::free(p);
}

namespace velmor::base {
namespace {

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
