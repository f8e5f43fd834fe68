/*
 * Checks the guest write against a fake GPU that records each synchronisation it is asked for. A
 * write of six bytes must ask for exactly its own range and then arrive in mapped guest memory,
 * while an empty write must ask for none.
 */
#include "velmor-core/src/services/fs/guest_write.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/system/fake_gpu_test_support.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::services::fs {
namespace {

// What the file service reads lands only after the GPU settled the range it drew into.
TEST(FsGuestWrite, SettlesTheRangeBeforeWriting) {
  auto system = System::create(SystemConfig{});
  testing::FakeGpu& fake = testing::install_fake_gpu(*system, false);
  memory::GuestMemory& mem = *system->memory;
  const auto block = mem.physical().alloc(memory::MemoryRegion::Application, 0x1000);
  ASSERT_TRUE(block.has_value());
  mem.map(0x08000000, block->phys, 0x1000, 3, memory::MemoryKind::Private);

  const std::vector<std::uint8_t> bytes{9, 8, 7, 6, 5, 4};
  write_guest_synced(*system, 0x08000020, bytes);
  ASSERT_EQ(fake.syncs.size(), 1U);
  EXPECT_EQ(fake.syncs[0].start, 0x08000020U);
  EXPECT_EQ(fake.syncs[0].len, 6U);
  // The first four bytes, 9, 8, 7, 6, read as one little-endian word.
  EXPECT_EQ(mem.read_u32(0x08000020), 0x06070809U);

  write_guest_synced(*system, 0x08000040, {});
  EXPECT_EQ(fake.syncs.size(), 1U);
}

}  // namespace
}  // namespace velmor::core::services::fs
