// The title's code cut into its text, read-only and data segments, and the roots function
// discovery starts from: the entry, the overrides, the hints and every word of the read-only and
// data segments that points into the text.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velmor::fs {
struct ExHeader;
}

namespace velmor::aot::discover {

struct CodeSegment {
  std::vector<std::uint8_t> bytes;
  std::uint32_t base = 0;

  // Whether the `length` bytes from `address` lie wholly in the segment.
  [[nodiscard]] bool contains(std::uint32_t address, std::uint32_t length = 1) const {
    const std::uint64_t offset = std::uint64_t{address} - base;
    return address >= base && offset + length <= bytes.size();
  }
};

struct CodeSegments {
  CodeSegment text;
  CodeSegment rodata = {};
  CodeSegment data;
};

// Why a function start is known.
enum class FunctionOrigin : std::uint8_t {
  Entry = 0,
  Call = 1,
  DataPointer = 2,
  GapScan = 3,
  Override = 4,
  Hint = 5,
};

struct DiscoveryRoot {
  std::uint32_t address = 0;  // bit 0: Thumb
  FunctionOrigin origin = FunctionOrigin::Entry;
  friend bool operator==(const DiscoveryRoot&, const DiscoveryRoot&) = default;
};

struct DiscoveryInput {
  CodeSegment text;
  std::vector<DiscoveryRoot> roots;
  // Read, never decoded: where the text's jump tables may lie.
  CodeSegment rodata = {};
};

// Each segment keeps its base, also when it is empty: a segment whose bytes the code does not
// hold whole, or of size 0, is empty.
[[nodiscard]] CodeSegments copy_code_segments(const fs::ExHeader& exheader,
                                              std::span<const std::uint8_t> code);

// The text base (ARM), the overrides, the hints (bit 0: Thumb), then every aligned word of the
// read-only and then the data segment whose value with bit 0 cleared lies in the text; the
// input keeps the text and the read-only segment.
[[nodiscard]] DiscoveryInput collect_discovery_roots(CodeSegments segments,
                                                     std::span<const std::uint32_t> overrides,
                                                     std::span<const std::uint32_t> hints);

}  // namespace velmor::aot::discover
