// The LZ11 decoder over hand-written streams, and RomFS files read through it.
#include "velmor/src/hud_rom_assets/lz11.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fixtures/archive_writers.hpp"
#include "testing/fixtures/romfs_writer.hpp"

namespace velmor::hud_rom_assets {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs the decoder over small streams whose expected output or error text is written out, then
// reads files through a RomFS image built in memory. The table covers both size headers, the three
// reference forms, and input that ends at each place where the decoder needs another byte. The
// second test follows the reader's outcomes: stored as is, unpacked, failed in the decoder, not
// found, and cut short.
TEST(Lz11, HandWrittenStreams) {
  struct Case {
    const char* name;
    Bytes stream;
    std::string result;  // the output as text, or the error
    bool ok;
  };
  const std::string a17(17, 'A');
  // Bytes 1 to 3 hold the size and, without an extended header, byte 4 is the first flag byte.
  // 0x40 sets bit 6 only, so one literal comes first and a reference second. The cut streams
  // declare more output than they can give, which keeps the loop running until the input ends. The
  // size over the cap is 0x02000001, one more than allowed.
  const Case cases[] = {
      {"one byte", {0x11}, "not an LZ11 stream", false},
      {"three bytes", {0x11, 1, 0}, "not an LZ11 stream", false},
      {"extended header cut", {0x11, 0, 0, 0, 5, 0, 0}, "truncated LZ11 extended header", false},
      {"extended size 0", {0x11, 0, 0, 0, 0, 0, 0, 0}, "", true},
      {"over the cap",
       {0x11, 0, 0, 0, 0x01, 0x00, 0x00, 0x02},
       "LZ11 output size 33554433 exceeds safety cap",
       false},
      // A literal, then distance 1 length 16: 17 x 'A'.
      {"2-byte reference", {0x11, 17, 0, 0, 0x40, 'A', 0xF0, 0x00}, a17, true},
      {"reference at out_len 0",
       {0x11, 4, 0, 0, 0x80, 0x20, 0x00},
       "invalid LZ11 back-reference disp=1 at out_len=0",
       false},
      {"distance past the output",
       {0x11, 8, 0, 0, 0x40, 'A', 0x20, 0x01},
       "invalid LZ11 back-reference disp=2 at out_len=1",
       false},
      // 3-byte form: length ((0 << 4) | 1) + 0x11 = 18, distance 1.
      {"3-byte form", {0x11, 19, 0, 0, 0x40, 'B', 0x00, 0x10, 0x00}, std::string(19, 'B'), true},
      // 4-byte form: length 0x111 = 273, distance 2.
      {"4-byte form",
       {0x11, 0x13, 0x01, 0, 0x20, 'x', 'y', 0x10, 0x00, 0x00, 0x01},
       "xy" +
           [] {
             // Distance 2 alternates the two literals, starting again at 'x'. With them the output
             // is 2 + 273 = 275 bytes, the 0x113 of the header.
             std::string s;
             for (int i = 0; i < 273; ++i) s += i % 2 == 0 ? 'x' : 'y';
             return s;
           }(),
       true},
      // Size 5 reached inside a reference of 16; the rest of the input is ignored.
      {"size reached mid-copy", {0x11, 5, 0, 0, 0x40, 'C', 0xF0, 0x00, 0xDE, 0xAD}, "CCCCC", true},
      {"size reached mid-flags", {0x11, 2, 0, 0, 0x00, 'a', 'b', 0x80}, "ab", true},
      {"no flags", {0x11, 1, 0, 0}, "unexpected EOF reading LZ11 flags", false},
      {"no literal", {0x11, 2, 0, 0, 0x00, 'a'}, "unexpected EOF reading LZ11 literal", false},
      {"no reference",
       {0x11, 2, 0, 0, 0x40, 'a'},
       "unexpected EOF reading LZ11 back-reference",
       false},
      {"2-byte cut",
       {0x11, 4, 0, 0, 0x40, 'a', 0x20},
       "truncated LZ11 2-byte back-reference",
       false},
      {"3-byte cut",
       {0x11, 40, 0, 0, 0x40, 'a', 0x00, 0x10},
       "truncated LZ11 3-byte back-reference",
       false},
      {"4-byte cut",
       {0x11, 0, 2, 0, 0x40, 'a', 0x10, 0x00, 0x00},
       "truncated LZ11 4-byte back-reference",
       false},
  };
  for (const Case& c : cases) {
    const auto out = decode_lz11(c.stream);
    // Has to stop the test on a mismatch, since the lines below read the value or the error
    // according to c.ok.
    ASSERT_EQ(out.has_value(), c.ok) << c.name << ": " << (out ? "decoded" : out.error());
    if (c.ok) {
      EXPECT_EQ(std::string(out->begin(), out->end()), c.result) << c.name;
    } else {
      EXPECT_EQ(out.error(), c.result) << c.name;
    }
  }
  // The writer's literal streams, with and without the extended header.
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(decode_lz11(velmor::testing::lz11_literal(data)), data);
  // An empty output needs the extended header, because a zero in the 24-bit size only announces
  // the 32-bit one.
  EXPECT_EQ(decode_lz11(velmor::testing::lz11_literal({})), Bytes{});
}

TEST(Lz11, RomfsFilesPlainCompressedMissingAndCut) {
  const Bytes text = {'p', 'l', 'a', 'i', 'n'};
  const Bytes packed = velmor::testing::lz11_literal({'d', 'a', 't', 'a', '!'});
  const auto image = velmor::testing::RomfsWriter()
                         .file("us/plain.bin", text)
                         .file("us/packed.zrc", packed)
                         .file("us/broken.zrc", Bytes{0x11, 9})
                         .build();
  auto romfs = fs::RomFs::read_level3(image.bytes, image.level3);
  ASSERT_TRUE(romfs) << romfs.error().message();
  // Begins with 'p', not 0x11, so the bytes come back untouched.
  EXPECT_EQ(read_romfs_file_lz11(image.bytes, *romfs, "us/plain.bin"), text);
  // The path differs in case from the stored one and must still be found.
  EXPECT_EQ(read_romfs_file_lz11(image.bytes, *romfs, "US/PACKED.zrc"),
            (Bytes{'d', 'a', 't', 'a', '!'}));
  // Two bytes starting with the magic: enough to be sent to the decoder, too few for its 4-byte
  // header.
  EXPECT_EQ(read_romfs_file_lz11(image.bytes, *romfs, "us/broken.zrc").error(),
            "LZ11 decode failed for us/broken.zrc: not an LZ11 stream");
  const auto missing = read_romfs_file_lz11(image.bytes, *romfs, "us/none.zrc");
  ASSERT_FALSE(missing);
  // Only the start is compared, as the rest is the RomFS lookup's own message.
  EXPECT_TRUE(missing.error().starts_with("RomFS lookup failed for us/none.zrc: "))
      << missing.error();

  // The image cut inside the packed file's data.
  const auto file = romfs->find_file("us/packed.zrc");
  ASSERT_TRUE(file);
  const std::uint64_t at = *romfs->data_position(*file);
  // The RomFS was parsed from the whole image and still gives the full file size; only the bytes
  // are shortened, 3 past the file's start. The reader must notice this before it tries to decode.
  const std::vector<std::uint8_t> cut(image.bytes.begin(),
                                      image.bytes.begin() + static_cast<std::ptrdiff_t>(at + 3));
  EXPECT_EQ(
      read_romfs_file_lz11(cut, *romfs, "us/packed.zrc").error(),
      "short read for RomFS file us/packed.zrc: got 3/" + std::to_string(packed.size()) + " bytes");
}

}  // namespace
}  // namespace velmor::hud_rom_assets
