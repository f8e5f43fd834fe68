// RomFS image builder: bucket counts, the name hash, layout, chain order, and images read back
// through the RomFS reader and through the hash buckets the guest uses.
#include "velmor-fs/src/romfs_build.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "testing/fixtures/ivfc_writer.hpp"
#include "velmor-fs/src/romfs.hpp"
#include "velmor-fs/testing/fs_test_support.hpp"

namespace velmor::fs {
namespace {

using Buffer = std::vector<std::uint8_t>;

using test::bytes;

std::uint32_t word(const Buffer& b, std::size_t at) {
  return base::load_le<std::uint32_t>(&b[at]);
}

// Sets VELMOR_ROMFS_BUCKETS for one scope.
class BucketsSwitch {
 public:
  // The destructor removes the variable instead of restoring an earlier value, so code after the
  // scope gets the computed counts.
  explicit BucketsSwitch(const char* value) { setenv("VELMOR_ROMFS_BUCKETS", value, 1); }
  ~BucketsSwitch() { unsetenv("VELMOR_ROMFS_BUCKETS"); }
};

TEST(RomfsBucketCount, Computed) {
  // A value inherited from the shell would override every expected count below.
  unsetenv("VELMOR_ROMFS_BUCKETS");
  // The larger cases probe the divisor limit: 289 is 17 * 17 and moves on to 293, 323 is 17 * 19
  // and moves on to 331, while 361 is 19 * 19 and stays.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 3},       {1, 3},     {2, 3},     {3, 3},     {4, 5},       {8, 9},
      {9, 9},       {18, 19},   {19, 19},   {20, 23},   {24, 29},     {100, 101},
      {1000, 1007}, {361, 361}, {289, 293}, {323, 331}, {4096, 4099},
  };
  for (const auto& [n, buckets] : cases) EXPECT_EQ(romfs_bucket_count(n), buckets) << n;
}

TEST(RomfsBucketCount, FromTheEnvironmentAtEveryCall) {
  struct Case {
    const char* value;
    std::uint64_t buckets;
  };
  // 1007 is the computed count for 1000 entries, so it marks the values that must be ignored. The
  // two values around 16777216 show that the upper limit itself is still accepted.
  const Case cases[] = {
      {"7", 7},           {"+7", 7},
      {"007", 7},         {"7a", 1007},
      {"0", 1007},        {"", 1007},
      {"+", 1007},        {"-7", 1007},
      {" 7", 1007},       {"16777216", 16777216},
      {"16777217", 1007}, {"99999999999999999999", 1007},
  };
  for (const auto& c : cases) {
    BucketsSwitch set(c.value);
    EXPECT_EQ(romfs_bucket_count(1000), c.buckets) << '"' << c.value << '"';
  }
  // The switch of the last iteration is gone by now, so this fails if a count read from the
  // environment were remembered between calls.
  EXPECT_EQ(romfs_bucket_count(1000), 1007u);

  // The image has two directories and one file, which would give 3 buckets in each table without
  // the switch. Both tables showing 7 proves that it reaches each of them.
  BucketsSwitch set("+7");
  const Buffer image = build_romfs(std::vector<RomfsItem>{{"a", bytes("x")}});
  EXPECT_EQ(word(image, 0x08), 7u * 4);  // directory hash table
  EXPECT_EQ(word(image, 0x18), 7u * 4);  // file hash table
}

TEST(RomfsNames, HashAndUtf16Units) {
  EXPECT_EQ(romfs_name_hash(0, u"a"), 0xA83ADE09u);
  EXPECT_EQ(romfs_name_hash(0, u""), 123456789u);
  // Two UTF-8 bytes become one unit here, four become a surrogate pair on the next line, and the
  // stray 0xFF after that becomes a single U+FFFD.
  EXPECT_EQ(romfs_utf16("a\xC3\xA9"), u"a\u00E9");
  EXPECT_EQ(romfs_utf16("\xF0\x9F\x98\x80"), std::u16string({0xD83D, 0xDE00}));
  EXPECT_EQ(romfs_utf16("a\xFF"), u"a\uFFFD");

  Buffer out;
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \x80 escape. Three units give a length of 6, then two zero bytes pad the name to 8.
  append_romfs_name(out,
                    "\xF0\x9F\x98\x80"
                    "b");
  EXPECT_EQ(out, (Buffer{6, 0, 0, 0, 0x3D, 0xD8, 0x00, 0xDE, 'b', 0, 0, 0}));
}

TEST(BuildRomfs, EmptyTree) {
  const Buffer image = build_romfs({});
  // The sum is 40 bytes of header, 12 of directory buckets, 48 for two unnamed directories and 12
  // of file buckets. 112 is already a multiple of 16, so no padding follows.
  ASSERT_EQ(image.size(), 112u);
  const std::uint32_t header[10] = {0x28, 0x28, 12, 0x34, 48, 0x64, 12, 0x70, 0, 0x70};
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(word(image, 4 * i), header[i]) << i;
  // The root (at 0) holds the unnamed directory at 24, which holds nothing.
  const std::uint32_t root[6] = {0, 0xFFFFFFFF, 24, 0xFFFFFFFF};
  const std::uint32_t inner[6] = {0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  // Only the first four words of each entry are compared; the bucket link and the name length
  // after them are not.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(word(image, 0x34 + 4 * i), root[i]) << i;
    EXPECT_EQ(word(image, 0x34 + 24 + 4 * i), inner[i]) << i;
  }
  // File buckets are all empty.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(word(image, 0x64 + 4 * i), 0xFFFFFFFFu);
}

TEST(BuildRomfs, EntrySizesAndDataLayout) {
  // The set covers a repeated path, a name outside the basic plane, an empty file and a size just
  // over the 16-byte alignment.
  const std::vector<RomfsItem> items = {
      {"d/f", bytes("12345")},
      {"d/f", bytes("second with the same path")},
      {"d/\xF0\x9F\x98\x80", bytes("")},
      {"g", bytes("0123456789abcdefX")},
  };
  const Buffer image = build_romfs(items);
  const std::uint32_t dir_table_length = word(image, 0x10);
  const std::uint32_t file_table_length = word(image, 0x20);
  const std::uint32_t data = word(image, 0x24);
  // "d" takes 2 bytes padded to 4, which makes its entry 28 bytes; an empty name adds nothing to
  // the fixed 24.
  EXPECT_EQ(dir_table_length, 24u + 24 + 28);  // root, unnamed, "d"
  // The pair's 4 bytes need no padding, so its entry is as long as that of a one-letter name.
  EXPECT_EQ(file_table_length, 36u * 3 + 36);  // "f" twice, the two-unit name, "g"
  EXPECT_EQ(data % 16, 0u);

  const std::uint32_t files = word(image, 0x1C);
  std::uint64_t end = 0;
  std::uint32_t at = 0;
  // File entries are written in item order, so a single pass over the table meets each item's
  // entry in turn, including both entries for the repeated path.
  for (const auto& item : items) {
    const auto offset = base::load_le<std::uint64_t>(&image[files + at + 8]);
    const auto size = base::load_le<std::uint64_t>(&image[files + at + 16]);
    EXPECT_EQ(offset % 16, 0u) << item.path;
    EXPECT_EQ(size, item.bytes.size()) << item.path;
    EXPECT_EQ(Buffer(image.begin() + data + offset, image.begin() + data + offset + size),
              item.bytes);
    end = offset + size;
    // The step to the next entry is the fixed 32 bytes plus the name length at 0x1C rounded up to
    // 4, as the stored length leaves out the padding.
    at += 32 + static_cast<std::uint32_t>(base::align_up(word(image, files + at + 0x1C), 4));
  }
  EXPECT_EQ(image.size(), data + end);  // nothing after the last file
}

TEST(BuildRomfs, BucketsListTheLastWrittenEntryFirst) {
  // A single bucket puts all entries of a table into one chain, so the expected order doesn't
  // depend on the hash values.
  BucketsSwitch set("1");
  const Buffer image = build_romfs(std::vector<RomfsItem>{{"x/a", {}}, {"y/b", {}}});
  const std::uint32_t dirs = word(image, 0x0C);
  // Directories in order: root 0, unnamed 24, "x" 48, "y" 76.
  EXPECT_EQ(word(image, 0x28), 76u);
  EXPECT_EQ(word(image, dirs + 76 + 0x10), 48u);
  EXPECT_EQ(word(image, dirs + 48 + 0x10), 24u);
  EXPECT_EQ(word(image, dirs + 24 + 0x10), 0u);
  EXPECT_EQ(word(image, dirs + 0 + 0x10), 0xFFFFFFFFu);
  const std::uint32_t files = word(image, 0x1C);
  // The inner read gives the offset of the file buckets, the outer one the only head in them: the
  // second file, at 36.
  EXPECT_EQ(word(image, word(image, 0x14)), 36u);
  EXPECT_EQ(word(image, files + 36 + 0x18), 0u);
  EXPECT_EQ(word(image, files + 0 + 0x18), 0xFFFFFFFFu);
}

// The guest's lookup: hash the name under its parent, then walk the bucket's chain.
std::optional<std::uint32_t> bucket_lookup(const Buffer& l3, bool file, std::uint32_t parent,
                                           std::string_view name) {
  const std::uint32_t hash_offset = word(l3, file ? 0x14 : 0x04);
  const std::uint32_t buckets = word(l3, file ? 0x18 : 0x08) / 4;
  const std::uint32_t table = word(l3, file ? 0x1C : 0x0C);
  const std::size_t fixed = file ? 0x20 : 0x18;
  const std::u16string units = romfs_utf16(name);
  // The bucket count comes from the stored table length rather than from romfs_bucket_count(), so
  // the lookup relies on the image alone.
  std::uint32_t o = word(l3, hash_offset + 4 * (romfs_name_hash(parent, units) % buckets));
  // The step limit makes a chain that loops end as "not found" instead of hanging the test.
  for (int steps = 0; o != 0xFFFFFFFF && steps < 100000; ++steps) {
    const std::size_t e = table + o;
    // In both kinds of entry the name length is the last fixed word and the bucket link the one
    // before it, so offsets counted back from the fixed size serve directories and files alike.
    std::u16string stored(word(l3, e + fixed - 4) / 2, u'\0');
    for (std::size_t i = 0; i < stored.size(); ++i) {
      stored[i] = static_cast<char16_t>(base::load_le<std::uint16_t>(&l3[e + fixed + 2 * i]));
    }
    // The parent has to match as well, since equal names in different directories can meet in one
    // bucket.
    if (word(l3, e) == parent && stored == units) return o;
    o = word(l3, e + fixed - 8);
  }
  return std::nullopt;
}

TEST(BuildRomfs, RoundTripThroughTheReaderAndTheBuckets) {
  std::vector<RomfsItem> items;
  for (int i = 0; i < 60; ++i) {
    const std::string dir = i % 3 == 0   ? ""
                            : i % 3 == 1 ? "sound/"
                                         : "model/stage" + std::to_string(i % 4) + "/";
    // Sizes run from 0 to 49 bytes, with files 0 and 50 empty, and the fill byte is the file's
    // number, so data taken from a wrong file shows up.
    Buffer data(static_cast<std::size_t>(i * 7 % 50), static_cast<std::uint8_t>(i));
    items.push_back({dir + "file" + std::to_string(i) + ".bin", std::move(data)});
  }
  items.push_back({"t\xC3\xA9xt/\xF0\x9F\x98\x80.msg", bytes("unicode")});
  items.push_back({"a//b", bytes("empty directory name")});

  const Buffer level3 = build_romfs(items);
  const Buffer image = velmor::testing::with_ivfc(level3);
  const auto romfs = RomFs::open(image, 0);
  ASSERT_TRUE(romfs) << romfs.error().message();
  for (const auto& item : items) {
    const auto file = romfs->find_file(item.path);
    ASSERT_TRUE(file) << file.error().message();
    const auto data = romfs->file_data(image, *file);
    ASSERT_TRUE(data) << item.path;
    EXPECT_EQ(Buffer(data->begin(), data->end()), item.bytes) << item.path;

    // The same file through the hash tables, directory by directory from the unnamed one.
    std::uint32_t parent = 24;
    std::string_view rest = item.path;
    for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
      const auto dir = bucket_lookup(level3, false, parent, rest.substr(0, slash));
      ASSERT_TRUE(dir) << item.path;
      parent = *dir;
      rest.remove_prefix(slash + 1);
    }
    const auto entry = bucket_lookup(level3, true, parent, rest);
    ASSERT_TRUE(entry) << item.path;
    // The sibling chains and the hash buckets must lead to the same entry; equal contents alone
    // wouldn't show that.
    EXPECT_EQ(*entry, file->offset) << item.path;
  }
}

TEST(BuildRomfs, NoCaseFolding) {
  const Buffer level3 = build_romfs(std::vector<RomfsItem>{{"Dir/x", {}}, {"dir/y", {}}});
  const Buffer image = velmor::testing::with_ivfc(level3);
  const auto romfs = RomFs::open(image, 0);
  ASSERT_TRUE(romfs);
  // The directories are listed rather than looked up by path, because find_file() ignores ASCII
  // case and couldn't tell the two apart.
  const auto inner = romfs->dirs_in(*romfs->root());
  ASSERT_TRUE(inner && inner->size() == 1);
  const auto dirs = romfs->dirs_in(inner->front());
  ASSERT_TRUE(dirs);
  ASSERT_EQ(dirs->size(), 2u);
  EXPECT_EQ((*dirs)[0].name, "Dir");
  EXPECT_EQ((*dirs)[1].name, "dir");
}

}  // namespace
}  // namespace velmor::fs
