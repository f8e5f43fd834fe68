// The memory part of a save state and its compact encoding.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "velmor-base/src/leb128.hpp"
#include "velmor-base/src/result.hpp"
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

// Lists as a count and their elements, u32 fields as LEB128 numbers, a mapping's kind as one
// byte after its four numbers, the ownership bytes raw after their count.
void encode_snapshot(const MemorySnapshot& snapshot, base::Leb128Writer& out);
// Counts are checked against the bytes left before anything is allocated.
[[nodiscard]] base::Result<MemorySnapshot, std::string> decode_snapshot(base::Leb128Reader& in);

}  // namespace velmor::memory
