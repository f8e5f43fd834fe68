// The recompile's inputs from a title, its update CIA and a mods root: which code, extended
// header and modules take the dump's place, and when the game is not opened at all.
#include "velmor/src/recompile/patched_inputs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>

#include "testing/fixtures/blz_writer.hpp"
#include "testing/fixtures/log_lines.hpp"
#include "testing/fixtures/patch_writer.hpp"
#include "testing/fixtures/romfs_writer.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor/src/app/helpers.hpp"
#include "velmor/src/recompile/changed_modules.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::recompile {
namespace {

namespace t = velmor::testing;
using storage::testing::ScratchFolder;
using Bytes = std::vector<std::uint8_t>;

// The game's low 32 bits under another high word; the mask clears the game's own high word, so the
// two halves can't mix.
constexpr std::uint64_t INPUT_UPDATE_ID = 0x0004000E00000000 | (t::TITLE_ID & 0xFFFFFFFF);
constexpr std::size_t INPUT_CODE_SIZE =
    0x3000;  // two pages of text and read-only data, one of data

Bytes input_text(std::string_view text) {
  return {text.begin(), text.end()};
}

// Parent folders are created because the cases write into nested ones such as romfs/modules. The
// temporary stream closes at the end of its statement, so the file is complete before
// patched_inputs reads it.
void write_input_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The three section sizes add up to INPUT_CODE_SIZE (3 * 0x1000 = 0x3000). The whole code is one
// repeated byte, so a single comparison tells whose code came out: 0xC0 for the game, 0xD0 for the
// update.
t::NcchFields input_title_fields(std::uint64_t program_id, std::uint8_t code_fill) {
  t::NcchFields f;
  f.program_id = program_id;
  f.exheader.program_id = program_id;
  f.exheader.text_size = 0x1000;
  f.exheader.rodata_size = 0x1000;
  f.exheader.data_size = 0x1000;
  f.exefs = {{".code", Bytes(INPUT_CODE_SIZE, code_fill)}};
  return f;
}

// Each file's text names its owner. No case changes modules/b.cro, and data/level.bin is not a
// module, so neither may ever be answered by the lookup.
Bytes input_game_dump() {
  t::NcchFields f = input_title_fields(t::TITLE_ID, 0xC0);
  f.romfs = t::RomfsWriter()
                .file("static.crs", "game crs")
                .file("modules/a.cro", "game a")
                .file("modules/b.cro", "game b")
                .file("data/level.bin", "game level")
                .build()
                .bytes;
  return t::ncch_image(f).bytes;
}

t::NcchFields input_update_fields() {
  t::NcchFields f = input_title_fields(INPUT_UPDATE_ID, 0xD0);
  f.exheader.name = "Update";
  f.romfs = t::RomfsWriter()
                .file("static.crs", "game crs")
                .file("modules/a.cro", "update a")
                .file("modules/new.cro", "update new")
                .file("data/level.bin", "update level")
                .build()
                .bytes;
  return f;
}

Bytes input_update_cia() {
  t::CiaFields f;
  f.title_id = INPUT_UPDATE_ID;
  f.title_version = 0x0410;
  f.contents = {{.index = 0, .data = t::ncch_image(input_update_fields()).bytes}};
  return t::cia_image(f).bytes;
}

// Everything but the name, text address and compression bit comes from the game's own fields, so a
// case can vary just the address or the bit.
Bytes exheader_with(std::uint32_t text_address, bool compressed_bit) {
  t::ExHeaderFields f = input_title_fields(t::TITLE_ID, 0).exheader;
  f.name = "Modded";
  f.text_address = text_address;
  f.compress_code = compressed_bit;
  return t::exheader_image(f);
}

// A patch of one record that sets the byte at offset 0 and leaves the rest of the code alone.
Bytes ips_at_zero(std::uint8_t value) {
  const Bytes one{value};
  return t::IpsWriter().record(0, one).end().take();
}

// Whose extended header the result should carry; None means the field stays empty and the dump's
// header is used.
enum class InputHeader { None, Update, Mod };

// One row of the table test. When present is false, the code, header and module expectations are
// not looked at, since there is no result to hold them.
struct InputCase {
  const char* name;
  bool with_update;
  // Called with the title's mods folder, which may not exist yet; write_input_file creates what it
  // needs.
  std::function<void(const std::filesystem::path& mods)> lay_mods;
  bool present;
  std::optional<Bytes> code;
  InputHeader exheader;
  std::vector<std::pair<std::string, std::string>> modules;  // lookups that answer, and their text
  const char* log_line = nullptr;
};

TEST(PatchedInputs, TheUpdateAndTheModsTakeTheDumpsPlace) {
  Bytes plain_mod_code(INPUT_CODE_SIZE, 0x22);
  Bytes varied(INPUT_CODE_SIZE);
  // Runs of 64 equal bytes compress well, and 0x3000 / 64 = 192 different values fit in a byte
  // without wrapping, so a misplaced run after unpacking would show.
  for (std::size_t i = 0; i < varied.size(); ++i) varied[i] = static_cast<std::uint8_t>(i / 64);
  const auto packed = t::blz_compress(varied);
  // The packed form has to be shorter than the code, or the compressed case would not differ in
  // size from a plain code.bin.
  ASSERT_TRUE(packed && packed->size() < INPUT_CODE_SIZE);
  Bytes after_ips = plain_mod_code;
  after_ips[0] = 0x33;
  // The expected code builds up in steps: 0x22 everywhere from code.bin, 0x33 at byte 0 from the
  // IPS, then 0x44 at byte 1 from the BPS.
  Bytes after_bps = after_ips;
  after_bps[1] = 0x44;
  // The commands cover the target exactly: one byte kept, one new byte, then 0x3000 - 2 bytes
  // copied from offset 2. The source is the IPS result, and BPS carries a checksum of its source,
  // so this patch fits only code that the IPS has already changed.
  const Bytes bps = t::BpsWriter(INPUT_CODE_SIZE, INPUT_CODE_SIZE)
                        .source_read(1)
                        .target_read(Bytes{0x44})
                        .source_copy(INPUT_CODE_SIZE - 2, 2)
                        .finish(after_ips, after_bps);
  // With no code.bin and no update, an IPS applies to the game's own 0xC0 bytes.
  Bytes game_code_patched(INPUT_CODE_SIZE, 0xC0);
  game_code_patched[0] = 0x55;

  const InputCase cases[] = {
      {"textures alone change nothing",
       false,
       [](const auto& mods) { write_input_file(mods / "textures" / "a.png", Bytes{1}); },
       false,
       std::nullopt,
       InputHeader::None,
       {}},
      {"a mod's STATIC.CRS replaces the root's static.crs",
       false,
       [](const auto& mods) {
         // The mod's file name is in capitals while the lookup asks for "static.crs", so the match
         // has to ignore case all the way through.
         write_input_file(mods / "romfs" / "STATIC.CRS", input_text("mod crs"));
       },
       true,
       std::nullopt,
       InputHeader::None,
       {{"static.crs", "mod crs"}}},
      {"a module the game lacks is left out",
       false,
       [](const auto& mods) {
         // This is the mod's only file and the game has no such path, so the list ends up empty
         // and there is no result at all.
         write_input_file(mods / "romfs" / "modules" / "extra.cro", input_text("mod extra"));
       },
       false,
       std::nullopt,
       InputHeader::None,
       {}},
      {"the update and a mod change one module",
       true,
       [](const auto& mods) {
         // The update holds the same module in lower case. The mod's text must win, while
         // static.crs and the code still come from the update.
         write_input_file(mods / "romfs" / "Modules" / "A.CRO", input_text("mod a"));
       },
       true,
       Bytes(INPUT_CODE_SIZE, 0xD0),
       InputHeader::Update,
       {{"modules/a.cro", "mod a"}, {"static.crs", "game crs"}}},
      {"the update alone",
       true,
       [](const auto&) {},
       true,
       Bytes(INPUT_CODE_SIZE, 0xD0),
       InputHeader::Update,
       {{"modules/a.cro", "update a"}, {"MODULES/A.CRO", "update a"}, {"static.crs", "game crs"}}},
      {"a compressed code.bin",
       false,
       [&](const auto& mods) { write_input_file(mods / "exefs" / "code.bin", *packed); },
       true,
       varied,
       InputHeader::None,
       {}},
      {"a plain code.bin",
       false,
       [&](const auto& mods) { write_input_file(mods / "code.bin", plain_mod_code); },
       true,
       plain_mod_code,
       InputHeader::None,
       {}},
      {"code.bin, then code.ips, then code.bps",
       false,
       [&](const auto& mods) {
         // The files are laid down in the reverse of the order in which they apply, and in two
         // different folders; the result must follow the kind of file, not where or when it was
         // written.
         write_input_file(mods / "code.bps", bps);
         write_input_file(mods / "exefs" / "code.ips", ips_at_zero(0x33));
         write_input_file(mods / "exefs" / "code.bin", plain_mod_code);
       },
       true,
       after_bps,
       InputHeader::None,
       {}},
      {"a foreign exheader is left out",
       false,
       [](const auto& mods) {
         // Only the text address is foreign to the game. With the header refused and nothing else
         // in the folder, no result is left, and the log line is the one sign of the reason.
         write_input_file(mods / "exheader.bin", exheader_with(0x00200000, false));
       },
       false,
       std::nullopt,
       InputHeader::None,
       {},
       "is not this game's exheader, or is still encrypted, it is left out"},
      {"a mod's exheader goes with its code",
       false,
       [](const auto& mods) {
         // The IPS beside it is needed: a header with neither code nor modules gives no result.
         // The compression bit is set here and expected clear in the output.
         write_input_file(mods / "exefs" / "exheader.bin", exheader_with(0x00100000, true));
         write_input_file(mods / "code.ips", ips_at_zero(0x55));
       },
       true,
       game_code_patched,
       InputHeader::Mod,
       {}},
  };

  t::keep_log_lines("velmor::recompile");
  t::keep_log_lines("velmor_core::mods");
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so no mod or update file carries over to the next.
    ScratchFolder home;
    const auto dump = home / "title.cxi";
    write_input_file(dump, input_game_dump());
    std::optional<std::filesystem::path> update;
    if (c.with_update) {
      update = home / "update.cia";
      write_input_file(*update, input_update_cia());
    }
    const auto data_dir = home / "data";
    c.lay_mods(core::mods::mods_root(data_dir, t::TITLE_ID));

    (void)t::take_log_lines("velmor::recompile");
    (void)t::take_log_lines("velmor_core::mods");
    // Both logs were drained just before, so the lines taken after this call belong to it and not
    // to the fixtures.
    const auto inputs = patched_inputs(dump, update, t::TITLE_ID, data_dir);
    const auto job_lines = t::take_log_lines("velmor::recompile");
    // The message is built only when the check fails, so front() is not reached on an empty list.
    EXPECT_TRUE(job_lines.empty()) << job_lines.front();
    // An assertion rather than an expectation, because the checks below dereference the result.
    ASSERT_EQ(inputs.has_value(), c.present);
    // This stands before the early continue, since the case that expects a log line has no result.
    if (c.log_line != nullptr) {
      const auto lines = t::take_log_lines("velmor_core::mods");
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(c.log_line) != std::string::npos;
      }));
    }
    if (!inputs) continue;

    EXPECT_EQ(inputs->patched.code, c.code);
    switch (c.exheader) {
      case InputHeader::None:
        EXPECT_FALSE(inputs->patched.exheader);
        break;
      case InputHeader::Update:
        EXPECT_EQ(inputs->patched.exheader, t::exheader_image(input_update_fields().exheader));
        break;
      case InputHeader::Mod:
        // The code-compressed bit is the game's.
        EXPECT_EQ(inputs->patched.exheader, exheader_with(0x00100000, false));
        break;
    }
    for (const auto& [path, text] : c.modules) {
      EXPECT_EQ(inputs->patched.romfs_lookup(path), input_text(text)) << path;
    }
    // These hold in every case with a result: a module nobody changed, one the game lacks, and a
    // file that is no module.
    EXPECT_FALSE(inputs->patched.romfs_lookup("modules/b.cro"));
    EXPECT_FALSE(inputs->patched.romfs_lookup("modules/new.cro"));
    EXPECT_FALSE(inputs->patched.romfs_lookup("data/level.bin"));
    std::vector<std::string> paths = inputs->module_paths;
    // Paths are lowered first so that "Modules/A.CRO" and "modules/a.cro" count as one, then
    // sorted because unique drops only neighbouring repeats. A shorter list would mean a mod's
    // entry was added beside the update's.
    for (std::string& p : paths) {
      std::transform(p.begin(), p.end(), p.begin(), base::ascii_lower);
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    EXPECT_EQ(paths.size(), inputs->module_paths.size()) << "one entry per module";
  }
}

// The dump named here does not exist, and failing to open it logs a warning. An empty log
// therefore proves that the game was never opened, which a missing result alone would not.
TEST(PatchedInputs, NoUpdateAndNoModsLeaveTheGameUnopened) {
  ScratchFolder home;
  t::keep_log_lines("velmor::recompile");
  (void)t::take_log_lines("velmor::recompile");
  EXPECT_FALSE(patched_inputs(home / "missing.cxi", std::nullopt, t::TITLE_ID, home / "data"));
  EXPECT_FALSE(patched_inputs(home / "missing.cxi", std::nullopt, t::TITLE_ID, std::nullopt));
  // A mods folder that exists but holds only textures must not cause an open either.
  write_input_file(core::mods::mods_root(home / "data", t::TITLE_ID) / "textures" / "a.png", {1});
  EXPECT_FALSE(patched_inputs(home / "missing.cxi", std::nullopt, t::TITLE_ID, home / "data"));
  EXPECT_TRUE(t::take_log_lines("velmor::recompile").empty());

  // With an update the game is opened, and a missing one says so.
  EXPECT_FALSE(
      patched_inputs(home / "missing.cxi", home / "update.cia", t::TITLE_ID, std::nullopt));
  const auto lines = t::take_log_lines("velmor::recompile");
  // The update file is missing as well, but the dump is opened first and its failure returns at
  // once, so there is just one line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("mods: " + (home / "missing.cxi").string() + ": ")) << lines[0];
}

TEST(ChangedModules, PathsCompareIgnoringCaseAndLength) {
  ChangedModules list = {
      {"static.crs", {1}}, {"modules/A.cro", {2}}, {"modules/a.cro", {3}}, {"modules/a.cro2", {4}}};
  // Two entries match when case is ignored; the first one's bytes come back, not those of the
  // exact lower-case spelling.
  EXPECT_EQ(lookup_changed_module(list, "MODULES/a.CRO"), Bytes{2});
  // A path that is only the beginning of an entry's path is no match.
  EXPECT_FALSE(lookup_changed_module(list, "modules/a.cr"));
  // Both spellings go in one call, and the two that remain keep their order. "modules/a.cro2"
  // stays although it begins with the removed path.
  app::remove_entry_ignore_case(list, "Modules/A.Cro", &ChangedModule::path);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path, "static.crs");
  EXPECT_EQ(list[1].path, "modules/a.cro2");

  // The edges of the rule: ".cro" alone is enough, "cro" lacks the dot, and a further ending after
  // ".cro" rules a file out.
  const std::pair<const char*, bool> paths[] = {
      {"static.crs", true}, {"STATIC.CRS", true}, {"sub/static.crs", false},
      {".cro", true},       {"m/x.CRO", true},    {"x.cro.bak", false},
      {"cro", false},
  };
  for (const auto& [path, module] : paths) EXPECT_EQ(is_module_path(path), module) << path;
}

}  // namespace
}  // namespace velmor::recompile
