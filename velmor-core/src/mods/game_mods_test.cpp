// Loose mods in a title's mods root: whether they change the game, the extended header they
// bring, what they lay over the game's and the update's RomFS, and the code they make.
#include "velmor-core/src/mods/game_mods.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "testing/fixtures/blz_writer.hpp"
#include "testing/fixtures/log_lines.hpp"
#include "testing/fixtures/patch_writer.hpp"
#include "testing/fixtures/romfs_writer.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "velmor-core/src/mods/mod_exheader.hpp"
#include "velmor-core/src/mods/mod_folders.hpp"
#include "velmor-core/src/mods/mod_manifest.hpp"
#include "velmor-core/testing/system/loader/boot_test_support.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-fs/src/layered.hpp"
#include "velmor-fs/src/romfs.hpp"

namespace velmor::core::mods {
namespace {

namespace t = velmor::testing;
using Bytes = std::vector<std::uint8_t>;
using loader::test_support::ScratchFolder;

// Checks the mod functions on real files: each test lays a mods root in a ScratchFolder, opens a
// small title built in memory and compares the resulting bytes, counts and log lines. The helpers
// below write mod files, build titles and lay an update over them. Log lines gather until they are
// taken, so tests empty them just before the call they check. The library tests also write a
// manifest, whose order sets the priority of the mods, with the loose files of the root behind
// them.
constexpr std::size_t MOD_CODE_SIZE =
    0x3000;  // E: two pages of text and read-only data, 0x1000 data
constexpr const char* MODS_TARGET = "velmor_core::mods";

// Makes the missing parent folders first, so a case can name a deep path at once. An existing file
// is overwritten.
void put_mod_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes mod_text(std::string_view text) {
  return {text.begin(), text.end()};
}

// The header and the extended header get the same title ID. The RomFS holds the single file
// data/a.txt, so a mod's file of that name replaces and a file of another name adds.
t::NcchFields mod_title_fields(std::uint64_t id, Bytes code, std::string_view file_text) {
  t::NcchFields f;
  f.program_id = id;
  f.exheader.program_id = id;
  f.exefs = {{".code", std::move(code)}};
  f.romfs = t::RomfsWriter().file("data/a.txt", file_text).build().bytes;
  return f;
}

fs::GameImage open_mod_title(const t::NcchFields& f) {
  auto image = fs::GameImage::open_image(fs::RomImage::from_bytes(t::ncch_image(f).bytes));
  EXPECT_TRUE(image) << image.error().message();
  return std::move(*image);
}

// ASSERT_TRUE needs a function that returns void. When it fails it leaves this helper only, and
// the calling test goes on.
void lay_mod_update(fs::GameImage& game, const t::NcchFields& f) {
  auto update = fs::Ncch::open(fs::RomImage::from_bytes(t::ncch_image(f).bytes), 0);
  ASSERT_TRUE(update) << update.error().message();
  game.layer_update(fs::UpdateLayer{std::move(*update), f.program_id, 0x10});
}

// Looks for part of a line, so callers need not spell out the scratch folder's path.
bool mods_logged(const std::vector<std::string>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// The size cuts the header short or pads it with 0xEE: 1023 lacks the last byte, 2048 has 1024
// bytes too many.
Bytes mod_exheader_file(std::uint32_t text_address, std::size_t size, bool compressed_bit = false) {
  t::ExHeaderFields f;
  f.name = "Modded";
  f.text_address = text_address;
  f.compress_code = compressed_bit;
  Bytes bytes = t::exheader_image(f);
  bytes.resize(size, 0xEE);
  return bytes;
}

// What counts is an entry of the right kind in the right place. The files hold a single byte and
// are no usable patches, so their content plays no part here.
TEST(ModFolders, OnlyRomfsCodeAndExheaderChangeTheGame) {
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path& root)> lay;
    bool changes;
  } cases[] = {
      {"no mods root", [](const auto&) {}, false},
      {"textures alone", [](const auto& r) { put_mod_file(r / "textures" / "a.png", {1}); }, false},
      {"an empty romfs", [](const auto& r) { std::filesystem::create_directories(r / "romfs"); },
       false},
      {"a romfs file", [](const auto& r) { put_mod_file(r / "romfs" / "a.bin", {1}); }, true},
      {"a romfs_ext patch", [](const auto& r) { put_mod_file(r / "romfs_ext" / "a.ips", {1}); },
       true},
      {"code.bps in exefs", [](const auto& r) { put_mod_file(r / "exefs" / "code.bps", {1}); },
       true},
      {"code.bin at the top", [](const auto& r) { put_mod_file(r / "code.bin", {1}); }, true},
      {"exheader.bin in exefs",
       [](const auto& r) { put_mod_file(r / "exefs" / "exheader.bin", {1}); }, true},
      {"a folder named code.ips",
       [](const auto& r) { std::filesystem::create_directories(r / "code.ips"); }, false},
      {"code.ips a link to a file",
       [](const auto& r) {
         // The target lies beside the title's root and not in it, so the link is the one way to
         // reach it. Links are not followed, and the case changes nothing.
         put_mod_file(r.parent_path() / "outside.ips", {1});
         std::filesystem::create_directories(r);
         std::filesystem::create_symlink(r.parent_path() / "outside.ips", r / "code.ips");
       },
       false},
      {"exefs a link to a folder",
       [](const auto& r) {
         // The code.bin behind the link would count in a real exefs folder, which shows that the
         // folder itself is tested for being a link.
         put_mod_file(r.parent_path() / "elsewhere" / "code.bin", {1});
         std::filesystem::create_directories(r);
         std::filesystem::create_directory_symlink(r.parent_path() / "elsewhere", r / "exefs");
       },
       false},
      {"the mods root a link to a folder",
       [](const auto& r) {
         put_mod_file(r.parent_path() / "elsewhere" / "code.bin", {1});
         // The link takes the place of the root, so unlike in the two cases before, the root is
         // not created first.
         std::filesystem::create_directory_symlink(r.parent_path() / "elsewhere", r);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder data;
    c.lay(mods_root(data.path(), t::TITLE_ID));
    EXPECT_EQ(mods_change_game(data.path(), t::TITLE_ID), c.changes);
    EXPECT_FALSE(mods_change_game(data.path(), t::TITLE_ID + 1)) << "another title's mods root";
  }
}

// The two kinds of file have opposite preferences when both places hold one: exefs wins for code
// files and the top folder for the extended header.
TEST(ModFolders, CodeFilesInExefsWinAndExheadersAtTheTopWin) {
  ScratchFolder data;
  const auto root = mods_root(data.path(), t::TITLE_ID);
  put_mod_file(root / "code.ips", {1});
  put_mod_file(root / "exefs" / "code.ips", {2});
  put_mod_file(root / "exheader.bin", {3});
  put_mod_file(root / "exefs" / "exheader.bin", {4});
  EXPECT_EQ(mod_code_file(root, "code.ips"), root / "exefs" / "code.ips");
  EXPECT_EQ(mod_exheader_path(root), root / "exheader.bin");
  // A code file that is in neither place gives an empty result.
  EXPECT_FALSE(mod_code_file(root, "code.bin"));
  EXPECT_EQ(active_mod_dirs(data.path(), t::TITLE_ID), std::vector{root});
}

TEST(ModExheader, TheFirstUsableExheaderHasTheGamesTextAddressAndCompressionBit) {
  const struct {
    const char* name;
    Bytes file;
    // Part of the expected warning. With null the header has to be accepted without a log line.
    const char* warning;  // null when used
  } cases[] = {
      {"1023 bytes", mod_exheader_file(0x00100000, 1023), "is 1023 bytes, an exheader has 1024"},
      {"another text address", mod_exheader_file(0x00200000, 1024),
       "is not this game's exheader, or is still encrypted, it is left out"},
      {"2048 bytes", mod_exheader_file(0x00100000, 2048, true), nullptr},
  };
  t::keep_log_lines(MODS_TARGET);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder data;
    const auto path = mods_root(data.path(), t::TITLE_ID) / "exheader.bin";
    put_mod_file(path, c.file);
    fs::GameImage game =
        open_mod_title(mod_title_fields(t::TITLE_ID, Bytes(MOD_CODE_SIZE, 0xC0), "game"));
    (void)t::take_log_lines(MODS_TARGET);
    const auto found = find_mod_exheader(game, data.path());
    const auto lines = t::take_log_lines(MODS_TARGET);
    if (c.warning != nullptr) {
      EXPECT_FALSE(found);
      EXPECT_TRUE(mods_logged(lines, c.warning));
      // The warning also has to name the file, so that a user can find it.
      EXPECT_TRUE(mods_logged(lines, path.string()));
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(found->path, path);
    // The file had 2048 bytes and the compression bit set. What comes back is 1024 bytes with the
    // bit clear, as in the game.
    EXPECT_EQ(found->bytes, mod_exheader_file(0x00100000, 1024, false));
    EXPECT_FALSE(found->exheader.compress_code);
    EXPECT_EQ(found->exheader.name, "Modded");
  }
}

TEST(ApplyMods, LaysTheModsOverTheGameAndTheUpdateWithTheirCounts) {
  t::keep_log_lines(MODS_TARGET);
  {
    ScratchFolder data;
    fs::GameImage game =
        open_mod_title(mod_title_fields(t::TITLE_ID, Bytes(MOD_CODE_SIZE, 0xC0), "game"));
    (void)t::take_log_lines(MODS_TARGET);
    // Without a data folder, or with one that has no mods for the title, the call returns zeros
    // and logs nothing.
    EXPECT_EQ(apply_mods_to_game(game, std::nullopt), LayerStats{});
    EXPECT_EQ(apply_mods_to_game(game, data.path()), LayerStats{});
    EXPECT_TRUE(t::take_log_lines(MODS_TARGET).empty());

    // Textures make the root an active mod folder although they change no game file, so the call
    // gets as far as the layering and says so in the log.
    put_mod_file(mods_root(data.path(), t::TITLE_ID) / "textures" / "a.png", {1});
    EXPECT_EQ(apply_mods_to_game(game, data.path()), LayerStats{});
    EXPECT_EQ(
        t::take_log_lines(MODS_TARGET),
        std::vector<std::string>{"mods: active mod folders change nothing in the game's files"});
  }
  ScratchFolder data;
  const auto root = mods_root(data.path(), t::TITLE_ID);
  // One name the game has and one it lacks, to tell the two counts apart.
  put_mod_file(root / "romfs" / "data" / "a.txt", mod_text("mod"));
  put_mod_file(root / "romfs" / "data" / "new.txt", mod_text("new"));
  put_mod_file(root / "exheader.bin", mod_exheader_file(0x00100000, 1024));
  fs::GameImage game =
      open_mod_title(mod_title_fields(t::TITLE_ID, Bytes(MOD_CODE_SIZE, 0xC0), "game"));
  // The update has a title ID of its own, yet the mods found under the game's ID are laid over it
  // as well.
  lay_mod_update(game, mod_title_fields(0x0004000E000F7E00, Bytes(MOD_CODE_SIZE, 0xD0), "update"));
  (void)t::take_log_lines(MODS_TARGET);
  // The sum over both images: each has one file replaced and one added.
  EXPECT_EQ(apply_mods_to_game(game, data.path()), (LayerStats{2, 2, 0, 0}));
  EXPECT_EQ(t::take_log_lines(MODS_TARGET),
            (std::vector<std::string>{
                "mods: the game's exheader is " + (root / "exheader.bin").string(),
                "mods (1 dir): 1 files replaced, 1 added, 0 patched, 0 removed",
                "mods over the update's files: 1 replaced, 1 added, 0 patched, 0 removed"}));
  // The game's image now carries the mod's extended header.
  EXPECT_EQ(game.exheader.name, "Modded");
  ASSERT_TRUE(game.layered);
  ASSERT_TRUE(game.update->image.layered);
}

TEST(PatchedCode, TheModsReplaceAndPatchTheNewestLayersCode) {
  const Bytes game_code(MOD_CODE_SIZE, 0xC0);
  Bytes varied(MOD_CODE_SIZE);
  // The value changes every 64 bytes, from 0 to 191 over 0x3000 bytes. Such runs pack well, so the
  // compressed form is shorter than E.
  for (std::size_t i = 0; i < varied.size(); ++i) varied[i] = static_cast<std::uint8_t>(i / 64);
  const Bytes packed = t::blz_compress(varied).value();
  // Shorter than E but no BLZ data, and E long yet BLZ data: both used as read.
  const Bytes short_plain(0x100, 0x21);
  // BLZ data is read from its end, so zeros put in front leave it decodable while bringing the
  // file to exactly E bytes. The length alone then keeps it from being unpacked.
  Bytes long_packed = packed;
  long_packed.insert(long_packed.begin(), MOD_CODE_SIZE - packed.size(), 0);
  Bytes ips_target = varied;
  ips_target[0] = 0x77;
  const Bytes one{0x77};
  const Bytes restore{0xC0};
  Bytes bps_target = game_code;
  bps_target[1] = 0x66;
  // Rebuilds the code in three pieces: byte 0 from the source, 0x66 for byte 1, and 0x2FFE bytes
  // copied from source offset 2. 1 + 1 + 0x2FFE is 0x3000.
  const Bytes bps = t::BpsWriter(MOD_CODE_SIZE, MOD_CODE_SIZE)
                        .source_read(1)
                        .target_read(Bytes{0x66})
                        .source_copy(MOD_CODE_SIZE - 2, 2)
                        .finish(game_code, bps_target);
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path& root)> lay;
    Bytes code;
    bool changed;
    // Part of a line that the log must contain, whether the case succeeds or warns.
    const char* line;
  } cases[] = {
      {"a compressed code.bin with its patch",
       [&](const auto& r) {
         // The replacement lies in exefs and the patch at the top of the same root. The record at
         // offset 0 has to meet the unpacked code to give varied with 0x77 in front.
         put_mod_file(r / "exefs" / "code.bin", packed);
         put_mod_file(r / "code.ips", t::IpsWriter().record(0, one).end().take());
       },
       ips_target, true, "patched the game's code"},
      {"a short code.bin that is no BLZ data",
       [&](const auto& r) { put_mod_file(r / "code.bin", short_plain); }, short_plain, true,
       "mods: the game's code is "},
      {"a code.bin of length E is never decompressed",
       [&](const auto& r) { put_mod_file(r / "code.bin", long_packed); }, long_packed, true,
       "mods: the game's code is "},
      {"a broken code.ips still lets code.bps apply",
       [&](const auto& r) {
         // The IPS file fails without touching the code. That matters to the BPS patch, which
         // checks its source against a checksum and fits the game's own code only.
         put_mod_file(r / "code.ips", mod_text("not a patch"));
         put_mod_file(r / "code.bps", bps);
       },
       bps_target, true, "code.ips: "},
      {"a patch writing back the game's bytes",
       [&](const auto& r) {
         // Byte 5 is 0xC0 already. The patch is applied and logged, yet the code counts as
         // unchanged.
         put_mod_file(r / "code.ips", t::IpsWriter().record(5, restore).end().take());
       },
       game_code, false, "patched the game's code"},
  };
  t::keep_log_lines(MODS_TARGET);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder data;
    c.lay(mods_root(data.path(), t::TITLE_ID));
    fs::GameImage game = open_mod_title(mod_title_fields(t::TITLE_ID, game_code, "game"));
    (void)t::take_log_lines(MODS_TARGET);
    const auto code = patched_code_binary(game, data.path());
    ASSERT_TRUE(code) << code.error().message();
    EXPECT_EQ(code->bytes, c.code);
    EXPECT_EQ(code->mod_changed, c.changed);
    EXPECT_TRUE(mods_logged(t::take_log_lines(MODS_TARGET), c.line));

    // The mods are still on disk here. Leaving out the data folder is enough to get the game's own
    // code.
    const auto without = patched_code_binary(game, std::nullopt);
    ASSERT_TRUE(without);
    EXPECT_EQ(without->bytes, game_code);
    EXPECT_FALSE(without->mod_changed);
  }

  // An update's compressed code is the game's code the mods start from.
  ScratchFolder data;
  fs::GameImage game = open_mod_title(mod_title_fields(t::TITLE_ID, game_code, "game"));
  t::NcchFields update = mod_title_fields(0x0004000E000F7E00, packed, "update");
  // Set for the update alone; the game's code is stored plain. The result is right only if flag
  // and bytes both come from the update.
  update.exheader.compress_code = true;
  lay_mod_update(game, update);
  const auto code = patched_code_binary(game, data.path());
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(code->bytes, varied);
  // The comparison is with the unpacked code, so unpacking by itself is no change by a mod.
  EXPECT_FALSE(code->mod_changed);

  t::NcchFields no_code = mod_title_fields(t::TITLE_ID, {}, "game");
  // The ExeFS has an entry, but none named ".code".
  no_code.exefs = {{"icon", Bytes(0x10, 1)}};
  fs::GameImage bare = open_mod_title(no_code);
  // A missing ".code" is an error of the game, returned even though a data folder was given.
  const auto missing = patched_code_binary(bare, data.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "ExeFS has no .code section");
}

// Library mods under the mods root, listed in `mods.json` in the given order.
struct LibraryMod {
  const char* id;
  bool enabled = true;
};

// Writes the manifest anew on each call, so a test can call it again with other flags for mods
// whose files are already there. Existing folders keep their content.
std::filesystem::path put_library_mods(const std::filesystem::path& data,
                                       std::initializer_list<LibraryMod> mods) {
  const auto root = mods_root(data, t::TITLE_ID);
  ModManifest manifest;
  for (const LibraryMod& m : mods) {
    std::filesystem::create_directories(root / "library" / m.id);
    manifest.mods.push_back(ModEntry{.id = m.id, .name = m.id, .enabled = m.enabled});
  }
  EXPECT_TRUE(ModManifest::save(data, t::TITLE_ID, manifest));
  return root;
}

// The file's text in the game's RomFS as the mods laid it.
std::string layered_text(const fs::GameImage& game, std::string_view path) {
  // Each failure gives a marker text of its own, which then shows up in the failed comparison.
  if (!game.layered) return "<not layered>";
  // Reads the laid RomFS into memory as a whole and parses it again, so the text comes through the
  // file tables and not from the mod's folder.
  Bytes image(game.layered->size());
  EXPECT_EQ(game.layered->read_at(*game.image, 0, image), image.size());
  auto romfs = fs::RomFs::read_level3(image, 0);
  if (!romfs) return "<no romfs>";
  const auto entry = romfs->find_file(path);
  if (!entry) return "<missing>";
  const auto data = romfs->file_data(image, *entry);
  return data ? std::string(data->begin(), data->end()) : "<outside>";
}

TEST(LibraryMods, EnabledEntriesInManifestOrderThenTheRoot) {
  ScratchFolder data;
  const auto root = put_library_mods(data.path(), {{"a"}, {"off", false}, {"c"}});
  const auto lib = root / "library";
  put_mod_file(lib / "a" / "textures" / "t.png", {1});
  put_mod_file(lib / "off" / "textures" / "t.png", {1});
  // The name is right but it is a file, so it must not appear among the packs. The mod itself
  // stays active.
  put_mod_file(lib / "c" / "textures", {1});  // a file, not a pack
  // Manifest order with the disabled mod left out and the root last, which gives the loose files
  // the lowest priority.
  EXPECT_EQ(active_mod_dirs(data.path(), t::TITLE_ID),
            (std::vector<std::filesystem::path>{lib / "a", lib / "c", root}));
  EXPECT_EQ(active_texture_pack_dirs(data.path(), t::TITLE_ID),
            (std::vector<std::filesystem::path>{lib / "a" / "textures"}));
  // The folder is empty and is listed all the same.
  std::filesystem::create_directories(root / "textures");
  EXPECT_EQ(active_texture_pack_dirs(data.path(), t::TITLE_ID),
            (std::vector<std::filesystem::path>{lib / "a" / "textures", root / "textures"}));

  // A textures-only mod is active yet changes nothing.
  t::keep_log_lines(MODS_TARGET);
  EXPECT_FALSE(mods_change_game(data.path(), t::TITLE_ID));
  fs::GameImage game =
      open_mod_title(mod_title_fields(t::TITLE_ID, Bytes(MOD_CODE_SIZE, 0xC0), "game"));
  (void)t::take_log_lines(MODS_TARGET);
  EXPECT_EQ(apply_mods_to_game(game, data.path()), LayerStats{});
  EXPECT_EQ(
      t::take_log_lines(MODS_TARGET),
      std::vector<std::string>{"mods: active mod folders change nothing in the game's files"});

  // The file would replace the game's data/a.txt if its mod were enabled.
  put_mod_file(lib / "off" / "romfs" / "data" / "a.txt", mod_text("off"));
  EXPECT_FALSE(mods_change_game(data.path(), t::TITLE_ID)) << "a disabled mod";
  // The mod c is enabled, and the mere presence of the file is enough.
  put_mod_file(lib / "c" / "exefs" / "code.ips", {1});
  EXPECT_TRUE(mods_change_game(data.path(), t::TITLE_ID));
}

TEST(LibraryMods, EachRomfsFileComesFromTheHighestPriorityFolderHoldingIt) {
  t::keep_log_lines(MODS_TARGET);
  ScratchFolder data;
  const auto root = put_library_mods(data.path(), {{"first"}, {"second"}});
  const auto lib = root / "library";
  // a.txt lies in three folders, b.txt in two and c.txt in one, so each priority wins exactly one
  // file.
  put_mod_file(lib / "first" / "romfs" / "data" / "a.txt", mod_text("first a"));
  put_mod_file(lib / "second" / "romfs" / "data" / "a.txt", mod_text("second a"));
  put_mod_file(lib / "second" / "romfs" / "data" / "b.txt", mod_text("second b"));
  put_mod_file(root / "romfs" / "data" / "a.txt", mod_text("loose a"));
  put_mod_file(root / "romfs" / "data" / "b.txt", mod_text("loose b"));
  put_mod_file(root / "romfs" / "data" / "c.txt", mod_text("loose c"));

  // Opens a fresh title each time, since layering changes the image. The log is emptied after
  // opening, so what stays in it comes from the mods.
  const auto lay = [&] {
    fs::GameImage game =
        open_mod_title(mod_title_fields(t::TITLE_ID, Bytes(MOD_CODE_SIZE, 0xC0), "game"));
    (void)t::take_log_lines(MODS_TARGET);
    (void)apply_mods_to_game(game, data.path());
    return game;
  };
  fs::GameImage game = lay();
  // Counted by file in the result and not by copy in the folders: a.txt is replaced once, b.txt
  // and c.txt are added.
  EXPECT_EQ(
      t::take_log_lines(MODS_TARGET),
      std::vector<std::string>{"mods (3 dirs): 1 files replaced, 2 added, 0 patched, 0 removed"});
  EXPECT_EQ(layered_text(game, "data/a.txt"), "first a");
  EXPECT_EQ(layered_text(game, "data/b.txt"), "second b");
  EXPECT_EQ(layered_text(game, "data/c.txt"), "loose c");

  // Disabled, the first mod contributes nothing.
  put_library_mods(data.path(), {{"first", false}, {"second"}});
  // a.txt now comes from the second mod. The counts are unchanged because the same three names are
  // still covered.
  game = lay();
  EXPECT_EQ(
      t::take_log_lines(MODS_TARGET),
      std::vector<std::string>{"mods (2 dirs): 1 files replaced, 2 added, 0 patched, 0 removed"});
  EXPECT_EQ(layered_text(game, "data/a.txt"), "second a");
}

TEST(LibraryMods, TheEarliersCodeBinDiscardsTheLatersPatch) {
  ScratchFolder data;
  const auto root = put_library_mods(data.path(), {{"first"}, {"second"}});
  const auto lib = root / "library";
  const Bytes first(MOD_CODE_SIZE, 0x11);
  // Both mods bring a replacement and a patch for a different byte, so the result shows whose
  // patch survived.
  put_mod_file(lib / "first" / "code.bin", first);
  put_mod_file(lib / "first" / "exefs" / "code.ips",
               t::IpsWriter().record(0, Bytes{0x77}).end().take());
  put_mod_file(lib / "second" / "code.bin", Bytes(MOD_CODE_SIZE, 0x22));
  put_mod_file(lib / "second" / "code.ips", t::IpsWriter().record(1, Bytes{0x66}).end().take());
  fs::GameImage game =
      open_mod_title(mod_title_fields(t::TITLE_ID, Bytes(MOD_CODE_SIZE, 0xC0), "g"));
  const auto code = patched_code_binary(game, data.path());
  ASSERT_TRUE(code) << code.error().message();
  Bytes expected = first;
  // The second mod goes first and makes 0x22 bytes with 0x66 at offset 1. The first mod's code.bin
  // then replaces them all and its own patch sets byte 0, so offset 1 holds 0x11 again.
  expected[0] = 0x77;
  EXPECT_EQ(code->bytes, expected);
  EXPECT_TRUE(code->mod_changed);
}

TEST(ModContentFlags, LooseTexturesAndLooseContentOfTheModsRoot) {
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path& root)> lay;
    // The flag for loose textures comes first, the one for other loose content second.
    ModContentFlags flags;
  } cases[] = {
      {"only library and mods.json",
       [](const auto& r) {
         // Content and textures inside an installed mod are not loose, so neither flag is set.
         put_mod_file(r / "library" / "a" / "romfs" / "x", {1});
         put_mod_file(r / "library" / "a" / "textures" / "t.png", {1});
         put_mod_file(r / "mods.json", mod_text(R"({"mods": [{"id": "a", "name": "A"}]})"));
       },
       {false, false}},
      {"an empty textures folder",
       [](const auto& r) { std::filesystem::create_directories(r / "textures"); },
       {false, false}},
      {"loose textures",
       [](const auto& r) { put_mod_file(r / "textures" / "t.png", {1}); },
       {true, false}},
      {"an exefs entry",
       [](const auto& r) { put_mod_file(r / "exefs" / "icon", {1}); },
       {false, true}},
      {"romfs_ext", [](const auto& r) { put_mod_file(r / "romfs_ext" / "x", {1}); }, {false, true}},
      {"code.bps", [](const auto& r) { put_mod_file(r / "code.bps", {1}); }, {false, true}},
      {"exheader.bin", [](const auto& r) { put_mod_file(r / "exheader.bin", {1}); }, {false, true}},
      {"both",
       [](const auto& r) {
         put_mod_file(r / "textures" / "t.png", {1});
         put_mod_file(r / "romfs" / "x", {1});
       },
       {true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder data;
    // The cases get the title's root as a path and create what they need, so each begins with an
    // empty data folder.
    c.lay(mods_root(data.path(), t::TITLE_ID));
    EXPECT_EQ(mod_content_flags(data.path(), t::TITLE_ID), c.flags);
  }
}

}  // namespace
}  // namespace velmor::core::mods
