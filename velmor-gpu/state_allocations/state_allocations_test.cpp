// The readers of the GPU's and the memory map's saved forms under a counting allocator: a count
// the input cannot hold reserves nothing before the read fails. The allocator replaces the
// global operator new, so this runs as a program of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testing/allocations/counting_allocator.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-gpu/src/gpu_state_codec.hpp"
#include "velmor-memory/snapshot.hpp"

using velmor::testing::allocated_by;

namespace velmor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// `zero_counts` empty lists, then a count of 2^40, then a few bytes.
Bytes huge_count_after(unsigned zero_counts) {
  Bytes input(zero_counts, 0);
  input.insert(input.end(), {0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 1, 2, 3, 4});
  return input;
}

// Where a GPU state of empty lists puts its counts: each unit is three counts and 27 more bytes,
// and the whole state is this many zero bytes.
constexpr unsigned GPU_PROGRAM_COUNT_AT = 2;
constexpr unsigned GPU_FIXED_ATTRIBUTES_COUNT_AT = 2 + 30 + 30;
constexpr unsigned GPU_IMMEDIATE_VERTICES_COUNT_AT =
    GPU_FIXED_ATTRIBUTES_COUNT_AT + 1 + 3 + 1 + 1 + 1;
constexpr unsigned GPU_LIGHTING_COUNT_AT = GPU_IMMEDIATE_VERTICES_COUNT_AT + 1 + 1 + 14 + 5;
constexpr unsigned GPU_EMPTY_STATE_SIZE = GPU_LIGHTING_COUNT_AT + 5;

TEST(StateAllocations, CountsOf2To40WithAFewBytesLeftReserveNothing) {
  {
    const Bytes empty(GPU_EMPTY_STATE_SIZE, 0);
    base::WireReader r(empty);
    ASSERT_TRUE(gpu::read_gpu_state(r).has_value());
    EXPECT_EQ(r.remaining(), 0u);
  }
  struct Case {
    const char* name;
    Bytes input;
    bool gpu;
  };
  const Case cases[] = {
      {"GPU external registers", huge_count_after(0), true},
      {"GPU PICA registers", huge_count_after(1), true},
      {"the vertex unit's program", huge_count_after(GPU_PROGRAM_COUNT_AT), true},
      {"fixed attributes", huge_count_after(GPU_FIXED_ATTRIBUTES_COUNT_AT), true},
      {"immediate vertices", huge_count_after(GPU_IMMEDIATE_VERTICES_COUNT_AT), true},
      {"lighting pairs", huge_count_after(GPU_LIGHTING_COUNT_AT), true},
      {"memory mappings", huge_count_after(0), false},
      {"memory pages", huge_count_after(1), false},
      {"ownership bytes", huge_count_after(2), false},
  };
  for (const Case& c : cases) {
    base::WireError error{};
    const std::size_t allocated = allocated_by([&] {
      base::WireReader r(c.input);
      error = c.gpu ? gpu::read_gpu_state(r).error() : memory::read_memory_snapshot(r).error();
    });
    EXPECT_EQ(error, base::WireError::end_of_input) << c.name;
    // Elements that did arrive may take a little room; a reservation would take megabytes.
    EXPECT_LT(allocated, 256u) << c.name;
  }
}

}  // namespace
}  // namespace velmor
