// DARC lookups and CGFX textures over archives the test writers build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fixtures/archive_writers.hpp"
#include "velmor/src/hud_rom_assets/cgfx.hpp"
#include "velmor/src/hud_rom_assets/darc.hpp"

namespace velmor::hud_rom_assets {
namespace {

namespace t = velmor::testing;
using Bytes = std::vector<std::uint8_t>;

// Folds both outcomes of a lookup into one string, so a table case can state its expected answer
// as text. The test contents stay one or two letters long, because a file that held "none" would
// look like a miss.
std::string found(std::span<const std::uint8_t> archive, std::string_view path) {
  const auto file = find_darc_file(archive, path);
  return file ? std::string(file->begin(), file->end()) : "none";
}

// Writes the value low byte first over four bytes already in the buffer: 0x00010000 becomes 00 00
// 01 00. Nothing is inserted or bounds-checked, so `at + 3` must lie inside `bytes`.
void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(Darc, PathsThroughDirectoriesCaseBlind) {
  const Bytes archive = t::darc_image({{"stage/bind00.arc", {'s', '0'}},
                                       {"stage/deep/x.bin", {'x'}},
                                       {"top.bin", {'t'}},
                                       {"/inner.bin", {'i'}}});  // in an empty-named directory
  struct Case {
    const char* path;
    const char* result;
  };
  // A path must start at the top and name each folder: "bind00.arc" and "deep/x.bin" exist only
  // deeper, so they miss, and a name one letter short is no match. The empty-named directory is
  // the exception: its file answers to "inner.bin" and not to "/inner.bin".
  const Case cases[] = {
      {"stage/bind00.arc", "s0"}, {"STAGE/BIND00.ARC", "s0"},  {"stage/deep/x.bin", "x"},
      {"top.bin", "t"},           {"inner.bin", "i"},          {"/inner.bin", "none"},
      {"bind00.arc", "none"},     {"stage/bind00.ar", "none"}, {"deep/x.bin", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(found(archive, c.path), c.result) << c.path;
}

TEST(Darc, DamagedArchivesFindNothing) {
  const Bytes good = t::darc_image({{"a/b.bin", {'b'}}, {"c.bin", {'c'}}});
  // Shows that the undamaged archive yields c.bin, so each "none" below comes from the damage
  // alone.
  ASSERT_EQ(found(good, "c.bin"), "c");
  // One byte less than the 0x1C (28) bytes that come before the first entry.
  Bytes short_one(good.begin(), good.begin() + 27);
  Bytes no_entries = good;
  // Entries are 12 bytes each from 0x1C on: the root at +0, "a" at +12, b.bin at +24, c.bin at
  // +36. Within an entry the name word is at +0 and the length, or a directory's entry count, at
  // +8.
  put32(no_entries, 0x1C + 8, 0);  // the root's entry count
  Bytes past_names = good;
  // Bit 24 stays set so that the entry is still a directory; only the name offset in the low 24
  // bits is spoiled. The file looked up lies outside "a", yet the lookup must still fail.
  put32(past_names, 0x1C + 12, 0x00FFFFFF | (1U << 24));  // directory "a" named past the end
  Bytes data_past = good;
  put32(data_past, 0x1C + 36 + 8, 0x10000);  // c.bin's length
  Bytes table_past = good;
  put32(table_past, 0x10, static_cast<std::uint32_t>(good.size()));
  Bytes too_many = good;
  put32(too_many, 0x1C + 8, 0x10000000);
  struct Case {
    const char* name;
    const Bytes& archive;
  };
  const Case cases[] = {{"27 bytes", short_one},
                        {"n = 0", no_entries},
                        {"name past the end", past_names},
                        {"data past the end", data_past},
                        {"table past the end", table_past},
                        {"n past the end", too_many}};
  for (const Case& c : cases) EXPECT_EQ(found(c.archive, "c.bin"), "none") << c.name;
}

// A 4 x 4 RGBA8 picture of distinct pixels.
Bytes four_by_four() {
  Bytes rgba;
  for (std::uint8_t i = 0; i < 16; ++i) {
    // The channels run at different steps and directions, so swapped channels or misplaced pixels
    // change the result. Pixel 1, for example, is 16, 254, 1, 129.
    rgba.insert(rgba.end(), {static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i),
                             static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(128 + i)});
  }
  return rgba;
}

TEST(Cgfx, TexturesByNameDecoded) {
  const Bytes rgba = four_by_four();
  const t::CgfxTextureSpec tex{"FB_001", 4, 4, 0, t::pica_rgba8(rgba, 4, 4)};
  // The trailing `false` makes an object that the reader must not take for a texture. It is put
  // first in the image, so the reader has to pass over it to reach FB_001, and asking for it by
  // name must report it as not found.
  const t::CgfxTextureSpec other_kind{"FB_002", 4, 4, 0, t::pica_rgba8(rgba, 4, 4), false};
  for (const bool elsewhere : {false, true}) {
    const t::CgfxImage image = t::cgfx_image({other_kind, tex}, elsewhere);
    // The name is asked for in lower case though it is stored in upper case, and both layouts of
    // the writer must decode to the same pixels.
    const auto decoded = read_cgfx_texture(image.bytes, "fb_001");
    ASSERT_TRUE(decoded) << decoded.error() << " elsewhere " << elsewhere;
    EXPECT_EQ(decoded->width, 4U);
    EXPECT_EQ(decoded->height, 4U);
    EXPECT_EQ(decoded->pixels, rgba);
    EXPECT_EQ(read_cgfx_texture(image.bytes, "FB_002").error(), "CGFX texture 'FB_002' not found");
  }
  EXPECT_EQ(read_cgfx_texture(t::cgfx_image({}).bytes, "x").error(), "CGFX texture 'x' not found");
  EXPECT_EQ(read_cgfx_texture(Bytes(40, 0), "x").error(), "not a CGFX container");
}

TEST(Cgfx, SidesFormatsAndCutObjects) {
  struct Case {
    const char* name;
    std::uint32_t width, height, format;
    std::string error;  // empty: decodes
  };
  // The 2048 square has only 64 bytes of image data and must still decode to the full 2048 x 2048
  // x 4 bytes. The last case is wrong in two ways and pins the order of the checks: format before
  // dimensions. Errors quote the stored name "T", not the "t" asked for.
  const Case cases[] = {
      {"2048 square", 2048, 2048, 7, ""},
      {"2049 wide", 2049, 8, 7, "invalid dimensions 2049x8 for T"},
      {"0 high", 8, 0, 7, "invalid dimensions 8x0 for T"},
      {"format 14", 8, 8, 14, "unsupported PICA texture format 14 for T"},
      {"format 14 and 0 wide", 0, 8, 14, "unsupported PICA texture format 14 for T"},
  };
  for (const Case& c : cases) {
    const t::CgfxImage image = t::cgfx_image({{"T", c.width, c.height, c.format, Bytes(64, 7)}});
    const auto read = read_cgfx_texture(image.bytes, "t");
    if (c.error.empty()) {
      ASSERT_TRUE(read) << c.name << ": " << read.error();
      EXPECT_EQ(read->pixels.size(), std::size_t{c.width} * c.height * 4) << c.name;
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error(), c.error) << c.name;
    }
  }

  // A TXOB cut short fails the whole read, even for another name.
  const t::CgfxImage two = t::cgfx_image({{"A", 4, 4, 0, Bytes(64, 1)}, {"B", 4, 4, 0, Bytes(64)}});
  const std::uint64_t b = two.txob_offsets[1];
  struct Cut {
    std::uint64_t size;
    const char* error;
  };
  // Each cut ends the file inside or before the field its message names, so the list also pins the
  // reading order: height, width, format, image size, image offset. The last one leaves two of the
  // four bytes at 0x48.
  const Cut cuts[] = {{b + 0x10, "truncated TXOB height"},
                      {b + 0x1C, "truncated TXOB width"},
                      {b + 0x30, "truncated TXOB format"},
                      {b + 0x40, "truncated TXOB image size"},
                      {b + 0x4A, "truncated TXOB image rel"}};
  // A's image moved to the file's first bytes, so that only B lies past the cut.
  Bytes moved = two.bytes;
  const std::uint64_t a = two.txob_offsets[0];
  put32(moved, a + 0x44, 4);
  // The offset counts from its own field, so minus the field's position leads to byte 0: with `a`
  // at 0x100 the field is at 0x148 and the stored value is -0x148, wrapped to 32 bits.
  put32(moved, a + 0x48, static_cast<std::uint32_t>(-static_cast<std::int64_t>(a + 0x48)));
  for (const Cut& cut : cuts) {
    const Bytes bytes(moved.begin(), moved.begin() + static_cast<std::ptrdiff_t>(cut.size));
    EXPECT_EQ(read_cgfx_texture(bytes, "A").error(), cut.error) << cut.size;
  }
  Bytes outside = two.bytes;
  put32(outside, b + 0x44, 0x7FFFFFFF);
  EXPECT_EQ(read_cgfx_texture(outside, "A").error(), "TXOB image out of bounds");
  Bytes before = two.bytes;
  // As a signed offset this is -2^31, which points far before the start of the file.
  put32(before, b + 0x48, 0x80000000);
  EXPECT_EQ(read_cgfx_texture(before, "A").error(), "bad TXOB image offset");
}

TEST(Cgfx, Dictionaries) {
  const t::CgfxImage image = t::cgfx_image({{"one", 4, 4, 0, Bytes(64)}, {"", 4, 4, 0, Bytes(64)}});
  const std::uint64_t dict = image.data_block + 0x80;
  const auto entries = read_cgfx_dict(image.bytes, dict);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 2U);
  EXPECT_EQ((*entries)[0].first, "one");
  EXPECT_EQ((*entries)[0].second, image.txob_offsets[0]);
  EXPECT_EQ((*entries)[1].second, image.txob_offsets[1]);
  EXPECT_EQ(read_cgfx_dict(image.bytes, dict + 1).error(), "expected CGFX DICT magic");
  // Only two bytes remain here, too few for the magic, and the answer is the same as for a wrong
  // magic.
  EXPECT_EQ(read_cgfx_dict(image.bytes, image.bytes.size() - 2).error(),
            "expected CGFX DICT magic");
  // The count is at +8, so a cut at +10 leaves half of it.
  const Bytes cut_count(image.bytes.begin(), image.bytes.begin() + static_cast<long>(dict + 10));
  EXPECT_EQ(read_cgfx_dict(cut_count, dict).error(), "truncated DICT count");
  Bytes many = image.bytes;
  put32(many, dict + 8, 0xFFFFFFFF);  // entries run on to the end of the file
  const auto long_read = read_cgfx_dict(many, dict);
  ASSERT_FALSE(long_read);
  // Which of the two fields meets the end of the file first depends on the image's length, so
  // either message passes.
  EXPECT_TRUE(long_read.error() == "truncated DICT name rel" ||
              long_read.error() == "truncated DICT data rel")
      << long_read.error();
  Bytes back = image.bytes;
  // Entries start at +0x1C and hold their data offset at +12. An offset that leads before the file
  // drops that one entry, while the read succeeds with the other.
  put32(back, dict + 0x1C + 12, 0x80000000);  // the first entry's data before the file
  const auto left_out = read_cgfx_dict(back, dict);
  ASSERT_TRUE(left_out);
  EXPECT_EQ(left_out->size(), 1U);
}

}  // namespace
}  // namespace velmor::hud_rom_assets
