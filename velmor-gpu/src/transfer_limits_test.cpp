// Guest-sized work under a limited address space: the largest DMA and display transfer the
// command words allow must run without a buffer of the guest's size.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "velmor-gpu/src/transfer_engine.hpp"
#include "velmor-gpu/testing/transfer_test_support.hpp"

namespace velmor::gpu {
namespace {

using namespace transfer_testing;
using Bytes = std::vector<std::uint8_t>;

// The sanitizers reserve terabytes of shadow memory: no limit can be set under them, and the
// cases run unlimited.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool CAN_LIMIT = false;
#else
constexpr bool CAN_LIMIT = true;
#endif

// The process's address space in use, in bytes (VmSize of /proc/self/status).
std::uint64_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Leaves room for the engines' pieces and images bounded by the memory they lie in, far below
// the 4 GiB and 17 GB a buffer of the guest's size would take.
void limit_address_space() {
  if (!CAN_LIMIT) return;
  const std::uint64_t in_use = address_space_in_use();
  if (in_use == 0) std::_Exit(3);
  const rlimit limit{.rlim_cur = in_use + (768ULL << 20), .rlim_max = RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(4);
}

using TransferLimits = EngineTest;

TEST_F(TransferLimits, LargestSizesUnderALimitedAddressSpace) {
  EXPECT_EXIT(
      {
        memory.write_bytes(HEAP, Bytes(0x40, 0x5A));
        limit_address_space();
        dma_copy(gpu, context,
                 command(GpuCommandKind::DmaCopy, {HEAP, GUEST_VRAM, 0xFFFFFFFF, 0, 0}));
        memory.write_bytes(GUEST_VRAM + 0x300000, Bytes(0x40, 0xC3));
        // 4 bytes x 65535 x 65535: 17 GB of input, more than any memory holds.
        display_transfer(
            gpu, context,
            command(GpuCommandKind::DisplayTransfer,
                    {mem::VRAM_BASE, mem::VRAM_BASE + 0x300000, 0xFFFFFFFF, 0xFFFFFFFF, 0}));
        const bool copied = read(GUEST_VRAM, 0x40) == Bytes(0x40, 0x5A);
        const bool left =
            read(GUEST_VRAM + 0x300000, 0x40) == Bytes(0x40, 0xC3) && gpu.stats.transfers == 0;
        std::_Exit(copied && left ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmor::gpu
