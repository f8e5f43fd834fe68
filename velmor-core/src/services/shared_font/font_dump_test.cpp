// The search for a dump of the console's font: the candidates in order, the first readable
// one taken (an empty file too), unreadable ones passed over.
#include "velmor-core/src/services/shared_font/font_dump.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "velmor-core/src/services/shared_font/font_layout.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services::shared_font {
namespace {

// Exercises the dump search from its list of paths to the bytes it returns. The list is compared
// whole, with and without a data folder; the reading tests use real files in a temporary folder
// and check both the bytes and the log lines. The log matters because it shows which candidate was
// taken and which were passed over with a warning.
TEST(SharedFontDump, CandidatesComeInTheirOrder) {
  const std::vector<std::filesystem::path> without = {
      "sysdata/shared_font.bin",
      "shared_font.bin",
      "sdmc:/switch/voverorovi/shared_font.bin",
      "sdmc:/switch/voverorovi/sysdata/shared_font.bin",
      "sdmc:/switch/tarnell/sysdata/shared_font.bin",
  };
  EXPECT_EQ(font_dump_candidates(std::nullopt), without);
  std::vector<std::filesystem::path> with = without;
  // The data folder's two entries belong at index 2, after the two relative names and before the
  // three fixed paths.
  with.insert(with.begin() + 2, {"/data/sysdata/shared_font.bin", "/data/shared_font.bin"});
  EXPECT_EQ(font_dump_candidates(std::filesystem::path("/data")), with);
}

// Gives each test its own temporary folder, removed with its contents when the test ends.
class SharedFontDumpFiles : public ::testing::Test {
 protected:
  SharedFontDumpFiles() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmor-dump-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the pattern holds the real folder name
    // only after the call.
    if (mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
  }
  ~SharedFontDumpFiles() override {
    // The error-code form keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = folder_ / name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::filesystem::path folder_;
};

TEST_F(SharedFontDumpFiles, TheFirstReadableCandidateIsTaken) {
  const std::filesystem::path missing = folder_ / "missing.bin";
  // A path that exists but is a folder must be passed over just like a missing one.
  const std::filesystem::path folder = folder_ / "a-folder";
  std::filesystem::create_directory(folder);
  const std::filesystem::path empty = write("empty.bin", "");
  const std::filesystem::path first = write("first.bin", "CFNU");
  const std::filesystem::path second = write("second.bin", "other");
  struct Case {
    const char* name;
    std::vector<std::filesystem::path> candidates;
    std::optional<std::string> bytes;
    std::optional<std::filesystem::path> logged;
  };
  const std::vector<Case> cases = {
      {"none readable", {missing, folder}, std::nullopt, std::nullopt},
      {"missing and folder passed over", {missing, folder, first, second}, "CFNU", first},
      {"an empty file counts", {empty, first}, "", empty},
      {"no candidates", {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps the lines of earlier cases out of the counts.
    ServiceLogCapture capture;
    const auto bytes = first_readable_candidate(c.candidates);
    const std::string log_text = capture.take();
    // Stops the test on a mismatch, since the expected bytes are dereferenced below whenever a
    // result exists.
    ASSERT_EQ(bytes.has_value(), c.bytes.has_value());
    if (bytes) {
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *c.bytes);
    }
    if (c.logged) {
      EXPECT_EQ(occurrences(log_text, "shared font dump found at " + c.logged->string()), 1u)
          << log_text;
    }
    // Counts the message for any path; together with the check above it proves that no other
    // candidate was reported as found.
    EXPECT_EQ(occurrences(log_text, "shared font dump found at"), c.logged ? 1u : 0u) << log_text;
  }
}

// A file larger than a font image can be is passed over with a warning, before it is read whole
// (a huge file, sparse here, would otherwise be read into memory); one of the largest size is
// taken.
TEST_F(SharedFontDumpFiles, AFileLargerThanAFontImageIsPassedOver) {
  const auto sized = [&](const std::string& name, std::uint64_t size) {
    const std::filesystem::path path = write(name, "CFNU");
    // Grows the file to the wanted size without writing the bytes out; the added part reads as
    // zeros.
    std::filesystem::resize_file(path, size);
    return path;
  };
  const std::filesystem::path largest = sized("largest.bin", MAPPABLE_FONT_BYTES);
  const std::filesystem::path over = sized("over.bin", MAPPABLE_FONT_BYTES + 1);
  // 64 GiB; the 64-bit operand is needed because the shifted value does not fit in 32 bits.
  const std::filesystem::path huge = sized("huge.bin", std::uint64_t{64} << 30);
  const std::filesystem::path small = write("small.bin", "CFNT");
  struct Case {
    std::filesystem::path first;
    std::size_t size;  // of the bytes taken
    std::size_t warnings;
  };
  // The largest allowed file is taken itself, without a warning; the other two each warn once and
  // yield to the 4-byte file behind them.
  for (const Case& c :
       {Case{largest, MAPPABLE_FONT_BYTES, 0}, Case{over, 4, 1}, Case{huge, 4, 1}}) {
    SCOPED_TRACE(c.first.string());
    ServiceLogCapture capture;
    const std::vector<std::filesystem::path> candidates = {c.first, small};
    const auto bytes = first_readable_candidate(candidates);
    const std::string log_text = capture.take();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), c.size);
    EXPECT_EQ(occurrences(log_text, "the shared font dump at " + c.first.string() +
                                        " is larger than a font image can be (0x332000 bytes), "
                                        "passing it over"),
              c.warnings)
        << log_text;
  }
}

}  // namespace
}  // namespace velmor::core::services::shared_font
