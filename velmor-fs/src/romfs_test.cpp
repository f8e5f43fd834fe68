// RomFS reader: opening behind IVFC, listings, path lookup, names, damaged tables and loops.
#include "velmor-fs/src/romfs.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "testing/fixtures/byte_writer.hpp"
#include "testing/fixtures/romfs_writer.hpp"
#include "velmor-fs/testing/fs_test_support.hpp"

namespace velmor::fs {
namespace {

using velmor::testing::ByteWriter;
using velmor::testing::RomfsWriter;
using Buffer = std::vector<std::uint8_t>;

constexpr std::size_t PREFIX = 0x200;  // the RomFS sits behind other data in the image

using test::oob;

// Offsets recorded in the fixture count from the start of the RomFS, so each one needs PREFIX
// added before it addresses a byte of the returned buffer. The 0xEE filler keeps a reader that
// ignores its start offset from finding the magic by luck.
Buffer in_image(const RomfsWriter::Image& romfs) {
  Buffer image(PREFIX, 0xEE);
  image.insert(image.end(), romfs.bytes.begin(), romfs.bytes.end());
  return image;
}

// Insertion order matters here: the listing tests expect INFO, sound, empty in this order. The
// mixed-case names give the case-folding lookups something to fold.
RomfsWriter game_tree() {
  RomfsWriter w;
  w.file("INFO/Common.ZRC", "common")
      .file("INFO/stage.zrc", "stage")
      .file("sound/bgm/title.bcstm", Buffer(100, 7))
      .dir("empty")
      .file("readme.txt", "hello");
  return w;
}

// Every file name of the tree, breadth first, the way whole-tree walks go.
base::Result<std::vector<std::string>, FsError> walk_all(const RomFs& romfs) {
  std::vector<std::string> names;
  auto visits = RomfsVisits::directories(romfs);
  VELMOR_TRY(RomfsDirEntry root, romfs.root());
  // The root is recorded before anything else, so a later link back to offset 0 counts as a repeat
  // and ends the walk.
  VELMOR_TRY_STATUS(visits.visit(root.offset));
  std::deque<RomfsDirEntry> queue{root};
  while (!queue.empty()) {
    // This has to be a copy, because pop_front destroys the element that a reference would name.
    const RomfsDirEntry dir = queue.front();
    queue.pop_front();
    VELMOR_TRY(const auto files, romfs.files_in(dir));
    for (const auto& f : files) names.push_back(f.name);
    VELMOR_TRY(auto dirs, romfs.dirs_in(dir));
    for (const auto& d : dirs) {
      // A directory is recorded before it is queued, so one reached by two routes ends the walk
      // with an error instead of being queued over and over.
      VELMOR_TRY_STATUS(visits.visit(d.offset));
      queue.push_back(d);
    }
  }
  return names;
}

TEST(RomFs, OpensLevel3AndFindsFilesIgnoringAsciiCase) {
  const auto fixture = game_tree().build(0x20, 12);
  const Buffer image = in_image(fixture);
  auto romfs = RomFs::open(image, PREFIX);
  ASSERT_TRUE(romfs.has_value()) << romfs.error().message();
  EXPECT_EQ(romfs->level3_offset, PREFIX + 0x1000u);  // align_up(0x60 + 0x20, 2^12)
  // Table offsets count from the start of level 3, not from the image, so they compare directly
  // with the fixture's values and need no PREFIX.
  EXPECT_EQ(romfs->dir_table_offset, fixture.dir_table);
  EXPECT_EQ(romfs->dir_table.size(), romfs->dir_table_length);
  EXPECT_EQ(romfs->file_data_offset, fixture.file_data);

  auto file = romfs->find_file("info/common.zrc");
  ASSERT_TRUE(file.has_value()) << file.error().message();
  // The lookup folds case only to compare; the entry keeps the spelling stored in the table.
  EXPECT_EQ(file->name, "Common.ZRC");
  EXPECT_EQ(file->offset, fixture.files.at("INFO/Common.ZRC"));
  auto bytes = romfs->file_data(image, *file);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "common");
  // A file's bytes sit at the sum of three parts: the level 3 start in the image, the data
  // region's offset within level 3, and the file's offset within that region.
  EXPECT_EQ(*romfs->data_position(*file),
            romfs->level3_offset + fixture.file_data + file->data_offset);

  EXPECT_EQ(romfs->find_file("SOUND/BGM/TITLE.BCSTM")->data_size, 100u);
  EXPECT_EQ(romfs->find_file("readme.txt")->data_size, 5u);
  auto missing = romfs->find_file("info/missing.zrc");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "path not found in RomFS: info/missing.zrc");
  // "info" matches a directory, and a path must end at a file, so this is reported as not found
  // rather than as a separate kind of error.
  EXPECT_EQ(romfs->find_file("info").error().kind(), FsError::Kind::PathNotFound);
  EXPECT_EQ(romfs->find_file("nowhere/readme.txt").error().kind(), FsError::Kind::PathNotFound);
  EXPECT_EQ(romfs->find_file("").error().kind(), FsError::Kind::PathNotFound);

  // A file whose range runs past the image has no bytes.
  RomfsFileEntry past = *file;
  // The data starts beyond PREFIX, so a size equal to the whole image must end past it.
  past.data_size = image.size();
  EXPECT_FALSE(romfs->file_data(image, past).has_value());
  // Adding the largest 64-bit offset to a nonzero base wraps round, so data_position has to refuse
  // the sum rather than return a small, plausible position.
  past.data_offset = ~std::uint64_t{0};
  EXPECT_FALSE(romfs->data_position(past).has_value());
}

TEST(RomFs, Level3SitsAtTheAlignedEndOfTheMasterHash) {
  struct Case {
    std::uint32_t master_hash_size;
    std::uint32_t block_power;
    std::uint64_t level3;
  };
  // Level 3 starts at 0x60 plus the master hash size, rounded up to 2^block_power. 0x60 + 0xFA1 =
  // 0x1001 just misses 0x1000 and goes to 0x2000; power 0 leaves 0x80 as it is; 0x60 + 0x24 = 0x84
  // rounds up to 0x90 in steps of 16.
  const Case cases[] = {{0x20, 12, 0x1000}, {0xFA1, 12, 0x2000}, {0x20, 0, 0x80}, {0x24, 4, 0x90}};
  for (const auto& c : cases) {
    const Buffer image = in_image(game_tree().build(c.master_hash_size, c.block_power));
    auto romfs = RomFs::open(image, PREFIX);
    ASSERT_TRUE(romfs.has_value()) << romfs.error().message();
    EXPECT_EQ(romfs->level3_offset, PREFIX + c.level3);
    // read_ivfc_header is given a span that starts at the header, so its result lacks the PREFIX
    // that level3_offset includes.
    EXPECT_EQ(read_ivfc_header(base::Bytes(image).subspan(PREFIX)), c.level3);
  }
}

TEST(RomFs, ListingsFollowChainOrder) {
  const Buffer image = in_image(game_tree().build());
  const RomFs romfs = *RomFs::open(image, PREFIX);
  const RomfsDirEntry root = *romfs.root();
  EXPECT_EQ(root.name, "");
  const auto dirs = *romfs.dirs_in(root);
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_EQ(dirs[0].name, "INFO");
  EXPECT_EQ(dirs[1].name, "sound");
  EXPECT_EQ(dirs[2].name, "empty");
  // The parent is a directory table offset, and the root's entry sits at offset 0.
  EXPECT_EQ(dirs[0].parent, 0u);
  // Reading an entry again by its own offset must give an equal one, so offsets can serve as
  // identities when walks look for repeats.
  EXPECT_EQ(*romfs.dir_entry_at(dirs[1].offset), dirs[1]);
  const auto files = *romfs.files_in(dirs[0]);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].name, "stage.zrc");
  EXPECT_TRUE(romfs.files_in(dirs[2])->empty());
  EXPECT_TRUE(romfs.dirs_in(dirs[2])->empty());
  // find_named returns a pointer into the list it was given, so the list must outlive the result.
  // A name that is only a prefix of an entry's gives null.
  EXPECT_EQ(find_named(dirs, "Sound"), &dirs[1]);
  EXPECT_EQ(find_named(files, "STAGE.ZRC"), &files[1]);
  EXPECT_EQ(find_named(files, "stage.zr"), nullptr);
  // The readme comes first although it was added last: the root's own files are listed before
  // those of any subdirectory, and title.bcstm lies deepest.
  EXPECT_EQ(*walk_all(romfs),
            (std::vector<std::string>{"readme.txt", "Common.ZRC", "stage.zrc", "title.bcstm"}));
}

TEST(RomFs, EmptyPathPiecesNameEmptyNamedDirectories) {
  RomfsWriter a;
  // The two contents differ in length, 5 and 6 bytes, so the sizes below show which of the two
  // files a path reached.
  a.file("a//b", "inner").file("a/b", "outer!");
  const Buffer image_a = in_image(a.build());
  const RomFs romfs_a = *RomFs::open(image_a, PREFIX);
  EXPECT_EQ(romfs_a.find_file("a//b")->data_size, 5u);
  EXPECT_EQ(romfs_a.find_file("A//B")->data_size, 5u);
  EXPECT_EQ(romfs_a.find_file("a/b")->data_size, 6u);
  // The leading slash makes an empty first piece, and this root has no child with an empty name to
  // match it.
  EXPECT_EQ(romfs_a.find_file("/a/b").error().kind(), FsError::Kind::PathNotFound);

  // A root whose child has an empty name: paths resolve inside that child.
  RomfsWriter b;
  // Both files land under a directory with an empty name, which is the root's only child.
  b.file("/data/x.bin", "x").file("/a", "top");
  const Buffer image_b = in_image(b.build());
  const RomFs romfs_b = *RomFs::open(image_b, PREFIX);
  EXPECT_EQ(romfs_b.find_file("data/x.bin")->data_size, 1u);
  EXPECT_EQ(romfs_b.find_file("a")->data_size, 3u);
  // Resolution already begins inside the empty-named child, so the leading empty piece would need
  // a second such directory within it.
  EXPECT_EQ(romfs_b.find_file("/a").error().kind(), FsError::Kind::PathNotFound);
}

TEST(RomFs, NamesDecodeFromUtf16) {
  RomfsWriter w;
  w.file("abc", "1").file("xyz", "2").file("pair", "3").file("E", "4");
  const auto fixture = w.build();
  ByteWriter patch;
  patch.bytes() = fixture.bytes;
  // The field at 0x1C is the name's length in bytes. "abc" takes 6; with 5, only two whole 16-bit
  // units remain, which gives "ab".
  patch.u32(fixture.file_field("abc", 0x1C), 5);        // an odd length: the fifth byte is ignored
  // The name's units start at 0x20. The lone surrogate replaces the x and decodes to U+FFFD, which
  // is EF BF BD in UTF-8, while "yz" stays intact.
  patch.u16(fixture.file_field("xyz", 0x20), 0xDC00);   // a low surrogate alone
  // D83D DE00 combine to 0x10000 + (0x3D << 10) + 0x200 = U+1F600, the four bytes F0 9F 98 80.
  // They replace "pa", so "ir" follows.
  patch.u16(fixture.file_field("pair", 0x20), 0xD83D);  // a pair, then two plain units
  patch.u16(fixture.file_field("pair", 0x22), 0xDE00);
  patch.u16(fixture.file_field("E", 0x20), 0x00C9);  // É: only ASCII letters fold
  auto patched = fixture;
  patched.bytes = patch.take();
  const Buffer image = in_image(patched);
  const RomFs romfs = *RomFs::open(image, PREFIX);
  const auto files = *romfs.files_in(*romfs.root());
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].name, "ab");
  EXPECT_EQ(files[1].name, "\xEF\xBF\xBDyz");
  EXPECT_EQ(files[2].name, "\xF0\x9F\x98\x80ir");
  EXPECT_EQ(files[3].name, "\xC3\x89");
  EXPECT_TRUE(romfs.find_file("\xC3\x89").has_value());
  // C3 A9 is the lower-case é, which must not match the stored É.
  EXPECT_FALSE(romfs.find_file("\xC3\xA9").has_value());
}

TEST(RomFs, IvfcHeaderErrors) {
  const auto fixture = game_tree().build();
  struct Case {
    const char* name;
    std::size_t at;  // patch position in the IVFC header, or the cut length
    std::uint32_t value;
    bool cut;
    const char* text;
  };
  // Offsets in these messages count from the IVFC header and the region is what is left after it,
  // so PREFIX does not appear. The block size field at 0x4C needs bytes up to 0x50, so a cut at
  // 0x4F leaves 79 bytes and fails.
  const Case cases[] = {
      {"no bytes", 0, 0, true, "read past end of data: offset 0x0 in a 0-byte region"},
      {"cut magic", 3, 0, true, "read past end of data: offset 0x0 in a 3-byte region"},
      {"zero magic", 0, 0, false, "bad magic at 0x0: expected [73, 86, 70, 67], got [0, 0, 0, 0]"},
      {"cut version", 6, 0, true, "read past end of data: offset 0x4 in a 6-byte region"},
      {"version", 4, 0x20000, false, "malformed RomFS: unexpected IVFC version"},
      {"cut master hash", 11, 0, true, "read past end of data: offset 0x8 in a 11-byte region"},
      {"cut block size", 0x4F, 0, true, "read past end of data: offset 0x4C in a 79-byte region"},
      {"block size", 0x4C, 32, false, "malformed RomFS: absurd level 3 block size"},
  };
  for (const auto& c : cases) {
    ByteWriter w;
    w.bytes() = in_image(fixture);
    if (c.cut) {
      w.resize(PREFIX + c.at);
    } else {
      w.u32(PREFIX + c.at, c.value);
    }
    auto romfs = RomFs::open(w.bytes(), PREFIX);
    ASSERT_FALSE(romfs.has_value()) << c.name;
    EXPECT_EQ(romfs.error().message(), c.text) << c.name;
  }
  ByteWriter w;
  w.bytes() = in_image(fixture);
  EXPECT_EQ(RomFs::open(w.bytes(), w.size() + 1).error().message(), oob(w.size() + 1, w.size()));
  // 0x60 + 0x10000 = 0x10060, which rounds up to 0x11000 in blocks of 2^12. The error gives that
  // position from the start of the image, along with the whole image's size.
  w.u32(PREFIX + 8, 0x10000);  // a master hash that puts level 3 past the end
  EXPECT_EQ(RomFs::open(w.bytes(), PREFIX).error().message(), oob(PREFIX + 0x11000, w.size()));
}

TEST(RomFs, Level3Errors) {
  const auto fixture = game_tree().build();
  const std::size_t L = PREFIX + fixture.level3;
  const Buffer full = in_image(fixture);
  // Level 3 errors pair an offset from the start of the image with a region length counted from
  // level 3, so the two numbers have different origins.
  const std::uint64_t region = full.size() - L;
  auto open_with = [&](std::size_t at, std::uint32_t value) {
    ByteWriter w;
    w.bytes() = full;
    w.u32(at, value);
    return RomFs::open(w.bytes(), PREFIX);
  };
  // The buffer passed to open is a temporary; the result can still be used because RomFs keeps its
  // own copies of the tables.
  auto cut_at = [&](std::size_t length) {
    return RomFs::open(Buffer(full.begin(), full.begin() + static_cast<long>(length)), PREFIX);
  };
  EXPECT_EQ(open_with(L, 0x24).error().message(),
            "malformed RomFS: level 3 header is not 0x28 bytes");
  EXPECT_EQ(cut_at(L).error().message(), oob(L, 0));
  EXPECT_EQ(cut_at(L + 2).error().message(), oob(L, 2));
  // The last header field is at 0x24 and needs four bytes, so 0x27 is one byte too few. Fields
  // before it still read, which is why the error names 0x24 and not the header's start.
  EXPECT_EQ(cut_at(L + 0x27).error().message(), oob(L + 0x24, 0x27));
  EXPECT_EQ(cut_at(L + 0x12).error().message(), oob(L + 0x10, 0x12));
  // Tables must end inside the image.
  EXPECT_EQ(open_with(L + 0x10, 0xFFFFFFF0).error().message(), oob(L + fixture.dir_table, region));
  // 0x0C holds the directory table's offset and 0x10 its length. A bad offset shows up in the
  // reported position; a bad length is reported at the table's unchanged start.
  EXPECT_EQ(open_with(L + 0x0C, 0xFFFFFFF0).error().message(), oob(L + 0xFFFFFFF0, region));
  EXPECT_EQ(open_with(L + 0x20, static_cast<std::uint32_t>(region)).error().message(),
            oob(L + fixture.file_table, region));
  // The hash tables and the data region are not checked.
  EXPECT_TRUE(open_with(L + 0x08, 0xFFFFFFF0).has_value());
  // 0x24 holds the data region's offset. Opening accepts a wild value, so the range check is left
  // to the calls that locate or fetch a file's bytes.
  EXPECT_TRUE(open_with(L + 0x24, 0xFFFFFFF0).has_value());
  EXPECT_EQ(RomFs::read_level3(full, full.size() + 4).error().message(),
            oob(full.size() + 4, full.size()));
}

TEST(RomFs, DirectoryEntryErrorsAndCutListings) {
  RomfsWriter w;
  w.file("d/one", "1").file("d/two", "2").file("d/three", "3");
  const auto fixture = w.build();
  const Buffer image = in_image(fixture);
  const RomFs romfs = *RomFs::open(image, PREFIX);
  const std::uint32_t length = romfs.dir_table_length;
  EXPECT_EQ(romfs.dir_entry_at(length + 1).error().message(), oob(length + 1, length));
  // An entry begun 8 bytes before the end fails at its name length field, 20 bytes in, and the
  // region reported is the 8-byte tail rather than the table.
  EXPECT_EQ(romfs.dir_entry_at(length - 8).error().message(), oob(length - 8 + 20, 8));
  EXPECT_FALSE(romfs.dir_entry_at(length).has_value());

  auto patched = [&](std::size_t at, std::uint32_t value) {
    ByteWriter p;
    p.bytes() = image;
    p.u32(PREFIX + at, value);
    return *RomFs::open(p.bytes(), PREFIX);
  };
  // A name past the table.
  const RomFs long_root = patched(fixture.dir_field("", 0x14), length);
  // The root's name starts at 24, right after the fixed fields, so a name as long as the table
  // must overrun it.
  EXPECT_EQ(long_root.root().error().message(), oob(24, length));
  // An unreadable root is passed on as it is, since no lookup can start without it. Damage further
  // along a chain only shortens the listing, as below.
  EXPECT_EQ(long_root.find_file("d/one").error().message(), oob(24, length));

  // A third file whose name runs past the table: the listing keeps the first two.
  const RomFs cut_name = patched(fixture.file_field("d/three", 0x1C), 0x1000);
  // The listing is a temporary that dies with this statement, so its first entry is copied out.
  const RomfsDirEntry d = cut_name.dirs_in(*cut_name.root())->front();
  EXPECT_EQ(cut_name.files_in(d)->size(), 2u);
  // A lookup sees the same shortened chain as the listing, so the dropped file counts as missing
  // and no table error appears.
  EXPECT_EQ(cut_name.find_file("d/three").error().kind(), FsError::Kind::PathNotFound);
  // A link past the table ends the listing the same way.
  const RomFs cut_link = patched(fixture.file_field("d/one", 0x04), romfs.file_table_length - 4);
  EXPECT_EQ(cut_link.files_in(cut_link.dirs_in(*cut_link.root())->front())->size(), 1u);
}

TEST(RomFs, LoopsInLinksEndTheWalkWithAnError) {
  RomfsWriter w;
  w.file("d/a/deep/x", "x").file("d/b/y", "y").file("d/f1", "1").file("d/f2", "2");
  const auto fixture = w.build();
  auto patched = [&](std::size_t at, std::uint32_t value) {
    ByteWriter p;
    p.bytes() = in_image(fixture);
    p.u32(PREFIX + at, value);
    return *RomFs::open(p.bytes(), PREFIX);
  };
  const std::string dir_loop = "malformed RomFS: directory links form a loop";
  const std::string file_loop = "malformed RomFS: file links form a loop";

  // Siblings: b's next sibling is a again.
  const RomFs siblings = patched(fixture.dir_field("d/b", 0x04), fixture.dirs.at("d/a"));
  const RomfsDirEntry d = siblings.dirs_in(*siblings.root())->front();
  EXPECT_EQ(siblings.dirs_in(d).error().message(), dir_loop);
  // No directory is called c, so the search goes all the way along the chain and meets a for the
  // second time.
  EXPECT_EQ(siblings.find_file("d/c/x").error().message(), dir_loop);
  EXPECT_EQ(siblings.find_file("d/a/deep/x")->name, "x");  // found before the loop comes round
  EXPECT_EQ(walk_all(siblings).error().message(), dir_loop);

  // A directory that is its own next sibling.
  const RomFs self = patched(fixture.dir_field("d/a", 0x04), fixture.dirs.at("d/a"));
  // With a linked to itself, b can no longer be reached, and the lookup reports the loop instead
  // of a missing path.
  EXPECT_EQ(self.find_file("d/b/y").error().message(), dir_loop);

  // Files: f2's next file is f1.
  const RomFs files = patched(fixture.file_field("d/f2", 0x04), fixture.files.at("d/f1"));
  EXPECT_EQ(files.files_in(files.dirs_in(*files.root())->front()).error().message(), file_loop);
  EXPECT_EQ(files.find_file("d/none").error().message(), file_loop);

  // A child linking back to an ancestor: every listing is fine, the tree walk is not.
  const RomFs ancestor = patched(fixture.dir_field("d/a/deep", 0x08), 0);
  EXPECT_EQ(ancestor.find_file("d/a/deep//d/a/deep/x")->name, "x");  // the root's name is empty
  // Each listing checks only its own chain, so this loop shows up only in a walk that keeps one
  // set of visits for the whole tree.
  EXPECT_EQ(walk_all(ancestor).error().message(), dir_loop);
  EXPECT_EQ(walk_all(*RomFs::open(in_image(fixture), PREFIX))->size(), 4u);
}

TEST(RomFs, VisitsStopAtWhatTheTableCanHold) {
  RomFs romfs;
  // There is room for two entries, and the spare 10 bytes are too few for a third.
  romfs.dir_table.resize(2 * ROMFS_DIR_ENTRY_SIZE + 10);
  auto visits = RomfsVisits::directories(romfs);
  EXPECT_TRUE(visits.visit(0).has_value());
  // Offset 4 lies inside the entry at 0 and still passes: visits compare offsets for repeats and
  // count them, so overlap is noticed only when there are more entries than the table can hold.
  EXPECT_TRUE(visits.visit(4).has_value());
  EXPECT_EQ(visits.visit(8).error().message(), "malformed RomFS: directory entries overlap");
  romfs.file_table.resize(ROMFS_FILE_ENTRY_SIZE);
  auto file_visits = RomfsVisits::files(romfs);
  EXPECT_TRUE(file_visits.visit(0).has_value());
  // The table is already full here, yet a repeated offset is reported as a loop; only a new one
  // counts as overlap.
  EXPECT_EQ(file_visits.visit(0).error().message(), "malformed RomFS: file links form a loop");
  EXPECT_EQ(file_visits.visit(1).error().message(), "malformed RomFS: file entries overlap");
}

// Cut and bit-flipped images open cleanly or fail; walks and lookups on whatever opens end.
// The sanitizer build checks that nothing outside the buffers is read.
TEST(RomFs, DamagedImagesNeverReadOutside) {
  RomfsWriter w = game_tree();
  // "/x" adds a root child with an empty name, so the lookups also pass through the rule that
  // resolves paths inside such a child.
  w.file("INFO/more/a.bin", "a").file("/x", "y");
  const auto fixture = w.build(0x20, 6);
  const Buffer full = in_image(fixture);
  const char* paths[] = {"info/common.zrc", "sound/bgm/title.bcstm", "readme.txt", "x", "a//b"};
  auto exercise = [&](const Buffer& image) {
    auto romfs = RomFs::open(image, PREFIX);
    if (!romfs) return;
    // A damaged length field must not make the reader hold more table bytes than the image has.
    EXPECT_LE(romfs->dir_table.size() + romfs->file_table.size(), image.size());
    (void)walk_all(*romfs);
    for (const char* p : paths) {
      if (auto f = romfs->find_file(p)) (void)romfs->file_data(image, *f);
    }
  };
  for (std::size_t n = 0; n <= full.size(); n += 3) {
    exercise(Buffer(full.begin(), full.begin() + static_cast<long>(n)));
  }
  // The fixed seed repeats the same damage on each run, so a failing round can be reproduced.
  std::mt19937 rng(11);
  const std::size_t tables = PREFIX + fixture.level3;
  for (int round = 0; round < 3000; ++round) {
    // Each round starts from the intact image, so damage does not build up beyond four flips.
    Buffer flipped = full;
    for (int k = 0; k < 4; ++k) {
      // Most flips land in the level-3 header and the tables, where links live.
      const std::size_t at = round % 4 == 0 ? PREFIX + rng() % (full.size() - PREFIX)
                                            : tables + rng() % (fixture.file_data);
      flipped[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    }
    exercise(flipped);
  }
}

}  // namespace
}  // namespace velmor::fs
