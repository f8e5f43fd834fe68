// Module files from the fixture writer read back, and damaged ones refused or read leniently.
#include "castforge/src/cro/cro_file.hpp"

#include <gtest/gtest.h>

#include "testing/fixtures/byte_writer.hpp"
#include "testing/fixtures/cro_writer.hpp"

namespace castforge::cro {
namespace {

namespace t = velmor::testing;
using t::cro_tag;

// Builds module files with the fixture writer, parses them and compares what comes out field by
// field. full_spec describes one module with segments, exports, imports and relocations; later
// tests take its written bytes, overwrite words at fixed offsets through a ByteWriter, and check
// whether parse_cro still returns a value. Those offsets (0xC0, 0xC8, 0xF0 and so on) are places
// in the written file, so they hold only while the writer keeps its layout. The string reader and
// the tag resolvers are also tested directly, on input made by hand.
t::CroSpec full_spec() {
  t::CroSpec spec;
  spec.name = "battle";
  // The last segment has a size but no bytes to store, so the read-back test expects it at offset
  // 0 with size 0x80.
  spec.segments = {{.kind = 0, .bytes = t::CroBytes(0x40, 0xE1)},
                   {.kind = 1, .bytes = t::CroBytes(0x10, 2)},
                   {.kind = 2, .bytes = t::CroBytes(0x20, 3)},
                   {.kind = 3, .size = 0x80}};
  spec.named_exports = {{"start", cro_tag(0, 0x10)}, {"table", cro_tag(1, 4)}};
  spec.indexed_exports = {cro_tag(0, 0x21), cro_tag(2, 8)};
  // One import of "static" carries a patch batch of one entry, and the two of "ui" carry none.
  // Read back, that makes three anonymous imports but a single import patch.
  spec.import_modules = {
      {.name = "static", .anonymous = {{cro_tag(0, 0x100), {{{cro_tag(0, 8), 2, 0}}}}}},
      {.name = "ui", .anonymous = {{cro_tag(0, 0x10)}, {cro_tag(1, 0x20)}}},
  };
  spec.internal_relocations = {{cro_tag(0, 0x3C), 2, 0, 0x20}, {cro_tag(2, 4), 38, 1, 8}};
  return spec;
}

TEST(CroFile, AWrittenModuleReadsBack) {
  const t::CroImage image = t::cro_image(full_spec());
  const auto info = parse_cro(image.bytes);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "battle");
  const std::vector<CroSegment> segments = {{image.segment_offsets[0], 0x40, 0},
                                            {image.segment_offsets[1], 0x10, 1},
                                            {image.segment_offsets[2], 0x20, 2},
                                            {0, 0x80, 3}};
  EXPECT_EQ(info->segments, segments);
  const std::vector<CroNamedExport> named = {{"start", cro_tag(0, 0x10)}, {"table", cro_tag(1, 4)}};
  EXPECT_EQ(info->named_exports, named);
  EXPECT_EQ(info->indexed_exports, (std::vector<std::uint32_t>{cro_tag(0, 0x21), cro_tag(2, 8)}));
  // The fields stand in another order than in the spec: {tag, 38, 1, 8} there is type, target
  // segment, addend, and reads back here as {tag, 1, 8, 38}.
  const std::vector<CroPatch> relocations = {{cro_tag(0, 0x3C), 0, 0x20, 2},
                                             {cro_tag(2, 4), 1, 8, 38}};
  EXPECT_EQ(info->relocations, relocations);
  // The writer marks the last entry of an import's batch in the byte read as the target.
  const std::vector<CroPatch> import_patches = {{cro_tag(0, 8), 1, 0, 2}};
  EXPECT_EQ(info->import_patches, import_patches);
  const std::vector<CroAnonymousImport> anonymous = {
      {"static", cro_tag(0, 0x100)}, {"ui", cro_tag(0, 0x10)}, {"ui", cro_tag(1, 0x20)}};
  EXPECT_EQ(info->anonymous_imports, anonymous);
}

TEST(CroFile, DamagedFilesAreRefusedOrReadLeniently) {
  const t::CroBytes good = t::cro_image(full_spec()).bytes;
  // Each call starts again from the undamaged bytes, so a case holds one change and the cases do
  // not build on each other.
  const auto with = [&](auto change) {
    t::ByteWriter w(0);
    w.append(good);
    change(w);
    return w.take();
  };
  struct Case {
    std::string name;
    t::CroBytes bytes;
    bool parses;
  };
  // The magic takes the four bytes at 0x80. A file of 0x84 bytes holds it with nothing after it,
  // one of 0x83 bytes lacks its last byte, and both must be refused.
  const std::vector<Case> cases = {
      {"magic only", t::CroBytes(good.begin(), good.begin() + 0x84), false},
      {"cut inside the magic", t::CroBytes(good.begin(), good.begin() + 0x83), false},
      {"other magic", with([](t::ByteWriter& w) { w.text(0x80, "CRS0"); }), false},
      {"segment table past the end",
       with([&](t::ByteWriter& w) { w.u32(0xC8, static_cast<std::uint32_t>(good.size()) - 8); }),
       false},
      {"count past the end", with([](t::ByteWriter& w) { w.u32(0xD4, 0x10000000); }), false},
      {"count 0 at any offset", with([](t::ByteWriter& w) {
         // With a count of 0 there are no entries to read, so an offset far past the end does no
         // harm and the file must still parse.
         w.u32(0xD8, 0xFFFFFFF0);
         w.u32(0xDC, 0);
       }),
       true},
      {"table offset wrapping 32 bits", with([](t::ByteWriter& w) { w.u32(0x128, 0xFFFFFFFC); }),
       false},
      {"anonymous import past the end", with([&](t::ByteWriter& w) {
         // The second import module's entry: anonymous offset at +12, count at +16.
         const std::uint32_t modules = velmor::base::load_le<std::uint32_t>(good.data() + 0xF0);
         // An entry takes 20 bytes, so + 20 reaches the second module. At eight bytes an import,
         // 0x40000000 of them make 0x200000000 bytes, which is 0 when cut to 32 bits: a size check
         // that wrapped would let this file through.
         w.u32(modules + 20 + 16, 0x40000000);
       }),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_cro(c.bytes).has_value(), c.parses);
  }

  // Strings end at the first NUL or the file's end; bad UTF-8 is replaced; past the end, empty.
  t::CroBytes text(0x10, 'a');
  text[4] = 0;
  text[6] = 0xFF;
  EXPECT_EQ(read_cro_string(text, 0), "aaaa");
  // From offset 5 come one "a", the byte 0xFF turned into the three bytes of U+FFFD, and the nine
  // letters at 7 to 0xF, where the file ends. The literal is split because "a" is a hex digit and
  // would otherwise be read as part of the \xBD escape.
  EXPECT_EQ(read_cro_string(text, 5),
            "a\xEF\xBF\xBD"
            "aaaaaaaaa");
  EXPECT_EQ(read_cro_string(text, 0x10), "");
  EXPECT_EQ(read_cro_string(text, 0xFFFFFFFF), "");

  // A module name with no NUL before the end of the file.
  const t::CroBytes unterminated = with([&](t::ByteWriter& w) {
    // Points the module name at the last three bytes of the file, which the next line fills, so
    // only the end of the file can stop the read.
    w.u32(0xC0, static_cast<std::uint32_t>(good.size()) - 3);
    w.text(good.size() - 3, "xyz");
  });
  const auto info = parse_cro(unterminated);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "xyz");
}

// Tables whose entries overlap so that a small file would copy a great deal: a file claiming
// more anonymous imports than it holds, or names that add up past the bound, is no module.
TEST(CroFile, OverlappingTablesThatWouldCopyTooMuchAreRefused) {
  const t::CroBytes good = t::cro_image(full_spec()).bytes;
  // An anonymous import takes eight bytes, so this is the largest number the file can hold if none
  // of them overlap.
  const auto entries = static_cast<std::uint32_t>(good.size() / 8);
  const auto with_imports = [&](std::uint32_t second_count) {
    t::ByteWriter w(0);
    w.append(good);
    const std::uint32_t modules = velmor::base::load_le<std::uint32_t>(good.data() + 0xF0);
    // Both modules get a table at file offset 0, so the two overlap although each lies inside the
    // file. With second_count 0 the sum equals `entries` and the file parses; with 1 it is one
    // more than the file can hold, and it must be refused.
    for (std::uint32_t m = 0; m < 2; ++m) {
      w.u32(modules + 20 * m + 12, 0);
      w.u32(modules + 20 * m + 16, m == 0 ? entries : second_count);
    }
    return w.take();
  };
  const auto whole = parse_cro(with_imports(0));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->anonymous_imports.size(), entries);
  EXPECT_FALSE(parse_cro(with_imports(1)));

  // A hundred exports first named apart, then all pointed at one name of 4,000 bytes.
  t::CroSpec spec;
  spec.segments = {{.kind = 0, .bytes = t::CroBytes(0x10, 0)}};
  for (int i = 0; i < 100; ++i) spec.named_exports.push_back({"e" + std::to_string(i), 0});
  spec.named_exports.push_back({std::string(4000, 'x'), 0});
  const t::CroBytes apart = t::cro_image(spec).bytes;
  const auto named = parse_cro(apart);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->named_exports.back().name.size(), 4000u);
  const std::uint32_t table = velmor::base::load_le<std::uint32_t>(apart.data() + 0xD0);
  // A named export takes eight bytes, so + 800 skips the hundred short ones and reads the name
  // offset of the last. The check on back() above confirms that the long name is the last entry.
  const std::uint32_t long_name = velmor::base::load_le<std::uint32_t>(apart.data() + table + 800);
  t::ByteWriter w(0);
  w.append(apart);
  // Now 101 exports name the same 4,000 bytes, 404,000 bytes once copied, though the file stores
  // that name once and every offset is in range.
  for (std::uint32_t i = 0; i < 100; ++i) w.u32(table + 8 * i, long_name);
  EXPECT_FALSE(parse_cro(w.take()));
}

TEST(CroFile, TagsResolveInsideTheirSegment) {
  // A tag picks a segment by its place in this list, not by its type. The one at index 1 has type
  // 2, so resolve_tag finds it and resolve_code_tag does not; the last starts near the top of the
  // 32-bit range to make the sum wrap.
  const std::vector<CroSegment> segments = {
      {0x200, 0x40, 0}, {0x300, 0x10, 2}, {0xFFFFFFF0, 0x20, 0}};
  struct Case {
    std::uint32_t tag;
    std::optional<std::uint32_t> any;
    std::optional<std::uint32_t> code;
  };
  // The size is an exclusive bound: in a segment of 0x40 bytes at 0x200, offset 0x3F gives 0x23F
  // and 0x40 gives nothing. Indexes 3 and 15 lie past the three segments.
  const Case cases[] = {
      {cro_tag(0, 0), 0x200, 0x200},
      {cro_tag(0, 0x3F), 0x23F, 0x23F},
      {cro_tag(0, 0x40), {}, {}},
      {cro_tag(1, 4), 0x304, {}},
      {cro_tag(3, 0), {}, {}},
      {cro_tag(15, 0), {}, {}},
      {cro_tag(2, 0x18), 0x00000008, 0x08},  // the sum wraps in 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(resolve_tag(segments, c.tag), c.any);
    EXPECT_EQ(resolve_code_tag(segments, c.tag), c.code);
  }
}

}  // namespace
}  // namespace castforge::cro
