// Cutting the code by the extended header's page counts, and the roots in their order.
#include "velmor-aot/src/discover/code_segments.hpp"

#include "velmor-base/src/bytes.hpp"
#include "velmor-fs/src/exheader.hpp"

namespace velmor::aot::discover {

namespace {

// Splits one flat code image into segments and gathers the addresses from which function discovery
// starts. Page counts decide where a segment begins in the image, while its byte size decides how
// much is copied. The resulting segments are then handed over by value, scanned for words that
// point into the text, and moved into the input, except for the data segment, which is only
// scanned.
constexpr std::uint64_t PAGE = 4096;

// Offsets in 64 bits: page counts from the header may reach past any code.
CodeSegment cut(std::span<const std::uint8_t> code, std::uint64_t offset,
                const fs::CodeSegmentInfo& info) {
  CodeSegment segment;
  segment.base = info.address;
  if (info.size == 0 || code.size() < offset + info.size) return segment;
  const auto first = code.begin() + static_cast<std::ptrdiff_t>(offset);
  segment.bytes.assign(first, first + info.size);
  return segment;
}

void add_pointers(const CodeSegment& from, const CodeSegment& text,
                  std::vector<DiscoveryRoot>& roots) {
  // Adding 4 on the left keeps a segment shorter than one word from wrapping below zero. With 23
  // bytes the last word read is at 16, and the 3 bytes after it are skipped.
  for (std::size_t i = 0; i + 4 <= from.bytes.size(); i += 4) {
    const auto word = base::load_le<std::uint32_t>(from.bytes.data() + i);
    // Bit 0 is cleared only for the range test; the root keeps it, because it selects Thumb.
    if (text.contains(word & ~1u)) roots.push_back({word, FunctionOrigin::DataPointer});
  }
}

}  // namespace

CodeSegments copy_code_segments(const fs::ExHeader& exheader, std::span<const std::uint8_t> code) {
  // Widening comes before the multiplication: 0x00100000 pages give 0x100000000, which 32 bits
  // would turn into offset 0.
  const std::uint64_t rodata_offset = std::uint64_t{exheader.text.pages} * PAGE;
  const std::uint64_t data_offset =
      (std::uint64_t{exheader.text.pages} + exheader.rodata.pages) * PAGE;
  return CodeSegments{cut(code, 0, exheader.text), cut(code, rodata_offset, exheader.rodata),
                      cut(code, data_offset, exheader.data)};
}

DiscoveryInput collect_discovery_roots(CodeSegments segments,
                                       std::span<const std::uint32_t> overrides,
                                       std::span<const std::uint32_t> hints) {
  DiscoveryInput input;
  input.roots.push_back({segments.text.base, FunctionOrigin::Entry});
  for (const std::uint32_t address : overrides) {
    input.roots.push_back({address, FunctionOrigin::Override});
  }
  for (const std::uint32_t address : hints) input.roots.push_back({address, FunctionOrigin::Hint});
  add_pointers(segments.rodata, segments.text, input.roots);
  add_pointers(segments.data, segments.text, input.roots);
  // The moves come last because both scans above still read the text's base and size.
  input.text = std::move(segments.text);
  input.rodata = std::move(segments.rodata);
  return input;
}

}  // namespace velmor::aot::discover
