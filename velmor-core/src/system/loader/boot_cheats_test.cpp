// The title's cheats at boot: the cheat file's, then the enhancements of its build from a list.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "velmor-core/src/cheats/cheat_list.hpp"
#include "velmor-core/src/system/loader/boot_test_support.hpp"

namespace velmor::core::loader {
namespace {

using namespace test_support;
using velmor::testing::TITLE_ID;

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

constexpr std::string_view TWO_CHEATS =
    "[First]\n*viviz_enabled\n*a note\n00100000 0000000A\n\n[Second]\n00100004 0000000B\n\n";

Bytes cheats_title() {
  auto f = title_fields(Bytes(0x3000, 0x11));
  return velmor::testing::ncch_image(f).bytes;
}

std::string saved_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> cheat_names(const cheats::CheatList& list) {
  std::vector<std::string> out;
  for (const auto& c : list.cheats) out.push_back(c.name);
  return out;
}

TEST(BootCheats, TheFilesCheatsComeFirstThenTheBuildsEnhancements) {
  ScratchFolder folder;
  const auto file = cheats::cheats_file_path(folder.path(), TITLE_ID);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << TWO_CHEATS;

  SystemConfig config = test_config();
  config.data_dir = folder.path();
  config.enhancements_list = TEST_LIST;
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
  EXPECT_EQ(saved_text(file), TWO_CHEATS);
}

TEST(BootCheats, TheUpdatesVersionNamesTheBuild) {
  ScratchFolder folder;
  velmor::testing::CiaFields update;
  update.title_id = CHEATS_UPDATE_ID;
  update.title_version = 0x1020;
  update.contents = {{.index = 0, .data = cheats_title()}};
  SystemConfig config = test_config();
  config.update_path = folder.write("update.cia", velmor::testing::cia_image(update).bytes);
  config.enhancements_list = TEST_LIST;
  LoaderLogCapture capture;
  auto s = boot_ok(cheats_title(), config);
  const std::string log_text = capture.take();
  ASSERT_TRUE(s);
  EXPECT_NE(log_text.find("1 enhancements for this build, update 4.2, on: none"), std::string::npos)
      << log_text;
  EXPECT_EQ(cheat_names(s->cheats), (std::vector<std::string>{"On update"}));
}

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

}  // namespace
}  // namespace velmor::core::loader
