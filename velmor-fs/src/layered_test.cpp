// Layered RomFS: mods over a game's RomFS, read back through the RomFS reader; metadata reuse,
// in-place and appended data, removal, precedence, patches, links and vanished host files.
#include "velmor-fs/src/layered.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "testing/fixtures/ivfc_writer.hpp"
#include "testing/fixtures/patch_writer.hpp"
#include "testing/fixtures/romfs_writer.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-fs/src/romfs_build.hpp"
#include "velmor-fs/testing/fs_test_support.hpp"

namespace velmor::fs {
namespace {

namespace stdfs = std::filesystem;
using Buffer = std::vector<std::uint8_t>;

using test::bytes;
std::string text(const Buffer& b) {
  return std::string(b.begin(), b.end());
}

// A fresh folder for the test's mods, removed afterwards.
class ModFolders {
 public:
  // mkdtemp rewrites the six X characters in its argument, so the pattern has to be a local,
  // mutable string. The pointer it returns points into that string, and root_ takes its own copy
  // before the string goes away.
  ModFolders() {
    std::string pattern = (stdfs::temp_directory_path() / "velmor-layered-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  // The error_code overload keeps remove_all from throwing out of a destructor; a failed cleanup
  // is ignored and doesn't fail the test.
  ~ModFolders() {
    std::error_code ec;
    stdfs::remove_all(root_, ec);
  }
  [[nodiscard]] stdfs::path path(const std::string& relative) const { return root_ / relative; }
  // Parent folders are made on the way, so a test can name a deep path directly. The temporary
  // stream closes at the end of its statement, so the data is in the file before the path is
  // returned and a build can read it at once.
  stdfs::path write(const std::string& relative, const Buffer& data) const {
    const auto p = path(relative);
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    return p;
  }
  stdfs::path write(const std::string& relative, std::string_view data) const {
    return write(relative, bytes(data));
  }
  void mkdir(const std::string& relative) const { stdfs::create_directories(path(relative)); }

 private:
  stdfs::path root_;
};

// The game: "a/b.bin", "a/c.txt", "top.dat" in its RomFS, files directly under the root.
struct Game {
  // image must stay declared ahead of romfs: members are initialized in declaration order, and
  // opening the RomFS reads image->bytes(). The result is dereferenced straight away, so the image
  // passed in has to hold a readable RomFS at offset 0.
  explicit Game(RomImageRef img) : image(std::move(img)), romfs(*RomFs::open(image->bytes(), 0)) {}
  Game()
      : Game(RomImage::from_bytes(testing::RomfsWriter()
                                      .file("a/b.bin", "hello")
                                      .file("a/c.txt", "0123456789abcdefXYZ")
                                      .file("top.dat", "top")
                                      .build()
                                      .bytes)) {}

  // The part of level 3 ahead of the file data. file_data_offset counts from the start of level 3,
  // so it also serves as the length here. Tests compare this with LayeredRomFs::metadata() to see
  // whether laying the mods changed any table.
  [[nodiscard]] Buffer game_metadata() const {
    const auto b = image->bytes().subspan(romfs.level3_offset, romfs.file_data_offset);
    return Buffer(b.begin(), b.end());
  }

  RomImageRef image;
  RomFs romfs;
};

// The whole layered image read through read_at, opened as a level-3 image.
struct Layered {
  // One read_at call has to fill the whole buffer, which also checks that size() and the readable
  // range agree. The result is opened with read_level3 because the layered image begins directly
  // at level 3. A failed open is recorded but doesn't stop the test; romfs then stays
  // default-constructed. The LayeredRomFs is held by reference and must outlive this object.
  Layered(const Game& game, const LayeredRomFs& l) : layered(l) {
    image.resize(l.size());
    EXPECT_EQ(l.read_at(*game.image, 0, image), image.size());
    auto opened = RomFs::read_level3(image, 0);
    EXPECT_TRUE(opened) << opened.error().message();
    if (opened) romfs = std::move(*opened);
  }
  // The file's bytes, or "<missing>".
  [[nodiscard]] std::string file(std::string_view path) const {
    // A path that isn't in the tables and an entry whose data can't be taken from the image give
    // different marker strings, so a failed comparison shows which of the two happened.
    const auto entry = romfs.find_file(path);
    if (!entry) return "<missing>";
    const auto data = romfs.file_data(image, *entry);
    return data ? std::string(data->begin(), data->end()) : "<outside>";
  }
  // Dereferences the lookup unchecked, so use it for paths known to exist in the layered image.
  [[nodiscard]] RomfsFileEntry entry(std::string_view path) const { return *romfs.find_file(path); }

  const LayeredRomFs& layered;
  Buffer image;
  RomFs romfs;
};

// Gathers the four counters so that one EXPECT_EQ checks them together. Tests fill it by position,
// so the field order matters: Counts{0, 2, 0, 1} means two added and one removed.
struct Counts {
  std::uint64_t replaced, added, patched, removed;
  friend bool operator==(const Counts&, const Counts&) = default;
};
Counts counts(const LayeredRomFs& l) {
  return {l.replaced(), l.added(), l.patched(), l.removed()};
}

// gtest prints a failed Counts comparison through this. It is found by argument-dependent lookup,
// so it has to stay in the namespace of Counts.
std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << "{" << c.replaced << ", " << c.added << ", " << c.patched << ", " << c.removed
            << "}";
}

// Looks for each line anywhere in the log, so neither the order of messages nor extra output
// matters. The whole log is printed when one is absent.
void expect_logged(const std::string& log, const std::vector<std::string>& lines) {
  for (const auto& line : lines)
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// Separates the two ways of getting no layer: an error is recorded as a test failure here, while
// an empty optional from a successful build is passed on. EXPECT_FALSE(build(...)) therefore
// checks for "nothing to lay" without letting an error pass for it.
std::optional<LayeredRomFs> build(const Game& game, const std::vector<stdfs::path>& mods) {
  auto result = LayeredRomFs::build(game.romfs, *game.image, mods);
  EXPECT_TRUE(result) << result.error().message();
  return result ? std::move(*result) : std::nullopt;
}

// A mod without a romfs or romfs_ext folder, a mod path that doesn't exist, and a mod whose
// entries are all unusable give no layer and no error. The unusable entries are reported in the
// log instead.
TEST(LayeredRomFs, NothingToLay) {
  const Game game;
  ModFolders mods;
  mods.write("plain/readme.txt", "no romfs here");
  mods.write("ext/romfs_ext/a/notes.txt", "not a patch");
  mods.write("ext/romfs_ext/a/b.bin.ips", "not an IPS patch either");
  mods.write("ext/romfs_ext/a/missing.bin.stub", "");
  // The directory is looked up before the stub in it matters: the expected message names nodir,
  // not x.stub.
  mods.write("ext/romfs_ext/nodir/x.stub", "");
  mods.mkdir("ext/romfs");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(build(game, {mods.path("plain"), mods.path("missing")}));
  EXPECT_FALSE(build(game, {mods.path("ext")}));
  const std::string log = ::testing::internal::GetCapturedStderr();
  expect_logged(log, {
                         "mods: " + mods.path("ext/romfs_ext/a/notes.txt").string() +
                             " is not a patch or a stub",
                         "mods: " + mods.path("ext/romfs_ext/a/b.bin.ips").string() +
                             ": malformed patch: not an IPS patch",
                         "mods: " + mods.path("ext/romfs_ext/a/missing.bin.stub").string() +
                             " is for a file the game doesn't have",
                         "mods: " + mods.path("ext/romfs_ext/nodir").string() +
                             " is for a directory the game doesn't have",
                     });
}

TEST(LayeredRomFs, SameSizeReplacementKeepsTheGameMetadata) {
  const Game game;
  ModFolders mods;
  mods.write("m/romfs/A/B.BIN", "HELLO");  // other letter case: replaces a/b.bin
  const auto l = build(game, {mods.path("m")});
  ASSERT_TRUE(l);
  EXPECT_EQ(counts(*l), (Counts{1, 0, 0, 0}));
  // "HELLO" has the 5 bytes of "hello", so neither the offset nor the size in the file's entry
  // changes and the tables must match byte for byte.
  EXPECT_EQ(l->metadata(), game.game_metadata());
  const Layered out(game, *l);
  EXPECT_EQ(out.file("a/b.bin"), "HELLO");
  EXPECT_EQ(out.file("a/c.txt"), "0123456789abcdefXYZ");
  EXPECT_EQ(out.file("top.dat"), "top");
  // The entry keeps the game's spelling even though the mod's file is called B.BIN.
  EXPECT_EQ(out.entry("a/b.bin").name, "b.bin");
  EXPECT_EQ(out.romfs.dirs_in(*out.romfs.root())->front().name, "a");
}

// The old size decides where a replacement goes. Against the 5 bytes of "hello", the 4 of "hell"
// fit in the old place and just the recorded size changes, while the 6 of "hello!" don't fit and
// need a new offset.
TEST(LayeredRomFs, ShorterReplacementStaysInPlaceLongerIsAppended) {
  const Game game;
  const auto original = *game.romfs.find_file("a/b.bin");
  ModFolders mods;
  mods.write("short/romfs/a/b.bin", "hell");
  mods.write("long/romfs/a/b.bin", "hello!");

  const auto shorter = build(game, {mods.path("short")});
  ASSERT_TRUE(shorter);
  EXPECT_NE(shorter->metadata(), game.game_metadata());
  const Layered s(game, *shorter);
  EXPECT_EQ(s.file("a/b.bin"), "hell");
  EXPECT_EQ(s.entry("a/b.bin").data_offset, original.data_offset);

  const auto longer = build(game, {mods.path("long")});
  ASSERT_TRUE(longer);
  const Layered l(game, *longer);
  EXPECT_EQ(l.file("a/b.bin"), "hello!");
  EXPECT_EQ(l.file("a/c.txt"), "0123456789abcdefXYZ");
  // Appended at the 16-byte boundary after the game's data; the old bytes stay unreferenced.
  std::uint64_t game_end = 0;
  // The end of the game's data is the furthest end of its files, whatever order the writer placed
  // them in.
  for (const auto* path : {"a/b.bin", "a/c.txt", "top.dat"}) {
    const auto e = *game.romfs.find_file(path);
    game_end = std::max(game_end, e.data_offset + e.data_size);
  }
  EXPECT_EQ(l.entry("a/b.bin").data_offset, base::align_up(game_end, 16));
  // Data offsets count from the start of the file data, which follows the metadata. Adding y turns
  // them into positions in the layered image.
  const std::uint64_t y = longer->metadata().size();
  EXPECT_EQ(text(Buffer(l.image.begin() + static_cast<long>(y + original.data_offset),
                        l.image.begin() + static_cast<long>(y + original.data_offset + 5))),
            "hello");
  // The end of the image is padded to 16 bytes too. If game_end were 35, the file would start at
  // 48 and end at 54, and the data would end at 64.
  EXPECT_EQ(longer->size(), y + base::align_up(base::align_up(game_end, 16) + 6, 16));
}

// Mods listed later are laid first. With back ahead of stub, the stub first takes out the game's
// a/b.bin and then back supplies it again, which counts as one removal and one addition instead of
// a replacement. The upper-case .STUB shows that the suffix matches in any letter case.
TEST(LayeredRomFs, StubsRemoveAndAnEarlierModAddsBack) {
  const Game game;
  ModFolders mods;
  mods.write("stub/romfs_ext/a/b.bin.STUB", "");
  mods.write("back/romfs/a/b.bin", "again");
  mods.write("back/romfs/new/x.txt", "new file");

  const auto removed = build(game, {mods.path("stub")});
  ASSERT_TRUE(removed);
  EXPECT_EQ(counts(*removed), (Counts{0, 0, 0, 1}));
  EXPECT_EQ(Layered(game, *removed).file("a/b.bin"), "<missing>");

  const auto back = build(game, {mods.path("back"), mods.path("stub")});
  ASSERT_TRUE(back);
  EXPECT_EQ(counts(*back), (Counts{0, 2, 0, 1}));
  const Layered out(game, *back);
  EXPECT_EQ(out.file("a/b.bin"), "again");
  EXPECT_EQ(out.file("new/x.txt"), "new file");
  EXPECT_EQ(out.file("top.dat"), "top");
}

// The first mod in the list has the highest precedence. Two mods replace a/c.txt, yet it counts
// once; a/b.bin is replaced and then patched, and counts as patched alone. The failed patch of
// top.dat isn't counted, which leaves {1, 0, 1, 0}.
TEST(LayeredRomFs, EarlierModWinsAndPatchesALaterReplacement) {
  const Game game;
  ModFolders mods;
  mods.write("first/romfs/a/c.txt", "first's text");
  mods.write("second/romfs/a/c.txt", "second's text");
  mods.write("second/romfs/a/b.bin", "HELLO");
  mods.write("first/romfs_ext/a/b.bin.ips",
             testing::IpsWriter().record(0, bytes("J")).end().take());
  // Its footer names a 9-byte target but the actions make 7 bytes.
  mods.write("first/romfs_ext/top.dat.bps", testing::BpsWriter(3, 9)
                                                .source_read(3)
                                                .target_read(bytes(" BPS"))
                                                .finish(bytes("top"), bytes("top BPS")));

  const auto l = build(game, {mods.path("first"), mods.path("second")});
  ASSERT_TRUE(l);
  EXPECT_EQ(counts(*l), (Counts{1, 0, 1, 0}));
  const Layered out(game, *l);
  EXPECT_EQ(out.file("a/c.txt"), "first's text");
  EXPECT_EQ(out.file("a/b.bin"), "JELLO");  // the patch applied on the later mod's file
  EXPECT_EQ(out.file("top.dat"), "top");    // the failing patch leaves it
}

TEST(LayeredRomFs, BpsPatchOfAGameFile) {
  const Game game;
  ModFolders mods;
  // The target is 3 bytes copied from the source plus 4 new ones, matching the declared 7. finish
  // gets both complete texts because a BPS patch ends with checksums of its source and target.
  mods.write("m/romfs_ext/top.dat.bps", testing::BpsWriter(3, 7)
                                            .source_read(3)
                                            .target_read(bytes(" BPS"))
                                            .finish(bytes("top"), bytes("top BPS")));
  const auto l = build(game, {mods.path("m")});
  ASSERT_TRUE(l);
  EXPECT_EQ(counts(*l), (Counts{0, 0, 1, 0}));
  EXPECT_EQ(Layered(game, *l).file("top.dat"), "top BPS");
}

TEST(LayeredRomFs, LinksAndOtherEntriesAreSkipped) {
  const Game game;
  ModFolders mods;
  // The link target really exists and is readable, so a build that followed the links would find
  // data to lay and the test would notice.
  const auto outside = mods.write("outside/secret.txt", "outside the mod");
  mods.mkdir("m/romfs/a");
  stdfs::create_symlink(outside, mods.path("m/romfs/a/b.bin"));
  stdfs::create_directory_symlink(mods.path("outside"), mods.path("m/romfs/linked"));
  // Opening a FIFO for reading normally blocks until a writer appears, so the kind of entry has to
  // be checked before it is opened.
  ASSERT_EQ(::mkfifo(mods.path("m/romfs/a/c.txt").c_str(), 0600), 0);
  mods.mkdir("linked_romfs");
  stdfs::create_directory_symlink(mods.path("outside"), mods.path("linked_romfs/romfs"));
  // The bytes FF and FE can't occur in UTF-8. The log shows a replacement character, EF BF BD, for
  // each of them.
  mods.write("m/romfs/\xFF\xFE.bin", "name that is not UTF-8");

  ::testing::internal::CaptureStderr();
  // Everything in both mods is skipped, so no layer is left to build.
  EXPECT_FALSE(build(game, {mods.path("m"), mods.path("linked_romfs")}));
  const std::string log = ::testing::internal::GetCapturedStderr();
  expect_logged(
      log,
      {
          "mods: " + mods.path("m/romfs/a/b.bin").string() + " is a symbolic link, skipped",
          "mods: " + mods.path("m/romfs/linked").string() + " is a symbolic link, skipped",
          "mods: " + mods.path("linked_romfs/romfs").string() + " is a symbolic link, skipped",
          "mods: " + mods.path("m/romfs/a/c.txt").string() + " is not a file or a folder, skipped",
          "mods: " + mods.path("m/romfs/").string() +
              "\xEF\xBF\xBD\xEF\xBF\xBD.bin has a name a "
              "RomFS can't hold",
      });
}

TEST(LayeredRomFs, DepthIsCapped) {
  const Game game;
  ModFolders mods;
  std::string deep = "m/romfs";
  // Makes exactly ROMFS_MOD_DEPTH folders below romfs. With a cap of 3, d/d/d/last.bin would be
  // taken and the folder d/d/d/d skipped; the message names that folder, not the file in it.
  for (unsigned i = 0; i < ROMFS_MOD_DEPTH; ++i) deep += "/d";
  mods.write(deep + "/last.bin", "at the cap");
  mods.write(deep + "/d/beyond.bin", "past the cap");
  ::testing::internal::CaptureStderr();
  const auto l = build(game, {mods.path("m")});
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(l);
  EXPECT_EQ(counts(*l), (Counts{0, 1, 0, 0}));
  EXPECT_NE(log.find("mods: " + mods.path(deep + "/d").string() + " is nested too deeply, skipped"),
            std::string::npos)
      << log;
}

// The mod's x.bin has to meet the game's x.bin inside the unnamed directory. One replacement and
// no addition proves that; a file laid beside that directory would count as added. with_ivfc wraps
// the bare level 3 so that Game can open it.
TEST(LayeredRomFs, ModsGoInsideAnUnnamedTopDirectory) {
  const auto level3 = build_romfs(std::vector<RomfsItem>{{"x.bin", bytes("game x")}});
  const Game game(RomImage::from_bytes(testing::with_ivfc(level3)));
  ModFolders mods;
  mods.write("m/romfs/x.bin", "mod x!");
  const auto l = build(game, {mods.path("m")});
  ASSERT_TRUE(l);
  EXPECT_EQ(counts(*l), (Counts{1, 0, 0, 0}));
  EXPECT_EQ(Layered(game, *l).file("x.bin"), "mod x!");
}

TEST(LayeredRomFs, ReadsAroundTheEdges) {
  const Game game;
  ModFolders mods;
  mods.write("m/romfs/one.bin", "1");
  mods.write("m/romfs/two.bin", "22");
  const auto l = build(game, {mods.path("m")});
  ASSERT_TRUE(l);
  const Layered out(game, *l);
  const auto one = out.entry("one.bin");
  const std::uint64_t y = l->metadata().size();
  // Between the two appended files: zeros.
  Buffer padding(15, 0xEE);
  EXPECT_EQ(l->read_at(*game.image, y + one.data_offset + 1, padding), 15u);
  EXPECT_EQ(padding, Buffer(15, 0));
  Buffer tail(100, 0xEE);
  // A read that crosses the end is cut to the 3 bytes left, and one that starts at or past the end
  // returns 0.
  EXPECT_EQ(l->read_at(*game.image, l->size() - 3, tail), 3u);
  EXPECT_EQ(l->read_at(*game.image, l->size(), tail), 0u);
  EXPECT_EQ(l->read_at(*game.image, l->size() + 100, tail), 0u);

  // read_file isn't given the game image, so it can return a mod's bytes but gives nullopt for a
  // range that still comes from the game.
  EXPECT_EQ(l->read_file(y + one.data_offset, 1), bytes("1"));
  const auto game_file = out.entry("a/c.txt");
  EXPECT_EQ(l->read_file(y + game_file.data_offset, game_file.data_size), std::nullopt);
}

TEST(LayeredRomFs, LargeHostFilesAreReadLazilyAndVanishAsZeros) {
  const Game game;
  ModFolders mods;
  // One byte over the limit is enough for the file to stay on the host and be read on demand. The
  // distinct first and last bytes show that a read covers both ends.
  Buffer big(ROMFS_MOD_MEMORY_LIMIT + 1, 0x42);
  big.front() = 'S';
  big.back() = 'E';
  const auto host = mods.write("m/romfs/big.bin", big);
  const auto l = build(game, {mods.path("m")});
  ASSERT_TRUE(l);
  // big.bin is the sole addition and is appended after the game's data, so its piece is the last
  // one.
  const auto& last = l->pieces().back();
  ASSERT_TRUE(std::holds_alternative<HostFile>(last.source));
  EXPECT_EQ(l->read_file(last.start, last.length), big);

  ::truncate(host.c_str(), 4);  // shrinks: the rest reads as zeros
  // The piece keeps the length recorded at build time, since the tables already refer to it. An
  // 8-byte read still returns 8: the 4 bytes left in the file, then 4 zeros.
  Buffer head(8, 0xEE);
  EXPECT_EQ(l->read_at(*game.image, last.start, head), 8u);
  EXPECT_EQ(head, (Buffer{'S', 0x42, 0x42, 0x42, 0, 0, 0, 0}));

  stdfs::remove(host);
  ::testing::internal::CaptureStderr();
  // With the host file gone, both ways of reading still give the full length in zeros, and the
  // failure shows in the log instead of the return value.
  Buffer gone(4, 0xEE);
  EXPECT_EQ(l->read_at(*game.image, last.start, gone), 4u);
  EXPECT_EQ(gone, Buffer(4, 0));
  EXPECT_EQ(l->read_file(last.start, last.length), Buffer(big.size(), 0));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("mods: " + host.string() + " can't be read"), std::string::npos) << log;
}

// "SAME" is as long as "same", so by size alone it would go in place. Both entries point at the
// same bytes, though, and writing there would change two.bin as well.
TEST(LayeredRomFs, FilesSharingGameDataAreNotOverwrittenInPlace) {
  auto image = testing::RomfsWriter().file("one.bin", "same").file("two.bin", "same").build();
  // Point two.bin's data at one.bin's, as a builder that merges equal files does.
  for (std::size_t k = 0; k < 8; ++k) {
    image.bytes[image.file_field("two.bin", 8 + k)] =
        image.bytes[image.file_field("one.bin", 8 + k)];
  }
  const Game game(RomImage::from_bytes(image.bytes));
  ModFolders mods;
  mods.write("m/romfs/one.bin", "SAME");
  const auto l = build(game, {mods.path("m")});
  ASSERT_TRUE(l);
  const Layered out(game, *l);
  EXPECT_EQ(out.file("one.bin"), "SAME");
  EXPECT_EQ(out.file("two.bin"), "same");
}

// layered_romfs reports whether a layer was made and keeps it in image->layered. A later call with
// nothing to lay clears the earlier layer, so files of mods no longer active don't linger. An
// image without a RomFS gives false, not an error.
TEST(LayeredRomFs, GameImageSlot) {
  testing::NcchFields spec;
  spec.romfs = testing::RomfsWriter().file("a/b.bin", "hello").build().bytes;
  auto image = GameImage::open_image(RomImage::from_bytes(testing::ncch_image(spec).bytes));
  ASSERT_TRUE(image) << image.error().message();
  ModFolders mods;
  mods.write("m/romfs/a/b.bin", "HELLO");
  mods.mkdir("empty/romfs");

  const std::vector<stdfs::path> active = {mods.path("m")};
  EXPECT_EQ(layered_romfs(*image, active), true);
  ASSERT_TRUE(image->layered);
  EXPECT_EQ(image->layered->replaced(), 1u);
  const std::vector<stdfs::path> idle = {mods.path("empty")};
  EXPECT_EQ(layered_romfs(*image, idle), false);
  EXPECT_FALSE(image->layered);

  testing::NcchFields bare;
  auto no_romfs = GameImage::open_image(RomImage::from_bytes(testing::ncch_image(bare).bytes));
  ASSERT_TRUE(no_romfs) << no_romfs.error().message();
  EXPECT_EQ(layered_romfs(*no_romfs, active), false);
}

}  // namespace
}  // namespace velmor::fs
