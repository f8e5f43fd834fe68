// Layout of modules from the writer: magic, rebasing, segment placement, internal relocations.
#include "velmor-core/src/cro/cro_layout.hpp"

#include "velmor-core/testing/cro/cro_test_fixture.hpp"

namespace velmor::core::cro {
namespace {

using velmor::testing::cro_image;
using velmor::testing::cro_tag;
using velmor::testing::CroImage;
using velmor::testing::CroSegmentSpec;
using velmor::testing::CroSpec;

// Rebasing adds this to a stored offset, so the 0x138 at header 0x84 must read 0x00120138 after
// the layout. Cases within one test reuse the address, because place writes a fresh image with
// relative offsets over the one already rebased.
constexpr std::uint32_t BASE = 0x00120000;

// The words are zero, so a word that still reads 0 after a layout was not patched. The default of
// 8 words gives 0x20 bytes, which makes 0x20 the first offset outside the segment.
CroSegmentSpec code(std::uint32_t words = 8) {
  return {.kind = 0, .bytes = velmor::testing::CroBytes(4 * words, 0)};
}

using CroLayout = CroMemory;

// Either magic is accepted without is_static, so the magic does not decide how the segments are
// treated. The rejected image is compared byte for byte, because a caller may count on its buffer
// being unchanged after NotACro.
TEST_F(CroLayout, AcceptsEitherMagicAndRejectsOthersBeforeAnyWrite) {
  for (const char* magic : {"CRO0", "CRS0"}) {
    CroSpec spec{.magic = magic, .segments = {code()}};
    const CroImage image = cro_image(spec);
    const std::uint32_t size = place(BASE, image);
    ASSERT_TRUE(cro_layout(memory, {.base = BASE, .size = size})) << magic;
    // A plain true result would not show that the header was rebased, so one field that must move
    // is read back for each magic.
    EXPECT_EQ(word(BASE + 0xB0), BASE + image.segment_offsets[0]);
  }
  const CroImage bad = cro_image({.magic = "CRO1", .segments = {code()}});
  const std::uint32_t size = place(BASE, bad);
  EXPECT_EQ(cro_layout(memory, {.base = BASE, .size = size}), std::unexpected(CroError::NotACro));
  velmor::testing::CroBytes after(bad.bytes.size());
  memory.read_bytes(BASE, after);
  EXPECT_EQ(after, bad.bytes);
}

// Zero in an offset field means there is no table. Adding the base to it would turn "absent" into
// a pointer to the module's own header, so such fields have to stay zero.
TEST_F(CroLayout, RebasesHeaderAndTablesButNotZeroFields) {
  const CroImage image = cro_image({.segments = {code()},
                                    .named_exports = {{"f", cro_tag(0, 4)}},
                                    .named_imports = {{"g", {{{cro_tag(0, 8)}}}}}});
  const std::uint32_t size = place(BASE, image);
  ASSERT_TRUE(cro_layout(memory, {.base = BASE, .size = size}));
  EXPECT_EQ(word(BASE + 0x84), BASE + 0x138);
  EXPECT_EQ(word(BASE + 0xB8), 0u);   // no data segment
  EXPECT_EQ(word(BASE + 0x128), 0u);  // no internal relocations
  // The header field already holds an absolute address here, so it can be read through directly.
  // The first word of an entry is its name pointer, which has to be rebased as well before
  // read_cstring can follow it.
  const std::uint32_t exports = word(BASE + 0xD0);
  EXPECT_EQ(memory.read_cstring(word(exports), 16), "f");
  const std::uint32_t imports = word(BASE + 0x100);
  EXPECT_EQ(memory.read_cstring(word(imports), 16), "g");
  // A named import entry is two words, the name and its batch, and both are rebased. A table walk
  // that moved only the name would pass the check above and fail here.
  EXPECT_EQ(word(imports + 4), BASE + image.batches[0]);
}

// The bound on a segment's start is inclusive: an empty segment at offset size is accepted and one
// at size + 1 is BadSegment. The failure is not rolled back, so the header keeps its rebased
// fields and the image no longer matches what was placed.
TEST_F(CroLayout, SegmentMayStartAtTheModuleEndButNotPastIt) {
  for (const std::uint32_t extra : {0u, 1u}) {
    CroSpec spec{.segments = {code(), {.kind = 1, .size = 0}}};
    // The first build only measures the image. The empty segment adds no bytes, so the second
    // build with an explicit offset has the same size and the offset lands exactly on the end or
    // one past it.
    std::uint32_t size = static_cast<std::uint32_t>(cro_image(spec).bytes.size());
    spec.segments[1].offset = size + extra;
    const std::uint32_t placed = place(BASE, cro_image(spec));
    const auto result = cro_layout(memory, {.base = BASE, .size = placed});
    if (extra == 0) {
      EXPECT_TRUE(result);
      EXPECT_EQ(cro_read_segment(memory, BASE, 1)->offset, BASE + size);
    } else {
      EXPECT_EQ(result, std::unexpected(CroError::BadSegment));
      EXPECT_EQ(word(BASE + 0xB0), BASE + cro_image(spec).segment_offsets[0]);  // header rebased
    }
  }
}

// A non-empty Data or Bss segment takes the address of its buffer, while an empty one is just
// rebased like code. Each Bss segment is checked against the buffer alone and starts at its
// beginning: 0x40 and 0x20 both fit in 0x40 bytes and share BSS_BUFFER, although their sum would
// not fit.
TEST_F(CroLayout, PlacesDataAndBssInTheirBuffersAndEmptyOnesInTheImage) {
  const CroImage image = cro_image({.segments = {
                                        code(),
                                        {.kind = 2, .bytes = velmor::testing::CroBytes(16, 0)},
                                        {.kind = 3, .size = 0x40},
                                        {.kind = 2, .size = 0},
                                        {.kind = 3, .size = 0, .offset = 0x200},
                                        {.kind = 7, .size = 0x20},
                                    }});
  const std::uint32_t size = place(BASE, image);
  ASSERT_TRUE(cro_layout(memory, {.base = BASE,
                                  .size = size,
                                  .data_address = DATA_BUFFER,
                                  .data_size = 16,
                                  .bss_address = BSS_BUFFER,
                                  .bss_size = 0x40}));
  EXPECT_EQ(cro_read_segment(memory, BASE, 1), (CroSegment{DATA_BUFFER, 16, CroSegmentKind::Data}));
  EXPECT_EQ(cro_read_segment(memory, BASE, 2), (CroSegment{BSS_BUFFER, 0x40, CroSegmentKind::Bss}));
  EXPECT_EQ(cro_read_segment(memory, BASE, 3)->offset, BASE + image.segment_offsets[3]);
  EXPECT_EQ(cro_read_segment(memory, BASE, 4)->offset, BASE + 0x200);
  // Kind 7 reads (and is written back) as Bss.
  EXPECT_EQ(cro_read_segment(memory, BASE, 5), (CroSegment{BSS_BUFFER, 0x20, CroSegmentKind::Bss}));
  // Empty segments keep their slot in the result. Tags and relocations name segments by index, so
  // dropping one would shift the segments after it.
  EXPECT_EQ(cro_segment_bases(memory, BASE, size).size(), 6u);
}

// A segment exactly as large as its buffer passes in the placement test, with 16 of 16 bytes and
// 0x40 of 0x40. Here 0x20 against 0x10 and 0x41 against 0x40 must fail, each logging its own
// message once.
TEST_F(CroLayout, SegmentsLargerThanTheirBuffersFail) {
  struct Case {
    CroSegmentSpec segment;
    const char* message;
  };
  const Case cases[] = {
      {{.kind = 2, .bytes = velmor::testing::CroBytes(32, 0)},
       "data segment is 0x20 bytes but only 0x10"},
      {{.kind = 3, .size = 0x41}, "BSS is 0x41 bytes but only 0x40"},
  };
  for (const Case& c : cases) {
    mark_log();
    const std::uint32_t size = place(BASE, cro_image({.segments = {code(), c.segment}}));
    EXPECT_EQ(cro_layout(memory, {.base = BASE,
                                  .size = size,
                                  .data_address = DATA_BUFFER,
                                  .data_size = 16,
                                  .bss_address = BSS_BUFFER,
                                  .bss_size = 0x40}),
              std::unexpected(CroError::BadSegment));
    EXPECT_EQ(logged(c.message), 1) << c.message;
  }
}

// The writer is given static_base, so the entries hold absolute addresses before the layout.
// Adding the base again would give 0x00240000 plus the offset. The request also names no Bss
// buffer, and a 0x40-byte Bss would be BadSegment in a module that is not static.
TEST_F(CroLayout, StaticModuleKeepsItsSegmentEntries) {
  const CroImage image = cro_image(
      {.segments = {code(), {.kind = 3, .size = 0x40, .offset = 0x5000}}, .static_base = BASE});
  const std::uint32_t size = place(BASE, image);
  ASSERT_TRUE(cro_layout(memory, {.base = BASE, .size = size, .is_static = true}));
  EXPECT_EQ(cro_read_segment(memory, BASE, 0)->offset, BASE + image.segment_offsets[0]);
  EXPECT_EQ(cro_read_segment(memory, BASE, 1)->offset, BASE + 0x5000);
}

// A relocation that can't be applied is skipped and the layout still succeeds. This covers
// unsupported types, a target at 0x20 in a 0x20-byte segment and a symbol in segment 9 of a module
// with two.
TEST_F(CroLayout, InternalRelocationsPatchOnlyAddressKinds) {
  // Words 0-4 of the code are targets; the symbol is the code segment's start.
  const CroImage image = cro_image({
      .segments = {code(), {.kind = 2, .bytes = velmor::testing::CroBytes(16, 0xEE)}},
      .internal_relocations =
          {
              {.target_tag = cro_tag(0, 0), .type = 2, .symbol_segment = 0, .addend = 0x10},
              {.target_tag = cro_tag(0, 4), .type = 10, .symbol_segment = 0, .addend = 0x20},
              {.target_tag = cro_tag(0, 8), .type = 3, .symbol_segment = 0, .addend = 0x30},
              {.target_tag = cro_tag(0, 12), .type = 28, .symbol_segment = 0},
              {.target_tag = cro_tag(0, 16), .type = 5, .symbol_segment = 0},
              {.target_tag = cro_tag(0, 0x20), .type = 2, .symbol_segment = 0},  // past the segment
              {.target_tag = cro_tag(0, 20), .type = 2, .symbol_segment = 9},    // no such segment
              {.target_tag = cro_tag(1, 4), .type = 3, .symbol_segment = 0, .addend = 8},
          },
  });
  const std::uint32_t size = place(BASE, image);
  const std::uint32_t code_at = BASE + image.segment_offsets[0];
  // Computed from the image, because after the layout the segment entry holds DATA_BUFFER and no
  // longer tells where the bytes were stored.
  const std::uint32_t data_old = BASE + image.segment_offsets[1];
  mark_log();
  ASSERT_TRUE(cro_layout(
      memory, {.base = BASE, .size = size, .data_address = DATA_BUFFER, .data_size = 16}));
  EXPECT_EQ(word(code_at), code_at + 0x10);
  EXPECT_EQ(word(code_at + 4), code_at + 0x20);
  // Type 3 stores a distance from the patched word, while types 2 and 10 store the address itself.
  // With addend 0x30 and the target at offset 8 the word becomes 0x28, whatever the base is.
  EXPECT_EQ(word(code_at + 8), code_at + 0x30 - (code_at + 8));
  EXPECT_EQ(word(code_at + 12), 0u);
  EXPECT_EQ(word(code_at + 16), 0u);
  EXPECT_EQ(word(code_at + 20), 0u);
  EXPECT_EQ(logged("CRO relocation type Unknown(28) is not implemented"), 1);
  EXPECT_EQ(logged("CRO relocation type ArmBranch is not implemented"), 1);
  // The Data target is written at its old place, valued against its new one.
  EXPECT_EQ(word(data_old + 4), code_at + 8 - (DATA_BUFFER + 4));
  // The image's data bytes are 0xEE, so a zero here shows that the layout copies nothing into the
  // buffer. Patched initial data stays in the image.
  EXPECT_EQ(word(DATA_BUFFER + 4), 0u);
}

// Within one module the last export of a name wins, so "f" is at 12 and not at 4. An empty name is
// a valid key. A named export outside its segment, such as "lost" at 0x100, is left out, but an
// indexed one with a bad segment stays as 0 so that later indices keep their meaning.
TEST_F(CroLayout, CollectsExportsByName) {
  const CroImage image = cro_image({.segments = {code()},
                                    .named_exports = {{"f", cro_tag(0, 4)},
                                                      {"", cro_tag(0, 8)},
                                                      {"lost", cro_tag(0, 0x100)},
                                                      {"f", cro_tag(0, 12)}},
                                    .indexed_exports = {cro_tag(0, 0), cro_tag(3, 0)}});
  const std::uint32_t size = place(BASE, image);
  // The layout has to come first: collecting follows table, name and segment addresses that are
  // only offsets until then.
  ASSERT_TRUE(cro_layout(memory, {.base = BASE, .size = size}));
  const std::uint32_t code_at = BASE + image.segment_offsets[0];
  const CroExports exports = cro_collect_exports(memory, BASE, size);
  EXPECT_EQ(exports.named_exports,
            (std::map<std::string, std::uint32_t>{{"", code_at + 8}, {"f", code_at + 12}}));
  EXPECT_EQ(exports.indexed_exports, (std::vector<std::uint32_t>{code_at, 0}));
}

// Counts come from guest memory and can't be used as loop bounds unchecked. The limits follow from
// the entry sizes, 4 bytes for an indexed export and 12 for a segment. Multiplying either false
// count by its entry size would also wrap in 32 bits.
TEST_F(CroLayout, TablesAreReadOnlyWithinTheModule) {
  const CroImage image = cro_image({.segments = {code()}, .indexed_exports = {cro_tag(0, 0)}});
  const std::uint32_t size = place(BASE, image);
  memory.write_u32(BASE + 0xDC, 0xFFFFFFFF);  // a count far past the module
  ASSERT_TRUE(cro_layout(memory, {.base = BASE, .size = size}));
  // Changed only after the layout, so that the real segment table is placed and just the two reads
  // below meet the false count.
  memory.write_u32(BASE + 0xCC, 0x7FFFFFFF);
  EXPECT_LE(cro_collect_exports(memory, BASE, size).indexed_exports.size(), size / 4);
  EXPECT_LE(cro_segment_bases(memory, BASE, size).size(), size / 12);
}

}  // namespace
}  // namespace velmor::core::cro
