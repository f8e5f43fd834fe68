// Texture dumps into a folder of the test's own: which textures are logged and which written, the
// file's name and pixels read back with libpng, the scale, and a failed save keeping the file.
#include "velmor-gpu/src/pack/texture_dump.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "velmor-base/src/city_hash.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/pack/texture_hash.hpp"
#include "velmor-gpu/testing/pack/pack_test_support.hpp"

namespace velmor::gpu::pack::test {
namespace {

namespace fs = std::filesystem;

// Drives TextureDumpState directly with made-up textures and reads the results back from disk. The
// tests build their own state over the fixture's temporary folder, call dump(), and compare the
// log text, the folder listing and the PNG's texels with values worked out from the input. The log
// can be read while the state is still alive because dump() flushes after each line.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The odd factor gives each index its own 32-bit value, so a misplaced texel shows up. The salt is
// applied after the multiply: index 1 gives 0x01030507, and with salt 0xFF it gives 0x010305F8.
std::vector<std::uint32_t> numbered_texels(std::size_t count, std::uint32_t salt = 0) {
  std::vector<std::uint32_t> texels(count);
  for (std::size_t i = 0; i < count; ++i) {
    texels[i] = static_cast<std::uint32_t>(i) * 0x01030507u ^ salt;
  }
  return texels;
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  // The state creates the dump folder only when it saves a picture, and iterating over a missing
  // folder would throw.
  if (!fs::exists(folder)) return files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename());
  // Directory iteration has no fixed order, so the names are sorted to make comparisons stable.
  std::ranges::sort(files);
  return files;
}

// The log sits beside the dump folder, not in it, so files_in(dump_path()) lists pictures without
// the log.
struct TextureDump : ::testing::Test {
  fs::path log_path() const { return folder.path() / "hashes.txt"; }
  fs::path dump_path() const { return folder.path() / "dumps"; }

  TempFolder folder;
};

// The sizes separate the two rules: 24 x 8 has sides that are multiples of 8, enough for an upload
// hash, but 24 is not a power of two, so it is logged without a picture.
TEST_F(TextureDump, LogsEveryHashedTextureAndWritesThoseWithPowerOfTwoSides) {
  TextureDumpState state({.hash_log = log_path(), .folder = dump_path(), .scale = 1});
  struct Case {
    std::uint32_t width, height;
    bool logged, dumped;
  };
  const Case cases[] = {
      {64, 32, true, true},
      {24, 8, true, false},
      {12, 8, false, false},  // no upload hash
      {16, 8, false, false},  // 8 x 8 worth of bytes: no upload hash
  };
  std::string expected_log;
  std::vector<fs::path> expected_files;
  std::vector<std::uint8_t> scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    // The 16 x 8 case gets 64 texels, or 256 bytes, where RGBA8 needs 512, so it is refused for
    // its length and not for its sides.
    const std::size_t texels = c.width == 16 ? 64 : std::size_t{c.width} * c.height;
    std::vector<std::uint8_t> bytes(texels * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>(i * c.width);
    const std::vector<std::uint32_t> decoded = numbered_texels(std::size_t{c.width} * c.height);
    state.dump(bytes, decoded, 0, c.width, c.height);
    const auto upload = texture_hash(HashKind::Uploaded, bytes, 0, c.width, c.height, scratch);
    ASSERT_EQ(upload.has_value(), c.logged);
    if (c.logged) {
      expected_log += fmt::format("{}x{} 0 {:016X} {:016X}\n", c.width, c.height,
                                  base::city_hash64(bytes), *upload);
    }
    if (c.dumped) {
      const fs::path name =
          fmt::format("tex1_{}x{}_{:016X}_0_mip0.png", c.width, c.height, *upload);
      expected_files.push_back(name);
      const auto picture = read_png(dump_path() / name);
      ASSERT_TRUE(picture);
      EXPECT_EQ(picture->width, c.width);
      EXPECT_EQ(picture->height, c.height);
      EXPECT_TRUE(picture->rgba8);
      EXPECT_FALSE(picture->interlaced);
      EXPECT_EQ(picture->texels, decoded);
    }
  }
  EXPECT_EQ(read_text(log_path()), expected_log);
  // Only the 64 x 32 case adds a name, so the expected list needs no sorting.
  EXPECT_EQ(files_in(dump_path()), expected_files);
}

TEST_F(TextureDump, ScaleRepeatsEachTexelInASquare) {
  TextureDumpState state({.hash_log = std::nullopt, .folder = dump_path(), .scale = 2});
  const std::vector<std::uint8_t> bytes(256, 3);
  const std::vector<std::uint32_t> decoded = numbered_texels(64);
  state.dump(bytes, decoded, 0, 8, 8);
  const std::vector<fs::path> files = files_in(dump_path());
  ASSERT_EQ(files.size(), 1u);
  const auto picture = read_png(dump_path() / files[0]);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, 16u);
  ASSERT_EQ(picture->height, 16u);
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      // Pixel (5, 3) must equal decoded[1 * 8 + 2], which is texel 10.
      ASSERT_EQ(picture->texels[y * 16 + x], decoded[y / 2 * 8 + x / 2]) << x << "," << y;
    }
  }
  EXPECT_FALSE(fs::exists(log_path()));
}

TEST_F(TextureDump, EachTextureOnceByItsBytes) {
  TextureDumpState state({.hash_log = log_path(), .folder = dump_path(), .scale = 1});
  const std::vector<std::uint8_t> bytes(256, 9);
  // The same bytes and four more: the same upload hash, another byte hash.
  std::vector<std::uint8_t> longer = bytes;
  // An 8 x 8 RGBA8 texture needs 256 bytes and the upload hash reads no further, so the four extra
  // bytes change only the byte hash.
  longer.resize(260, 1);
  const std::vector<std::uint32_t> first = numbered_texels(64);
  const std::vector<std::uint32_t> second = numbered_texels(64, 0xFF00FF00);
  state.dump(bytes, first, 0, 8, 8);
  // The second call finds the byte hash in the handled set and returns before logging, so the
  // count stays at one.
  state.dump(bytes, first, 0, 8, 8);
  EXPECT_EQ(std::ranges::count(read_text(log_path()), '\n'), 1);
  state.dump(longer, second, 0, 8, 8);
  EXPECT_EQ(std::ranges::count(read_text(log_path()), '\n'), 2);
  const std::vector<fs::path> files = files_in(dump_path());
  // Two log lines but one file: the picture's name is built from the upload hash, which both
  // textures share.
  ASSERT_EQ(files.size(), 1u);
  const auto picture = read_png(dump_path() / files[0]);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->texels, second);  // the second overwrote the first
}

TEST_F(TextureDump, AFailedSaveKeepsTheEarlierPicture) {
  TextureDumpState state({.hash_log = std::nullopt, .folder = dump_path(), .scale = 1});
  const std::vector<std::uint8_t> bytes(256, 9);
  std::vector<std::uint8_t> longer = bytes;
  longer.resize(260, 1);
  const std::vector<std::uint32_t> first = numbered_texels(64);
  state.dump(bytes, first, 0, 8, 8);
  const std::vector<fs::path> files = files_in(dump_path());
  ASSERT_EQ(files.size(), 1u);
  const fs::path picture_path = dump_path() / files[0];
  // A folder in the temporary's place makes the next save fail.
  fs::path temp = picture_path;
  // Path += appends text without a separator, so this names a sibling of the picture and not an
  // entry beneath it.
  temp += ".tmp";
  fs::create_directory(temp);
  log::set_filter("velmor_gpu::pack=warn");
  ::testing::internal::CaptureStderr();
  // The longer bytes pass the handled set yet lead to the same file name, so this save aims at the
  // existing picture. The salted texels would show if it had been replaced.
  state.dump(longer, numbered_texels(64, 0xFF), 0, 8, 8);
  const std::string out = ::testing::internal::GetCapturedStderr();
  log::set_filter("info");
  EXPECT_NE(out.find(fmt::format("could not save {}, ", picture_path.string())), std::string::npos)
      << out;
  const auto kept = read_png(picture_path);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->texels, first);
}

// The log's parent folder does not exist and fopen does not create it, so the state runs without a
// log while pictures are still written.
TEST_F(TextureDump, UnknownFormatAndAnUnopenableLogDoNothing) {
  TextureDumpState state(
      {.hash_log = folder.path() / "missing" / "log.txt", .folder = dump_path(), .scale = 1});
  const std::vector<std::uint8_t> bytes(256, 9);
  state.dump(bytes, numbered_texels(64), 14, 8, 8);
  EXPECT_TRUE(files_in(dump_path()).empty());
  // The same bytes are dumped now under format 0, which shows that the refused call did not mark
  // them as handled.
  state.dump(bytes, numbered_texels(64), 0, 8, 8);
  EXPECT_EQ(files_in(dump_path()).size(), 1u);
  EXPECT_FALSE(fs::exists(folder.path() / "missing"));
}

}  // namespace
}  // namespace velmor::gpu::pack::test
