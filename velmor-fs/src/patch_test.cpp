// IPS, IPS32 and BPS patches: results, growth and truncation, every error and its order.
#include "velmor-fs/src/patch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "testing/fixtures/patch_writer.hpp"

namespace velmor::fs {
namespace {

using velmor::testing::BpsWriter;
using velmor::testing::IpsWriter;
using Buffer = std::vector<std::uint8_t>;

// Copies the characters only, without a terminator, so buffer_of("PATCH") is exactly five bytes.
Buffer buffer_of(std::string_view s) {
  return Buffer(s.begin(), s.end());
}

// Folds both outcomes into one string, so a single EXPECT_EQ covers success and failure and prints
// the other outcome on a mismatch. Building the string from iterators keeps zero bytes in the
// comparison.
std::string text_of(const base::Result<Buffer, FsError>& r) {
  return r ? std::string(r->begin(), r->end()) : "error: " + r.error().message();
}

TEST(Crc32, CheckValue) {
  // The published check value of this CRC variant, which tells it apart from CRC-32s with another
  // polynomial or bit order.
  EXPECT_EQ(crc32(buffer_of("123456789")), 0xCBF43926u);
  // No bytes leave the start value 0. apply_bps depends on this when the source is empty, because
  // it checks the source's CRC in that case too.
  EXPECT_EQ(crc32({}), 0u);
}

TEST(ApplyIps, Results) {
  struct Case {
    const char* name;
    Buffer patch;
    std::string_view source;
    // An owning string, so that the `s` literals below keep their embedded zero bytes; a plain
    // literal converted from a pointer would end at the first one.
    std::string expected;
  };
  using namespace std::string_literals;
  // Growth follows from a record's end, not from the bytes it writes. With "ab" and a record at 5
  // of length 1, the end is 6, the resize zeroes bytes 2 to 4, and '!' lands at 5. A run of length
  // 0 at 4 has its end at 4, so the output still grows to four bytes. The length after the marker
  // is applied last: "source!!" cut to 7 is "source!".
  const Case cases[] = {
      {"empty IPS", IpsWriter().end().take(), "source", "source"},
      {"empty IPS32", IpsWriter(true).end().take(), "source", "source"},
      {"data record", IpsWriter().record(1, buffer_of("XY")).end().take(), "source", "sXYrce"},
      {"run record", IpsWriter().run(2, 3, '-').end().take(), "source", "so---e"},
      {"later records win",
       IpsWriter().record(0, buffer_of("ab")).record(1, buffer_of("Z")).end().take(), "source",
       "aZurce"},
      {"record past the end leaves zeros", IpsWriter().record(5, buffer_of("!")).end().take(), "ab",
       "ab\0\0\0!"s},
      {"run of 0 past the end still grows", IpsWriter().run(4, 0, 'x').end().take(), "ab",
       "ab\0\0"s},
      {"run past the end", IpsWriter().run(1, 3, 'x').end().take(), "ab", "axxx"},
      {"truncation length cuts", IpsWriter().end().be(3, 3).take(), "source", "sou"},
      {"truncation after growth", IpsWriter().record(6, buffer_of("!!")).end().be(7, 3).take(),
       "source", "source!"},
      {"larger truncation length is ignored", IpsWriter().end().be(7, 3).take(), "source",
       "source"},
      {"one byte after EOF is ignored", IpsWriter().end().be(1, 1).take(), "source", "source"},
      {"two bytes after EOF are ignored", IpsWriter().end().be(1, 2).take(), "source", "source"},
      {"IPS32 ignores bytes after EEOF", IpsWriter(true).end().be(1, 3).take(), "source", "source"},
      // An IPS record at offset 0x454F46 spells "EOF" and ends the patch.
      {"offset spelling EOF is the end",
       IpsWriter().raw(buffer_of("EOF")).be(1, 2).raw(buffer_of("x")).take(), "source", "source"},
      {"empty source", IpsWriter().record(0, buffer_of("new")).end().take(), "", "new"},
  };
  for (const auto& c : cases) {
    const auto source = buffer_of(c.source);
    EXPECT_EQ(text_of(apply_ips(c.patch, source)), c.expected) << c.name;
  }
}

// A 24-bit offset ends at 0xFFFFFF, so 0x01000001 can only be reached with the four offset bytes
// of IPS32.
TEST(ApplyIps, Ips32RecordsReachPast16MiB) {
  const auto patch = IpsWriter(true).record(0x01000001, buffer_of("x")).end().take();
  const auto out = apply_ips(patch, buffer_of("ab"));
  // Stops the test here on failure, since the lines below dereference the result.
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(out->size(), 0x01000002u);
  EXPECT_EQ((*out)[0x01000001], 'x');
  // Index 2 is the first byte past the source and 0x01000000 the last one before the record, so
  // both ends of the zero-filled gap are checked.
  EXPECT_EQ((*out)[2], 0);
  EXPECT_EQ((*out)[0x01000000], 0);
}

TEST(ApplyIps, Errors) {
  struct Case {
    const char* name;
    Buffer patch;
    const char* text;
  };
  // The full message is compared, prefix included, so each case also pins which kind of check
  // rejected it.
  const char* not_ips = "malformed patch: not an IPS patch";
  const char* cut = "malformed patch: the patch is cut short";
  // A cut patch may swallow its own end marker. In "size cut" the lone size byte pairs with the
  // 'E', giving 0x0045 = 69 bytes wanted with two left. In "data cut" the five data bytes are
  // "abEOF", which fit, and the next round finds nothing where a marker must be. The run at
  // 0x40000000 ends one byte over the default bound, the smallest excess possible.
  const Case cases[] = {
      {"four bytes", buffer_of("PATC"), not_ips},
      {"other header", buffer_of("PATCX EOF"), not_ips},
      {"BPS header", buffer_of("BPS1xxxxxxxxxxxxxx"), not_ips},
      {"nothing after header", buffer_of("PATCH"), cut},
      {"no end marker", IpsWriter().record(0, buffer_of("ab")).take(), cut},
      {"partial end marker", IpsWriter().raw(buffer_of("EO")).take(), cut},
      {"IPS32 ends with EOF only", IpsWriter(true).raw(buffer_of("EOF")).take(), cut},
      {"offset cut", IpsWriter().raw(buffer_of("\x00\x00\x01\x00")).take(), cut},
      {"size cut", IpsWriter().be(1, 3).be(0, 1).raw(buffer_of("EOF")).take(), cut},
      {"data cut", IpsWriter().be(1, 3).be(5, 2).raw(buffer_of("abEOF")).take(), cut},
      {"run fields cut", IpsWriter().be(1, 3).be(0, 2).be(4, 2).take(), cut},
      {"IPS32 record beyond 1 GiB",
       IpsWriter(true).record(0xFFFFFFF0, buffer_of("ab")).end().take(),
       "malformed patch: the patched file would be larger than 1 GiB"},
      {"IPS32 run beyond 1 GiB", IpsWriter(true).run(0x40000000, 1, 0).end().take(),
       "malformed patch: the patched file would be larger than 1 GiB"},
  };
  const auto source = buffer_of("source");
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(apply_ips(c.patch, source)), std::string("error: ") + c.text) << c.name;
  }
}

TEST(PatchOutputBound, GrowthUpToTheBoundOnly) {
  const auto source = buffer_of("0123456789");
  const char* too_large = "error: malformed patch: the patched file would be larger than 1 GiB";
  // The bound is inclusive: the run ends at 10 + 2 = 12 and passes, while one byte more makes 13
  // and fails.
  EXPECT_EQ(apply_ips(IpsWriter().run(10, 2, 'x').end().take(), source, 12)->size(), 12u);
  EXPECT_EQ(text_of(apply_ips(IpsWriter().run(10, 3, 'x').end().take(), source, 12)), too_large);
  // Records inside a source above the bound do not grow it.
  EXPECT_EQ(text_of(apply_ips(IpsWriter().run(0, 2, 'x').end().take(), source, 4)), "xx23456789");

  // For BPS the bound is compared with the target size stated in the patch, before any output is
  // reserved, so 12 passes under a bound of 12 and fails under 11.
  const auto target = buffer_of("0123456789ab");
  const auto bps =
      BpsWriter(10, 12).source_read(10).target_read(buffer_of("ab")).finish(source, target);
  EXPECT_EQ(text_of(apply_bps(bps, source, 12)), "0123456789ab");
  EXPECT_EQ(text_of(apply_bps(bps, source, 11)), too_large);
}

TEST(ApplyBps, AllActionsAndMetadata) {
  const auto source = buffer_of("0123456789");
  const auto target = buffer_of("01ababab7893455");
  // A source read leaves the source cursor alone, so the first source copy moves from 0 to 7 even
  // though two bytes were read before. Deltas are stored as the magnitude shifted left with the
  // sign in bit 0: 7 is 14 and -7 is 15. The metadata sits between the sizes and the first action
  // and must be skipped without affecting the output.
  const auto patch = BpsWriter(source.size(), target.size(), buffer_of("<meta/>"))
                         .source_read(2)                // "01"
                         .target_read(buffer_of("ab"))  // "ab"
                         .target_copy(4, 2)             // "abab": overlaps its own output
                         .source_copy(3, 7)             // "789", source cursor at 10
                         .source_copy(3, -7)            // "345", source cursor at 6
                         .source_copy(1, -1)            // "5"
                         .finish(source, target);
  EXPECT_EQ(text_of(apply_bps(patch, source)), "01ababab7893455");
}

// Each copied byte is the one written just before it: the copy starts at output position 1 and
// reads from 0. A block copy would pick up the zeros left by the resize instead of 'z'.
TEST(ApplyBps, TargetCopyOneBehindRepeatsTheByte) {
  const auto source = buffer_of("");
  const auto target = buffer_of("zzzzzzzz");
  const auto patch =
      BpsWriter(0, 8).target_read(buffer_of("z")).target_copy(7, 0).finish(source, target);
  EXPECT_EQ(text_of(apply_bps(patch, source)), "zzzzzzzz");
}

// A patch whose own CRC is recomputed after `edit` changed it.
Buffer resealed(Buffer patch, auto edit) {
  edit(patch);
  // Covers the same range as the first CRC check in apply_bps, all but the last four bytes.
  // Without the new CRC, an edit to the body would be reported as damage before the parser saw it.
  const auto crc = crc32(base::Bytes(patch).first(patch.size() - 4));
  base::store_le(&patch[patch.size() - 4], crc);
  return patch;
}

TEST(ApplyBps, Errors) {
  const auto source = buffer_of("source");
  const auto target = buffer_of("target");
  // Its bytes are the magic at 0 to 3, the source size at 4, the target size at 5, the metadata
  // size at 6, the action at 7, the text at 8 to 13 and the footer from 14. The edits below rely
  // on these positions.
  const auto good = BpsWriter(6, 6).target_read(target).finish(source, target);
  // The unedited patch must work, or the errors below would prove nothing about the edits.
  ASSERT_EQ(text_of(apply_bps(good, source)), "target");

  struct Case {
    const char* name;
    Buffer patch;
    const char* text;
  };
  const char* cut = "malformed patch: the patch is cut short";
  const char* wrong = "malformed patch: the BPS patch made something other than its target";
  // Has no "malformed patch" prefix because a wrong source is a separate kind of error.
  const char* mismatch = "the patch is for another version of the file";
  auto flipped = good;
  // Turns the metadata size from 0 to 1 without renewing the CRC, so the damage must be found
  // before any number is parsed.
  flipped[6] ^= 1;
  // Nine continuation bytes and a tenth whose payload is 2 no longer fit in 64 bits.
  const Buffer overflow = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x82};
  // Made for another source and then damaged: the damage is reported.
  auto damaged_other = BpsWriter(6, 6).target_read(target).finish(buffer_of("other!"), target);
  damaged_other[7] ^= 1;
  // Some target sizes are chosen so that an earlier check lets the case through. The source read
  // of 7 states a target of 7, and the target read of 8 a target of 8; with 6 both would fail as a
  // wrong target. The resealed metadata size of 40 exceeds the 7 body bytes left after it. The
  // huge target copy is refused from its length alone, with 5 bytes of target left, before the
  // output is resized.
  const Case cases[] = {
      {"fifteen bytes", Buffer(good.begin(), good.begin() + 15),
       "malformed patch: not a BPS patch"},
      {"other magic", resealed(good, [](Buffer& p) { p[3] = '2'; }),
       "malformed patch: not a BPS patch"},
      {"damaged", flipped, "malformed patch: the BPS patch is damaged"},
      {"damaged and for another source", damaged_other,
       "malformed patch: the BPS patch is damaged"},
      {"for another source",
       BpsWriter(6, 6).target_read(target).finish(buffer_of("other!"), target), mismatch},
      {"source length differs, CRC matches",
       BpsWriter(7, 6).target_read(target).finish(source, target), mismatch},
      {"number runs into the footer", BpsWriter(6, 6).raw(Buffer{0x00}).finish(source, target),
       cut},
      {"number of 10 bytes too large", BpsWriter(6, 6).raw(overflow).finish(source, target), cut},
      {"metadata past the body", resealed(good, [](Buffer& p) { p[6] = 0x80 | 40; }), cut},
      {"source read past the source", BpsWriter(6, 7).source_read(7).finish(source, target), cut},
      {"target read past the body",
       BpsWriter(6, 8)
           .raw(Buffer{0x80 | (7 << 2 | 1)})
           .raw(buffer_of("abc"))
           .finish(source, target),
       cut},
      {"source copy below 0", BpsWriter(6, 6).source_copy(1, -1).finish(source, target), cut},
      {"source copy past the source", BpsWriter(6, 6).source_copy(2, 5).finish(source, target),
       cut},
      {"target copy of a byte not yet written",
       BpsWriter(6, 6).target_read(buffer_of("t")).target_copy(1, 1).finish(source, target), cut},
      {"short result", BpsWriter(6, 6).target_read(buffer_of("targe")).finish(source, target),
       wrong},
      {"wrong result", BpsWriter(6, 6).target_read(buffer_of("tarjet")).finish(source, target),
       wrong},
      {"action past the target size",
       BpsWriter(6, 6)
           .target_read(buffer_of("t"))
           .target_copy(1'000'000'000'000, 0)
           .finish(source, target),
       wrong},
      {"target beyond 1 GiB", BpsWriter(6, (std::uint64_t{1} << 30) + 1).finish(source, target),
       "malformed patch: the patched file would be larger than 1 GiB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(apply_bps(c.patch, source)), std::string("error: ") + c.text) << c.name;
  }
}

}  // namespace
}  // namespace velmor::fs
