// Pack pictures the tests write with libpng, read back as RGBA8: sides at and past the limit, a
// header that claims a huge picture, every colour type the decoder expands, flipping, and
// damaged files.
#include "velmor-gpu/src/pack/png_read.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-gpu/testing/pack/pack_test_support.hpp"

namespace velmor::gpu::pack::test {
namespace {

namespace fs = std::filesystem;

// Each table case writes a PNG to one shared path, reads it back with read_png_picture, and
// compares either the error text or the sides and RGBA8 texels. Well-formed pictures come from
// libpng through write_spec, the oversized header is built by hand, and the damaged files are good
// ones loaded, altered and put back. A separate test covers a path with no file.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the bytes are written out before the
// reader opens the path.
void put_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Most significant byte first, as PNG stores its integers: 13 becomes 00 00 00 0D.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A 100-byte file: the signature, an IHDR for an 8-bit RGBA picture of the given size with a
// right CRC, and the start of an IDAT chunk.
std::vector<std::uint8_t> header_only_png(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The length counts the data alone, two 4-byte sides and five single bytes, without the chunk's
  // type or CRC.
  put_u32(out, 13);
  // Type and data are gathered apart from the length because the CRC covers just these two.
  std::vector<std::uint8_t> chunk = {'I', 'H', 'D', 'R'};
  put_u32(chunk, width);
  put_u32(chunk, height);
  // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace methods 0.
  chunk.insert(chunk.end(), {8, 6, 0, 0, 0});
  out.insert(out.end(), chunk.begin(), chunk.end());
  put_u32(out,
          static_cast<std::uint32_t>(::crc32(0, chunk.data(), static_cast<uInt>(chunk.size()))));
  // The chunk promises 1000 bytes but the file ends after 59 of them. png_read_info stops at the
  // first IDAT header, so the size check answers before this data matters.
  put_u32(out, 1000);
  out.insert(out.end(), {'I', 'D', 'A', 'T'});
  while (out.size() < 100) out.push_back(0x55);
  return out;
}

struct ReadCase {
  std::string_view name;
  // Writes the file; the rows of the PngSpec it wrote come out flipped when `flip` is set.
  std::function<void(const fs::path&)> write;
  bool flip = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> texels;  // checked when not empty
  std::string error;                  // expected error text; empty: success
};

// A failed ASSERT leaves this helper only; the case that called it goes on to the read.
void write_spec(const fs::path& path, const PngSpec& spec) {
  ASSERT_TRUE(write_test_png(path.c_str(), spec)) << path;
}

TEST(PackPngRead, ReadsPicturesAsTheyAre) {
  // Texels hold red in the low byte, so 0xFF102030 is red 0x30, green 0x20, blue 0x10, opaque.
  const std::vector<std::uint32_t> tall(8192, 0xFF102030);
  const std::vector<std::uint32_t> rgba = {0x11223344, 0x55667788, 0x99AABBCC, 0xFFEEDDCC};
  // In the palette case entry 0, {10, 20, 30} with alpha 255, becomes 0xFF1E140A. tRNS lists two
  // alphas, so index 1 gets 7 and index 2, past its end, stays opaque.
  const ReadCase cases[] = {
      {"1 x 8192 is taken", [&](const fs::path& p) { write_spec(p, rgba_png(1, 8192, tall)); },
       false, 1, 8192, tall, ""},
      {"8193 x 1 is too wide",
       [](const fs::path& p) {
         // One texel past PACK_PICTURE_SIDE_MAX.
         write_spec(p, rgba_png(8193, 1, std::vector<std::uint32_t>(8193, 0xFF000000)));
       },
       false,
       0,
       0,
       {},
       "it is 8193x1"},
      {"a 100-byte file claiming 100000 x 100000",
       [](const fs::path& p) { put_file(p, header_only_png(100000, 100000)); },
       false,
       0,
       0,
       {},
       "it is 100000x100000"},
      {"RGBA in place", [&](const fs::path& p) { write_spec(p, rgba_png(2, 2, rgba)); }, false, 2,
       2, rgba, ""},
      {"RGBA flipped",
       [&](const fs::path& p) { write_spec(p, rgba_png(2, 2, rgba)); },
       true,
       2,
       2,
       {0x99AABBCC, 0xFFEEDDCC, 0x11223344, 0x55667788},
       ""},
      {"4-bit palette with tRNS",
       [](const fs::path& p) {
         // Indexes 0 1 / 2 1, two to a byte, each row padded to a whole byte.
         write_spec(p, {2,
                        2,
                        PNG_COLOR_TYPE_PALETTE,
                        4,
                        {0x01, 0x21},
                        {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}},
                        {255, 7}});
       },
       false,
       2,
       2,
       {0xFF1E140A, 0x073C3228, 0xFF5A5046, 0x073C3228},
       ""},
      {"grey with alpha",
       [](const fs::path& p) {
         // Samples come in grey, alpha pairs: 0x40, 0x80 gives 0x80404040.
         write_spec(p, {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {0x40, 0x80, 0xC0, 0xFF}, {}, {}});
       },
       false,
       2,
       1,
       {0x80404040, 0xFFC0C0C0},
       ""},
      {"2-bit grey",
       [](const fs::path& p) {
         // The byte holds samples 0, 1, 2, 3 from the high bits down; scaling by 85 gives 0x00,
         // 0x55, 0xAA, 0xFF.
         write_spec(p, {4, 1, PNG_COLOR_TYPE_GRAY, 2, {0b00011011}, {}, {}});
       },
       false,
       4,
       1,
       {0xFF000000, 0xFF555555, 0xFFAAAAAA, 0xFFFFFFFF},
       ""},
      {"16-bit RGB, flipped",
       [](const fs::path& p) {
         // Stripping to 8 bits keeps each sample's high byte, so the first row is 12 34 56, or
         // 0xFF563412. The flip puts it second.
         write_spec(p, {1,
                        2,
                        PNG_COLOR_TYPE_RGB,
                        16,
                        {0x12, 0xAB, 0x34, 0xCD, 0x56, 0xEF, 0xFE, 0x01, 0xDC, 0x02, 0xBA, 0x03},
                        {},
                        {}});
       },
       true,
       1,
       2,
       {0xFFBADCFE, 0xFF563412},
       ""},
      {"a truncated file",
       [&](const fs::path& p) {
         write_spec(p, rgba_png(2, 2, rgba));
         auto bytes = file_bytes(p);
         // IEND takes the last 12 bytes, so the cut also removes IDAT's CRC and the 4 bytes before
         // it, and libpng runs out of input inside IDAT.
         bytes.erase(bytes.end() - 20, bytes.end());
         put_file(p, bytes);
       },
       false,
       0,
       0,
       {},
       "Read Error"},
      {"a bad CRC in the picture data",
       [&](const fs::path& p) {
         write_spec(p, rgba_png(2, 2, rgba));
         auto bytes = file_bytes(p);
         // Stepping back over the 12-byte IEND lands on the CRC; XOR with 0xFF changes the byte
         // whatever its value.
         bytes[bytes.size() - 12 - 1] ^= 0xFF;  // the last byte of IDAT's CRC
         put_file(p, bytes);
       },
       false,
       0,
       0,
       {},
       "IDAT: CRC error"},
  };
  TempFolder folder;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder.path() / "picture.png";
    c.write(path);
    const auto picture = read_png_picture(path, c.flip);
    // Cases that expect an error leave the sides and texels at zero or empty, so they stop here.
    if (!c.error.empty()) {
      ASSERT_FALSE(picture.has_value());
      EXPECT_EQ(picture.error(), c.error);
      continue;
    }
    ASSERT_TRUE(picture.has_value()) << picture.error();
    EXPECT_EQ(picture->width, c.width);
    EXPECT_EQ(picture->height, c.height);
    // Fatal on a mismatch, because the loop below takes four bytes for each texel.
    ASSERT_EQ(picture->pixels.size(), std::size_t{c.width} * c.height * 4);
    std::vector<std::uint32_t> texels(picture->pixels.size() / 4);
    for (std::size_t i = 0; i < texels.size(); ++i) {
      const std::uint8_t* px = picture->pixels.data() + i * 4;
      // Packed by shifts to match the table: bytes 44 33 22 11 give 0x11223344 on a host of either
      // byte order.
      texels[i] = std::uint32_t{px[0]} | std::uint32_t{px[1]} << 8 | std::uint32_t{px[2]} << 16 |
                  std::uint32_t{px[3]} << 24;
    }
    EXPECT_EQ(texels, c.texels);
  }
}

TEST(PackPngRead, AMissingFileGivesTheFileSystemsText) {
  TempFolder folder;
  const auto picture = read_png_picture(folder.path() / "none.png", false);
  ASSERT_FALSE(picture.has_value());
  // The text is the C library's message for ENOENT, which fopen leaves in errno.
  EXPECT_EQ(picture.error(), "No such file or directory");
}

}  // namespace
}  // namespace velmor::gpu::pack::test
