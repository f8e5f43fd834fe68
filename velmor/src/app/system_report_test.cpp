// The system report: its lines, the region table, the CPU and OS names, the log excerpt.
#include "velmor/src/app/system_report.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "velmor/src/updater/program_version.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

TEST(SystemReport, WholeTextOfARunningTitle) {
  ReportFacts facts;
  facts.title_name = "Cinderwing: Vigilant";
  // The explicit length of 16 keeps the six NULs after the ten-character code; without it the
  // string would stop at the first NUL and the trimming in region_of would go untested.
  facts.title = ReportTitle{0x00040000000F7E00, std::string("CTR-P-QVNE\0\0\0\0\0\0", 16)};
  facts.recompiled = true;
  facts.renderer = "Radeon 780M (Vulkan)";
  facts.log_lines = {"[    0.001 INFO  velmor] one", "[    0.002 WARN  velmor] two"};
  facts.os = "Debian GNU/Linux 12 (bookworm)";
  facts.cpu = "AMD Ryzen 7";
  // Compares the whole text, so a changed label, order, blank line or fence shows up here. The
  // version is written out as well and has to follow BUILT_IN_VERSION.
  EXPECT_EQ(format_system_report(facts),
            "Name: Cinderwing: Vigilant\n"
            "Serial: 00040000000F7E00\n"
            "Region: USA\n"
            "OS: Debian GNU/Linux 12 (bookworm)\n"
            "CPU: AMD Ryzen 7\n"
            "GPU: Radeon 780M (Vulkan)\n"
            "Velmor version: v0.3.3\n"
            "Rurodiriro: yes\n"
            "Status: \n"
            "What happens: \n"
            "\n```\n"
            "[    0.001 INFO  velmor] one\n"
            "[    0.002 WARN  velmor] two\n"
            "```\n");
}

// The report names the version the updater compares releases with.
TEST(SystemReport, VersionIsTheUpdatersOwn) {
  // The newline at the front of the pattern ties the match to the start of a line.
  EXPECT_NE(format_system_report(ReportFacts{})
                .find(fmt::format("\nVelmor version: v{}\n", updater::BUILT_IN_VERSION)),
            std::string::npos);
}

TEST(SystemReport, UnknownsEmptyLogAndTheLast40Lines) {
  ReportFacts facts;
  facts.title_name = "x";
  // Only the name is set, so this report shows the fallback of each optional fact.
  const std::string empty = format_system_report(facts);
  EXPECT_NE(empty.find("Serial: unknown\nRegion: unknown\n"), std::string::npos);
  EXPECT_NE(empty.find("GPU: unknown\n"), std::string::npos);
  EXPECT_NE(empty.find("Rurodiriro: no\n"), std::string::npos);
  // With no log lines the closing fence follows the opening one directly.
  EXPECT_TRUE(empty.ends_with("What happens: \n\n```\n```\n")) << empty;

  for (int i = 0; i < 400; ++i) facts.log_lines.push_back("line " + std::to_string(i));
  const std::string full = format_system_report(facts);
  EXPECT_EQ(full.find("line 359\n"), std::string::npos);
  const auto fence = full.find("```\n");
  // The first fence found is the opening one; its four characters are stepped over, and nine is
  // the length of the expected line with its newline.
  EXPECT_EQ(full.substr(fence + 4, 9), "line 360\n");
  EXPECT_TRUE(full.ends_with("line 399\n```\n"));
}

// The table covers each known letter, then a letter without a region, a lowercase one and a digit.
// The views holding NULs are given a length, since a plain literal would end at the first NUL.
TEST(SystemReport, RegionOfTheProductCodesLastLetter) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"CTR-P-QVNA", "World"},
      {"CTR-P-QVNC", "CHN"},
      {"CTR-P-QVNE", "USA"},
      {"CTR-P-QVNJ", "JPN"},
      {"CTR-P-QVNK", "KOR"},
      {"CTR-P-QVNP", "EUR"},
      {"CTR-P-QVNT", "TWN"},
      {"CTR-P-QVNW", "unknown"},
      {"CTR-P-QVNe", "unknown"},
      {"CTR-P-QVN1", "unknown"},
      {"", "unknown"},
      {std::string_view("\0\0\0", 3), "unknown"},
      {std::string_view("CTR-P-QVNP\0\0", 12), "EUR"},
  };
  for (const auto& [code, region] : cases) EXPECT_EQ(region_of(code), region) << code;
}

TEST(SystemReport, CpuBrandTrimmedOfNulsAndSpaces) {
  std::array<std::uint8_t, 48> brand{};
  const char* text = "  Intel(R) Core(TM) i7  ";
  // The 24 characters start at offset 1 and leave 23 NULs behind them, so both ends need NULs and
  // then spaces removed.
  std::memcpy(brand.data() + 1, text, std::strlen(text));  // a NUL first, NULs after
  EXPECT_EQ(cpu_brand_from(brand), "Intel(R) Core(TM) i7");
  std::array<std::uint8_t, 48> blank{};
  EXPECT_EQ(cpu_brand_from(blank), "unknown");
  // Spaces pass the check for an all-NUL string and are only emptied by the whitespace trim, a
  // different way to unknown than the blank array above takes.
  blank.fill(' ');
  EXPECT_EQ(cpu_brand_from(blank), "unknown");
}

TEST(SystemReport, OsPrettyNameWithoutQuotes) {
  const velmor::storage::testing::ScratchFolder temp;
  // With an empty folder path the file below would be created in the working directory.
  ASSERT_FALSE(temp.path().empty());
  const auto path = temp.path() / "os-release";
  {
    // The inner block closes the stream, so the text is on disk before os_pretty_name opens the
    // file.
    std::ofstream out(path);
    out << "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n";
  }
  EXPECT_EQ(os_pretty_name(path), "Debian GNU/Linux 12 (bookworm)");
  {
    // Opening the file again truncates it, so the name written before cannot be found.
    std::ofstream out(path);
    out << "ID=plain\n";
  }
  EXPECT_EQ(os_pretty_name(path), "Linux");
  // A missing file has to give the same fallback as one without the key.
  std::filesystem::remove(path);
  EXPECT_EQ(os_pretty_name(path), "Linux");
}

}  // namespace
}  // namespace velmor::app
