// The title's cheats at boot: the cheat file's, then the enhancements of its build from a list.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/cheats/cheat_list.hpp"
#include "velmor-core/src/native_code/aot_code_source.hpp"
#include "velmor-core/testing/system/loader/boot_test_support.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::loader {
namespace {

using namespace test_support;
using velmor::testing::TITLE_ID;

// The update has the title's low 32 bits under the high word 0004000E.
constexpr std::uint64_t CHEATS_UPDATE_ID = 0x0004000E00000000 | (TITLE_ID & 0xFFFFFFFF);

// The fixture title's entries for rev0 and update 4.2, and one of another title.
const std::string TEST_LIST = fmt::format(
    "# test list\r\n"
    "={:016X} Fixture\r\n"
    "Faster | rev0 | someone | The game runs faster with it.\r\n"
    "00100000 00000001\r\n"
    "Smoother | rev0 | other\r\n"
    "00100004 00000002\r\n"
    "On update | update 4.2 | later\r\n"
    "00100008 00000003\r\n"
    "=0004000000000001 Another\r\n"
    "Elsewhere | any | nobody\r\n",
    TITLE_ID);

// Laid out just as save writes it, with a blank line after each cheat, because the round trip
// below is compared byte for byte.
constexpr std::string_view TWO_CHEATS =
    "[First]\n*viviz_enabled\n*a note\n00100000 0000000A\n\n[Second]\n00100004 0000000B\n\n";

// The code is filler: the tests using this title boot it but run no frame.
Bytes cheats_title() {
  auto f = title_fields(Bytes(0x3000, 0x11));
  return velmor::testing::ncch_image(f).bytes;
}

// Read in binary, so that no line-end conversion can hide a difference.
std::string saved_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Keeps the list's order, so comparing names checks the order too.
std::vector<std::string> cheat_names(const cheats::CheatList& list) {
  std::vector<std::string> out;
  for (const auto& c : list.cheats) out.push_back(c.name);
  return out;
}

// Boots with both a cheat file and a list, then saves, to pin down the order, the choice of
// enhancements and what reaches the file.
TEST(BootCheats, TheFilesCheatsComeFirstThenTheBuildsEnhancements) {
  ScratchFolder folder;
  const auto file = cheats::cheats_file_path(folder.path(), TITLE_ID);
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // boot reads it.
  std::ofstream(file, std::ios::binary) << TWO_CHEATS;

  SystemConfig config = test_config();
  config.data_dir = folder.path();
  // The list has CRLF line ends and one heading without a description, and its names must still
  // come out whole to match.
  config.enhancements_list = TEST_LIST;
  // Names are matched with their case: "faster" does not turn on "Faster", so only "Smoother" is
  // expected in the log's list.
  config.enhancement_choices[TITLE_ID] = {"Smoother", "faster"};
  LoaderLogCapture capture;
  auto s = boot_ok(cheats_title(), config);
  const std::string log_text = capture.take();
  ASSERT_TRUE(s);
  EXPECT_NE(log_text.find("2 enhancements for this build, rev0, on: Smoother"), std::string::npos)
      << log_text;
  EXPECT_EQ(cheat_names(s->cheats),
            (std::vector<std::string>{"First", "Second", "Faster", "Smoother"}));
  EXPECT_FALSE(s->cheats.cheats[1].enhancement);
  EXPECT_TRUE(s->cheats.cheats[2].enhancement);
  EXPECT_FALSE(s->cheats.cheats[2].enabled);
  EXPECT_TRUE(s->cheats.cheats[3].enabled);

  // Saving writes the file's bytes back, without the enhancements.
  ASSERT_TRUE(cheats::CheatList::save(file, s->cheats));
  // The System holds four cheats by now, but the file gets back only the two it began with.
  EXPECT_EQ(saved_text(file), TWO_CHEATS);
}

TEST(BootCheats, TheUpdatesVersionNamesTheBuild) {
  ScratchFolder folder;
  velmor::testing::CiaFields update;
  update.title_id = CHEATS_UPDATE_ID;
  // 0x1020 is 4128: shifted right by 10 it is 4, and 258 & 0x3F is 2, which gives the list's
  // "update 4.2".
  update.title_version = 0x1020;
  // The update carries the same image as the base title, so the rev0 entries drop out because of
  // the update's version alone.
  update.contents = {{.index = 0, .data = cheats_title()}};
  SystemConfig config = test_config();
  config.update_path = folder.write("update.cia", velmor::testing::cia_image(update).bytes);
  config.enhancements_list = TEST_LIST;
  LoaderLogCapture capture;
  auto s = boot_ok(cheats_title(), config);
  const std::string log_text = capture.take();
  ASSERT_TRUE(s);
  // No choice is configured here, so the one matching enhancement is counted and added but stays
  // off.
  EXPECT_NE(log_text.find("1 enhancements for this build, update 4.2, on: none"), std::string::npos)
      << log_text;
  EXPECT_EQ(cheat_names(s->cheats), (std::vector<std::string>{"On update"}));
}

// Two ways to end up with nothing: a list that lacks the title, and no configured list, which
// falls back to the stored one that has no entry for the fixture title.
TEST(BootCheats, NoEnhancementsNoLine) {
  const struct {
    const char* name;
    std::uint64_t title;
    std::optional<std::string> list;
  } cases[] = {
      {"another title's list", TITLE_ID + 0x100, TEST_LIST},
      {"the program's list", TITLE_ID, std::nullopt},
  };
  for (const auto& c : cases) {
    auto f = title_fields(Bytes(0x3000, 0x11));
    f.program_id = c.title;
    SystemConfig config = test_config();
    config.enhancements_list = c.list;
    // A chosen name must not bring in an enhancement, or a log line, when the list has none for
    // the title.
    config.enhancement_choices[c.title] = {"Faster"};
    LoaderLogCapture capture;
    auto s = boot_ok(velmor::testing::ncch_image(f).bytes, config);
    const std::string log_text = capture.take();
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(log_text.find("enhancements for this build"), std::string::npos) << c.name << "\n"
                                                                               << log_text;
    EXPECT_TRUE(s->cheats.cheats.empty()) << c.name;
  }
}

// The counter title compiled at boot, and a cheat that rewrites the add of its step: the
// compiled function goes stale, the interpreter runs the new instruction, and the refresh is
// logged in the one frame that changed the code.
TEST(BootCheats, ACheatRewritingCompiledCodeChangesTheStep) {
  const auto layout = velmor::testing::guest::counter_title_layout();
  // A zero would send the cheat's write to address 0 instead of the add.
  ASSERT_NE(layout.step_add, 0u);
  const base::Bytes image = velmor::testing::guest::counter_title_program_image();
  const Bytes code(image.begin(), image.end());
  // The run with the cheat off is the control: the original step and no refresh line.
  for (const bool cheat_on : {false, true}) {
    SCOPED_TRACE(cheat_on);
    SystemConfig config = test_config();
    config.compile_aot = true;
    auto s = boot_ok(velmor::testing::title_program_ncch(code).bytes, config);
    ASSERT_TRUE(s);
    // Shows that the boot really chose compiled code; in the interpreter alone the new step would
    // prove nothing about stale functions.
    ASSERT_NE(dynamic_cast<native_code::AotCodeSource*>(s->code_source.get()), nullptr);
    // The leading 0 and seven address digits form the first word, so an add at 0x00100128 gives
    // "00100128 E280002A".
    cheats::Cheat cheat = cheats::Cheat::create(
        "double step", {fmt::format("0{:07X} E280002A", layout.step_add)}, {});  // add #42
    cheat.enabled = cheat_on;
    // Added after the boot, so the function was compiled from the unchanged add.
    s->cheats.cheats.push_back(std::move(cheat));
    LoaderLogCapture capture;
    // Several frames run with the cheat on, though only the first of its writes changes the code;
    // a refresh logged on each frame would fail the check for a second line.
    for (int frame = 0; frame < 5; ++frame) s->run_frame();
    const std::string log_text = capture.take();
    EXPECT_EQ(s->memory->read_u32(layout.results + 4),
              cheat_on ? 42u : velmor::testing::guest::COUNTER_STEP);
    // The first result word must have moved, or the title did not run at all.
    EXPECT_GT(s->memory->read_u32(layout.results), 0u);
    const std::string line = "cheats changed the game's code, ";
    const auto first = log_text.find(line);
    EXPECT_EQ(first != std::string::npos, cheat_on) << log_text;
    if (first != std::string::npos) {
      EXPECT_EQ(log_text.find(line, first + 1), std::string::npos) << log_text;
      // A count of 0 would mean the change was noticed but no compiled function was taken out of
      // use.
      EXPECT_EQ(log_text.find("cheats changed the game's code, 0 functions"), std::string::npos)
          << log_text;
    }
  }
}

}  // namespace
}  // namespace velmor::core::loader
