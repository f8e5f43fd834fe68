// The title's memory as the loader lays it out: the configuration and shared pages, the fixed
// mappings, the three code segments, the BSS and the main stack.
#pragma once

#include <cstdint>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-core/src/system/loader/load_error.hpp"
#include "velmor-fs/src/exheader.hpp"
#include "velmor-memory/physical.hpp"

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core::loader {

inline constexpr std::uint32_t MAIN_STACK_TOP = 0x10000000;
inline constexpr std::uint32_t MIN_MAIN_STACK = 0x4000;
inline constexpr std::uint32_t CONFIG_PAGE_ADDRESS = 0x1FF80000;
inline constexpr std::uint32_t SHARED_PAGE_ADDRESS = 0x1FF81000;

[[nodiscard]] std::uint32_t application_memory_size(fs::SystemMode mode);
// 0x30000000 from kernel version 0x22C on, 0x14000000 before.
[[nodiscard]] std::uint32_t linear_heap_base(std::uint16_t kernel_version);
[[nodiscard]] memory::MemoryRegion memory_region_of(fs::MemoryRegion region);

// The whole page is written: zeroes, then the fields.
void write_configuration_page(base::MutableBytes page, std::uint32_t application_size,
                              const memory::PhysicalMemory& physical);

struct SharedPageValues {
  std::uint8_t new_3ds_reported = 0;
  float slider_3d = 0.0f;  // clamped to 0..1
  std::uint64_t clock_base_ms = 0;
};
void write_shared_page(base::MutableBytes page, const SharedPageValues& values);

// Both pages into the first two pages of AXI WRAM, then the four fixed mappings.
void lay_out_fixed_memory(memory::GuestMemory& memory, std::uint32_t application_size,
                          const SharedPageValues& shared);

// The three code segments from the top of the region, then the BSS after .data (with code a
// mod put past .data). Sizes from the extended header are taken in 64 bits.
[[nodiscard]] base::Status<LoadError> load_code(memory::GuestMemory& memory,
                                                memory::MemoryRegion region,
                                                const fs::ExHeader& exheader, base::Bytes code);

// The main stack below MAIN_STACK_TOP: at least MIN_MAIN_STACK, in whole pages.
[[nodiscard]] base::Status<LoadError> map_main_stack(memory::GuestMemory& memory,
                                                     memory::MemoryRegion region,
                                                     std::uint32_t stack_size);

}  // namespace velmor::core::loader
