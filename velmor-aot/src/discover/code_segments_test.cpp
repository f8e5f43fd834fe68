// The segments cut by page counts (short code, empty sizes, counts past 32 bits) and the roots in
// their order, data words filtered by the text.
#include "velmor-aot/src/discover/code_segments.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-fs/src/exheader.hpp"

namespace velmor::aot::discover {
namespace {

// Bytes that tell their offset apart.
std::vector<std::uint8_t> numbered_code(std::size_t length) {
  std::vector<std::uint8_t> code(length);
  for (std::size_t i = 0; i < length; ++i) code[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
  return code;
}

struct Slice {
  std::size_t offset;
  std::size_t size;
};

struct SegmentCase {
  const char* name;
  fs::CodeSegmentInfo text, rodata, data;
  std::size_t length;
  std::optional<Slice> text_slice, rodata_slice, data_slice;  // none: empty
};

TEST(CodeSegments, CutByPageCounts) {
  constexpr std::uint32_t T = 0x00100000;
  constexpr std::uint32_t R = 0x00200000;
  constexpr std::uint32_t D = 0x00300000;
  const SegmentCase cases[] = {
      {"laid out by pages",
       {T, 2, 0x1800},
       {R, 1, 0x10},
       {D, 1, 0x20},
       0x3020,
       Slice{0, 0x1800},
       Slice{0x2000, 0x10},
       Slice{0x3000, 0x20}},
      {"code shorter than the text",
       {T, 2, 0x1800},
       {R, 1, 0x10},
       {D, 1, 0x20},
       0x17FF,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"a data segment one byte short",
       {T, 2, 0x1800},
       {R, 1, 0x10},
       {D, 1, 0x20},
       0x301F,
       Slice{0, 0x1800},
       Slice{0x2000, 0x10},
       std::nullopt},
      {"sizes of 0",
       {T, 1, 0},
       {R, 1, 4},
       {D, 1, 0},
       0x3000,
       std::nullopt,
       Slice{0x1000, 4},
       std::nullopt},
      // In 32 bits both offsets would wrap to 0 and cut the first bytes.
      {"page counts past 32 bits",
       {T, 0x00100000, 0x10},
       {R, 0xFFF00000, 4},
       {D, 1, 4},
       0x1000,
       Slice{0, 0x10},
       std::nullopt,
       std::nullopt},
  };
  for (const SegmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::ExHeader exheader;
    exheader.text = c.text;
    exheader.rodata = c.rodata;
    exheader.data = c.data;
    const std::vector<std::uint8_t> code = numbered_code(c.length);
    const CodeSegments segments = copy_code_segments(exheader, code);
    const auto check = [&](const CodeSegment& got, std::uint32_t base,
                           const std::optional<Slice>& slice) {
      EXPECT_EQ(got.base, base);
      std::vector<std::uint8_t> want;
      if (slice) {
        want.assign(code.begin() + static_cast<std::ptrdiff_t>(slice->offset),
                    code.begin() + static_cast<std::ptrdiff_t>(slice->offset + slice->size));
      }
      EXPECT_EQ(got.bytes, want);
    };
    check(segments.text, T, c.text_slice);
    check(segments.rodata, R, c.rodata_slice);
    check(segments.data, D, c.data_slice);
  }
}

CodeSegment words_segment(std::uint32_t base, std::initializer_list<std::uint32_t> words,
                          std::size_t tail = 0) {
  CodeSegment segment;
  segment.base = base;
  segment.bytes.resize(4 * words.size() + tail, 0x00);
  std::size_t at = 0;
  for (const std::uint32_t word : words) {
    base::store_le(segment.bytes.data() + at, word);
    at += 4;
  }
  return segment;
}

TEST(CodeSegments, RootsComeInOrderAndDataWordsMustPointIntoTheText) {
  CodeSegments segments;
  segments.text.base = 0x00100000;
  segments.text.bytes.assign(0xFF, 0xAA);
  // 0x00100100 lies past the text's end and 0x000FFFFF before it; the odd 0x001000FF is Thumb
  // code at 0x001000FE, the text's last whole halfword. A trailing partial word is ignored.
  segments.rodata =
      words_segment(0x00200000, {0x00100001, 0x00100100, 0x001000FF, 0x000FFFFF, 0x00100002}, 3);
  segments.data = words_segment(0x00300000, {0x00100080, 0xFFFFFFFF});
  const std::uint32_t overrides[] = {0x00100040, 0x00100021};
  const std::uint32_t hints[] = {0x00100031};
  const DiscoveryInput input = collect_discovery_roots(std::move(segments), overrides, hints);

  using enum FunctionOrigin;
  EXPECT_EQ(input.roots, (std::vector<DiscoveryRoot>{{0x00100000, Entry},
                                                     {0x00100040, Override},
                                                     {0x00100021, Override},
                                                     {0x00100031, Hint},
                                                     {0x00100001, DataPointer},
                                                     {0x001000FF, DataPointer},
                                                     {0x00100002, DataPointer},
                                                     {0x00100080, DataPointer}}));
  EXPECT_EQ(input.text.base, 0x00100000u);
  EXPECT_EQ(input.text.bytes.size(), 0xFFu);
  // The read-only segment stays for the jump tables it may hold; the data segment goes.
  EXPECT_EQ(input.rodata.base, 0x00200000u);
  EXPECT_EQ(input.rodata.bytes.size(), 23u);

  // An empty text: nothing points into it, the entry root is still there.
  CodeSegments empty;
  empty.text.base = 0x00100000;
  empty.rodata = words_segment(0x00200000, {0x00100000});
  const DiscoveryInput none = collect_discovery_roots(std::move(empty), {}, {});
  EXPECT_EQ(none.roots, (std::vector<DiscoveryRoot>{{0x00100000, Entry}}));
}

}  // namespace
}  // namespace velmor::aot::discover
