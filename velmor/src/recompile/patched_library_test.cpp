// A library recompiled from a title with its update and a loose code patch runs that code as
// it was recompiled; one recompiled from the bare dump finds the changed functions at boot.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "castforge/src/build/build_driver.hpp"
#include "testing/fixtures/log_lines.hpp"
#include "testing/fixtures/module_title_writer.hpp"
#include "testing/fixtures/patch_writer.hpp"
#include "testing/fixtures/romfs_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor-core/testing/system/loader/boot_test_support.hpp"
#include "velmor/src/recompile/patched_inputs.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::recompile {
namespace {

namespace t = velmor::testing;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t LIBRARY_UPDATE_ID = 0x0004000E00000000 | (t::TITLE_ID & 0xFFFFFFFF);
constexpr std::uint32_t ADD_R5_1 = 0xE2855001;  // in the title's main function

void save_library_input(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The offset of the first aligned word `word`, or the size.
std::size_t find_code_word(const Bytes& bytes, std::uint32_t word) {
  // Only whole words at multiples of four from the start of the buffer are compared; fewer than
  // four bytes left at the end are ignored.
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    if (base::load_le<std::uint32_t>(bytes.data() + at) == word) return at;
  }
  return bytes.size();
}

// Writes the low byte first, the order load_le reads: 0xE2855002 is stored as 02 50 85 E2. There
// is no bounds check, so the caller must pass an offset with four bytes behind it.
void store_code_word(Bytes& bytes, std::size_t at, std::uint32_t word) {
  for (unsigned i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
}

// The update's installable: the title's code with one instruction changed, and its module
// returning 2 from "one".
Bytes library_update_cia(const Bytes& code) {
  Bytes module = t::title_module();
  // The first such word is replaced, and only its low byte differs, 01 becoming 02, so the module
  // keeps its size and layout.
  store_code_word(module, find_code_word(module, 0xE3A00001), 0xE3A00002);
  // The update's CIA in the writer's form, with its own title ID and RomFS.
  t::NcchFields fields;
  fields.program_id = LIBRARY_UPDATE_ID;
  fields.exheader.program_id = LIBRARY_UPDATE_ID;
  // The section sizes are read from words 1 to 4 of the code image itself, so the code passed in
  // must begin with that table and be at least 20 bytes long.
  fields.exheader.text_size = base::load_le<std::uint32_t>(code.data() + 4);
  fields.exheader.rodata_size = base::load_le<std::uint32_t>(code.data() + 8);
  fields.exheader.data_size = base::load_le<std::uint32_t>(code.data() + 12);
  fields.exheader.bss_size = base::load_le<std::uint32_t>(code.data() + 16);
  // The module keeps the title's own path; under another one changed_modules would find no such
  // file in the game and leave it out.
  fields.romfs = t::RomfsWriter().file(t::TITLE_MODULE_PATH, module).build().bytes;
  fields.exefs = {{".code", code}};
  t::CiaFields cia;
  cia.title_id = LIBRARY_UPDATE_ID;
  cia.title_version = 0x0410;
  cia.contents = {{.index = 0, .data = t::ncch_image(fields).bytes}};
  return t::cia_image(cia).bytes;
}

// Picks out the loader's reports of changed functions, so other lines in the same log don't
// disturb the count.
std::vector<std::string> stale_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(out), [](const std::string& l) {
    return l.find("functions changed since the game was recompiled") != std::string::npos;
  });
  return out;
}

// One instruction takes three values: it adds 1 in the dump, 2 in the update and 3 after the loose
// patch. Two libraries are built, one from the patched inputs and one from the dump alone, and
// both are booted with the same update and mods.
TEST(PatchedLibrary, ALibraryBuiltWithTheUpdateAndTheModsFindsNothingChanged) {
  storage::testing::ScratchFolder home;
  const base::Bytes program = t::guest::title_program_image();
  const Bytes game_code(program.begin(), program.end());
  const std::size_t main_word = find_code_word(game_code, ADD_R5_1);
  // find_code_word returns the size when nothing matches, and storing at that offset would write
  // past the end.
  ASSERT_LT(main_word, game_code.size());
  Bytes update_code = game_code;
  store_code_word(update_code, main_word, 0xE2855002);

  const auto dump = home / "title.cia";
  save_library_input(dump, t::module_title_dumps(game_code).installable);
  const auto update = home / "update.cia";
  save_library_input(update, library_update_cia(update_code));
  const auto data_dir = home / "data";
  // One byte is enough: the word's low byte comes first in memory, so a record at main_word turns
  // the update's 0xE2855002 into 0xE2855003.
  const Bytes one{0x03};
  save_library_input(
      core::mods::mods_root(data_dir, t::TITLE_ID) / "code.ips",
      t::IpsWriter().record(static_cast<std::uint32_t>(main_word), one).end().take());

  auto inputs = patched_inputs(dump, update, t::TITLE_ID, data_dir);
  ASSERT_TRUE(inputs);
  ASSERT_TRUE(inputs->patched.code);
  // The 3 shows that the patch reached the code; the inputs are checked before any library is
  // built from them.
  EXPECT_EQ(base::load_le<std::uint32_t>(inputs->patched.code->data() + main_word), 0xE2855003);
  EXPECT_EQ(inputs->module_paths, std::vector<std::string>{std::string(t::TITLE_MODULE_PATH)});
  const auto module = inputs->patched.romfs_lookup(t::TITLE_MODULE_PATH);
  ASSERT_TRUE(module);
  // The changed word is looked for rather than the whole module compared; finding it means the
  // offset is below the size.
  EXPECT_LT(find_code_word(*module, 0xE3A00002), module->size()) << "the update's module";

  // Each build gets its own output folder, so the second library can't overwrite the first. It
  // runs gcc, and a failed build is reported and returns an empty path.
  const auto build = [&](const char* name, std::optional<castforge::image::PatchedInputs> p) {
    castforge::build::BuildOptions options;
    options.compiler = castforge::compile::CCompiler{"gcc", {}};
    options.output_dir = home / name;
    options.patched = std::move(p);
    auto built = castforge::build::build_rurodiriro_library(dump, options, {});
    EXPECT_TRUE(built) << built.error();
    return built ? *built : std::filesystem::path();
  };
  // The inputs are moved from here, so every check on them has to stand above this line.
  const auto patched_library = build("patched", std::move(inputs->patched));
  const auto bare_library = build("bare", std::nullopt);

  t::keep_log_lines("velmor_core::loader");
  // The library member is a reference; the two paths are locals that outlive the table.
  const struct {
    const std::filesystem::path& library;
    bool changed;
  } cases[] = {{patched_library, false}, {bare_library, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library.string());
    core::SystemConfig config = core::loader::test_support::test_config();
    // Update and mods are the same for both boots, so the library is the only difference between
    // the two cases.
    config.update_path = update;
    config.data_dir = data_dir;
    config.library_path = c.library;
    (void)t::take_log_lines("velmor_core::loader");
    auto system =
        core::loader::test_support::boot_ok(t::module_title_dumps(game_code).installable, config);
    ASSERT_TRUE(system);
    const auto lines = t::take_log_lines("velmor_core::loader");
    // This has to hold first: if the recompiled library were not in use, the lack of a
    // changed-functions line would prove nothing.
    ASSERT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.starts_with("running recompiled code from ");
    }));
    const auto changed = stale_lines(lines);
    if (!c.changed) {
      EXPECT_TRUE(changed.empty()) << changed.front();
      continue;
    }
    // The update and the loose patch touch the same instruction, so the bare library reports one
    // function, not two, and does so in a single line.
    ASSERT_EQ(changed.size(), 1u);
    // The function holding the patched instruction, counted.
    EXPECT_TRUE(changed[0].starts_with("1 functions changed")) << changed[0];
  }
}

}  // namespace
}  // namespace velmor::recompile
