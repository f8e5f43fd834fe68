// The memory part of a save state and its compact encoding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-memory/mapping.hpp"
#include "velmor-memory/physical.hpp"

namespace velmor::memory {

// One guest page with a backing entry: the physical addresses behind its read and write
// entries, NO_PHYSICAL_ADDRESS for a null entry.
struct PageRecord {
  std::uint32_t page = 0;
  std::uint32_t read = NO_PHYSICAL_ADDRESS;
  std::uint32_t write = NO_PHYSICAL_ADDRESS;
  friend bool operator==(const PageRecord&, const PageRecord&) = default;
};

// The physical memories' contents are not part of it: the save-state writer stores them after
// it (FCRAM, VRAM, DSP RAM, AXI WRAM) and puts them back itself.
struct MemorySnapshot {
  std::vector<MemoryMapping> mappings;  // ascending base
  std::vector<PageRecord> pages;        // ascending page
  std::vector<std::uint8_t> ownership;  // one byte per FCRAM page
  std::array<RegionSpan, 3> regions{};  // APPLICATION, SYSTEM, BASE
  friend bool operator==(const MemorySnapshot&, const MemorySnapshot&) = default;
};

// Room the readers reserve before a list's elements arrive (about 1 MiB each).
inline constexpr std::size_t MAPPING_RESERVATION = 52428;
inline constexpr std::size_t PAGE_RECORD_RESERVATION = 87381;

// Lists as a count and their elements, u32 fields as varints, a mapping's kind as one byte
// after its four numbers, the ownership bytes raw after their count. Never fails.
void write_memory_snapshot(base::WireWriter& w, const MemorySnapshot& snapshot);
// The whole snapshot or the first error; values are not judged here (check_snapshot does).
[[nodiscard]] base::Result<MemorySnapshot, base::WireError> read_memory_snapshot(
    base::WireReader& r);

}  // namespace velmor::memory
