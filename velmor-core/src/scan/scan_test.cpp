// The memory scan tool: the command file, snapshots, filters, undo, dumps and pins.
#include "velmor-core/src/scan/scan.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::scan {
namespace {

using memory::GuestMemory;
using memory::MemoryKind;

// Gives each test its own temporary folder, guest memory and ScanState. Commands mostly go through
// the real file and frame counter, so the tests cover the path from scan.cmd to scan.out and not
// just run_command.
class ScanTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string, and the name
    // holds the real folder only afterwards.
    std::string name = (std::filesystem::path(::testing::TempDir()) / "velmor-scan-XXXXXX");
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    folder_ = name;
    state_.emplace(folder_);
    // Two pages of the first snapshot range, one read-only page, and one outside every range.
    const auto a = memory_.physical().alloc(memory::MemoryRegion::Application, 0x3000);
    // The first range then holds 0x2000 + 0x1000 readable bytes, which is 0xC00 or 3072 words, the
    // count many tests expect.
    memory_.map(0x00100000, a->phys, 0x2000, 3, MemoryKind::Private);
    memory_.map(0x00200000, a->phys + 0x2000, 0x1000, 1, MemoryKind::Code);
    const auto b = memory_.physical().alloc(memory::MemoryRegion::Application, 0x1000);
    memory_.map(0x02000000, b->phys, 0x1000, 3, MemoryKind::Private);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Runs the command as the tool does, through the file; answers "scan.out".
  std::string command(const std::string& text) {
    {
      // The temporary stream is closed at the end of this statement, so the text is on disk before
      // the first step looks for it.
      std::ofstream(folder_ / "scan.cmd") << text;
    }
    // Twenty steps in a row contain exactly one look at the file, wherever the frame counter stood
    // before. The pins are written on each of them.
    for (std::uint64_t i = 0; i < COMMAND_INTERVAL; ++i) state_->step(memory_);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "scan.cmd")) << text;
    return read("scan.out");
  }
  // A file that doesn't exist reads as an empty string.
  std::string read(const char* name) {
    std::ifstream in(folder_ / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::size_t count() const { return state_->candidates().size(); }
  void put_float(std::uint32_t address, float v) {
    memory_.write_u32(address, std::bit_cast<std::uint32_t>(v));
  }

  GuestMemory memory_{0, 0x4000000};
  std::filesystem::path folder_;
  std::optional<ScanState> state_;
};

// The float column has no exponent and no trailing ".0", keeps the sign of a negative zero and
// spells out NaN and inf, so large values come out as long digit strings.
TEST_F(ScanTool, OutputLinesShowHexDecimalAndThePlainFloat) {
  EXPECT_EQ(output_line({0x00100004, 0x3F800000}), "00100004 3F800000 1065353216 1\n");
  EXPECT_EQ(output_line({0xFFFFFFFC, 0x7F800000}), "FFFFFFFC 7F800000 2139095040 inf\n");
  EXPECT_EQ(output_line({0, 0x80000000}), "00000000 80000000 2147483648 -0\n");
  EXPECT_EQ(output_line({0, 0x7FC00000}), "00000000 7FC00000 2143289344 NaN\n");
  EXPECT_EQ(output_line({0, 0x60AD78EC}), "00000000 60AD78EC 1621981420 100000000000000000000\n");
}

TEST_F(ScanTool, ASnapshotHoldsEveryReadableWordOfTheRanges) {
  const std::vector<Word> words = snapshot(memory_);
  ASSERT_EQ(words.size(), 0x3000u / 4) << "the page at 0x02000000 lies outside every range";
  EXPECT_EQ(words.front().address, 0x00100000u);
  // The first mapping's 0x2000 bytes make 0x800 words, so index 0x800 is the first word of the
  // read-only page: the gap between the mappings adds no entries.
  EXPECT_EQ(words[0x800].address, 0x00200000u);
  EXPECT_EQ(words.back().address, 0x00200FFCu);
}

TEST_F(ScanTool, TheCommandFileIsReadEveryTwentiethFrameAndDeleted) {
  {
    std::ofstream(folder_ / "scan.cmd") << "snap";
  }
  // One frame short of the interval, so the file must still be there and no command may have run.
  for (int i = 0; i < 19; ++i) state_->step(memory_);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "scan.cmd"));
  EXPECT_EQ(count(), 0u);
  state_->step(memory_);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "scan.cmd"));
  EXPECT_EQ(count(), 0xC00u);
  EXPECT_EQ(read("scan.out"), "3072 candidates after snap\n");

  // A link is not followed: it stays, and nothing runs.
  {
    std::ofstream(folder_ / "elsewhere") << "unpin";
  }
  std::filesystem::create_symlink(folder_ / "elsewhere", folder_ / "scan.cmd");
  // A full interval passes, so the link has been looked at once. Had "unpin" run, scan.out would
  // name it instead of "snap".
  for (int i = 0; i < 20; ++i) state_->step(memory_);
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "scan.cmd"));
  EXPECT_EQ(read("scan.out"), "3072 candidates after snap\n");
}

TEST_F(ScanTool, FiltersKeepWhatTheirTestHoldsAndUndoGoesBack) {
  // The undo steps below count on this push. After it, "snap" adds nothing, and each filter adds
  // one list.
  EXPECT_EQ(command("equu 0"), "0 candidates after equu 0\n") << "no snapshot yet";
  EXPECT_EQ(state_->history_depth(), 1u) << "an empty list is pushed too";
  command("snap");
  command("same");
  command(" same \n");
  EXPECT_EQ(count(), 0xC00u);
  memory_.write_u32(0x00100010, 7);
  memory_.write_u32(0x00100020, 9);
  EXPECT_EQ(command("gtu 8"), "1 candidates after gtu 8\n" + output_line({0x00100020, 9}));
  command("undo");
  EXPECT_EQ(count(), 0xC00u);
  // The undo brought back the stored zeros along with the list, so both 7 and 9 count as
  // increased.
  EXPECT_EQ(command("incu"), "2 candidates after incu\n" + output_line({0x00100010, 7}) +
                                 output_line({0x00100020, 9}));
  // These three take back "incu" and the two "same" filters. What remains in the history is the
  // empty list pushed by the first "equu 0".
  command("undo");
  command("undo");
  command("undo");
  EXPECT_EQ(count(), 0xC00u) << "back to the snapshot";
  command("undo");
  command("undo");
  EXPECT_EQ(count(), 0u) << "back to before the snapshot";
  // With the history empty, undo leaves the candidates as they are.
  command("undo");
  EXPECT_EQ(count(), 0u);
}

TEST_F(ScanTool, FloatTestsNeverKeepNaNOrInfinity) {
  put_float(0x00100000, 2.5f);
  put_float(0x00100004, std::numeric_limits<float>::quiet_NaN());
  put_float(0x00100008, -std::numeric_limits<float>::infinity());
  put_float(0x0010000C, 0.5f);
  // "equu 1073741824" looks for the bits 0x40000000, which none of the four words holds. "LTF" is
  // no known test, as the names are case-sensitive, so it keeps everything, NaN and infinity
  // included.
  const struct {
    const char* filter;
    std::vector<std::uint32_t> kept;  // among the four words above
  } cases[] = {
      {"ltf 1", {0x0010000C}},
      {"gtf 1", {0x00100000}},
      {"equf 2.50001", {0x00100000}},
      {"equu 1073741824", {}},
      {"LTF 1", {0x00100000, 0x00100004, 0x00100008, 0x0010000C}},
  };
  for (const auto& c : cases) {
    command("snap");
    command(c.filter);
    std::vector<std::uint32_t> kept;
    for (const Word& w : state_->candidates()) {
      // The other words are all zero and pass tests such as "ltf 1" by the thousand, so only the
      // four prepared ones are compared.
      if (w.address < 0x00100010) kept.push_back(w.address);
    }
    EXPECT_EQ(kept, c.kept) << c.filter;
  }
  // decf and incf need both values finite.
  command("snap");
  // Against the snapshot, 2.5 to 1 and 0.5 to 0.25 are decreases. The other two pairs, NaN to 1
  // and -infinity to NaN, each hold a value that isn't finite, and the untouched zeros are equal,
  // which leaves two.
  put_float(0x00100000, 1.0f);
  put_float(0x00100004, 1.0f);
  put_float(0x00100008, std::numeric_limits<float>::quiet_NaN());
  put_float(0x0010000C, 0.25f);
  command("decf");
  ASSERT_EQ(count(), 2u);
  EXPECT_EQ(state_->candidates()[0].address, 0x00100000u);
  EXPECT_EQ(state_->candidates()[1].address, 0x0010000Cu);
}

TEST_F(ScanTool, CandidatesInMemoryThatWentAwayAreDropped) {
  command("snap");
  // Takes away the second page, 0x400 words, so 0xC00 - 0x400 = 0x800 remain. "show" keeps every
  // word it still finds, so the drop comes from the missing memory alone.
  memory_.unmap(0x00101000, 0x1000);
  command("show");
  EXPECT_EQ(count(), 0x800u);
  EXPECT_EQ(state_->candidates().back().address, 0x00200FFCu);
}

TEST_F(ScanTool, KnownCommandsWithOtherWordCountsRunAsFilters) {
  command("snap");
  const std::size_t depth = state_->history_depth();
  // With two words instead of three this isn't a dump but an unknown filter, which keeps all the
  // candidates and still adds an undo step.
  EXPECT_EQ(command("dump 100000"), "3072 candidates after dump 100000\n");
  EXPECT_EQ(command("snap now"), "3072 candidates after snap now\n");
  EXPECT_EQ(state_->history_depth(), depth + 2);
}

TEST_F(ScanTool, DumpsAreCappedAndReadUnmappedMemoryAsZero) {
  memory_.write_u32(0x00100000, 0xDEADBEEF);
  command("dump 0x100000 2");
  EXPECT_EQ(read("dump.out"), output_line({0x00100000, 0xDEADBEEF}) + "00100004 00000000 0 0\n");
  command("dump 100000 99999");
  EXPECT_EQ(std::ranges::count(read("dump.out"), '\n'), static_cast<std::ptrdiff_t>(DUMP_LIMIT));
  command("dump 100000 x");
  EXPECT_EQ(std::ranges::count(read("dump.out"), '\n'), 16) << "an unreadable count dumps 16 words";
  command("dump 100000 0");
  EXPECT_EQ(read("dump.out"), "");
  // The second word wraps to address 0; neither address is mapped, and both lines still appear.
  command("dump FFFFFFFC 2");
  EXPECT_EQ(read("dump.out"), "FFFFFFFC 00000000 0 0\n00000000 00000000 0 0\n");
}

// A dump first has the memory made current over what it reads (the GPU's drawn pixels), up to
// the top of the address space; what the sync writes is what the dump shows.
TEST_F(ScanTool, DumpsReadWhatTheSyncBeforeThemWrote) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> synced;
  state_->set_before_read([&](std::uint32_t start, std::uint32_t length) {
    synced.emplace_back(start, length);
    // Writes a word inside the dumped range, so its value can only show up if the sync runs before
    // the read.
    memory_.write_u32(0x00100004, 0xFF00FFFF);
  });
  command("dump 100000 2");
  EXPECT_EQ(read("dump.out"), "00100000 00000000 0 0\n" + output_line({0x00100004, 0xFF00FFFF}));
  command("dump FFFFFFF8 4");
  using Range = std::pair<std::uint32_t, std::uint32_t>;
  // The first dump asks for 2 words, 8 bytes. The second asks for 16 bytes, but only 8 are left
  // below the top of the address space.
  EXPECT_EQ(synced, (std::vector<Range>{{0x00100000, 8}, {0xFFFFFFF8, 8}}));
  // A dump of nothing still calls the sync, with length 0.
  command("dump 100000 0");
  EXPECT_EQ(synced.size(), 3u);
  EXPECT_EQ(synced.back(), (Range{0x00100000, 0}));
}

TEST_F(ScanTool, PinsAreWrittenEveryFrameUntilUnpinned) {
  // The pin is added on the twentieth step, after that step's pins were written, so its first
  // write comes one frame later. The value also checks that a leading plus is accepted in hex.
  command("pin 0x00100040 +1234ABCD");
  command("pin 200000 5");  // a read-only page: no effect
  memory_.write_u32(0x00100040, 0);
  // A single step reaches no command look, so this write can only come from the pins.
  state_->step(memory_);
  EXPECT_EQ(memory_.read_u32(0x00100040), 0x1234ABCDu);
  EXPECT_EQ(memory_.read_u32(0x00200000), 0u);
  command("unpin");
  memory_.write_u32(0x00100040, 0);
  state_->step(memory_);
  EXPECT_EQ(memory_.read_u32(0x00100040), 0u);
}

TEST_F(ScanTool, LongListsShowOnlyTheirCount) {
  // 3072 zero words; 71 of them set to 1 leave 3001 below 1, 72 leave 3000.
  for (std::uint32_t i = 0; i < 71; ++i) memory_.write_u32(0x00100000 + 4 * i, 1);
  // The snapshot comes after the writes, but "ltu" tests current values anyway; the stored ones
  // play no part in it.
  command("snap");
  EXPECT_EQ(command("ltu 1"), "3001 candidates after ltu 1\n");
  memory_.write_u32(0x00100000 + 4 * 71, 1);
  const std::string out = command("ltu 1");
  // The heading and 3000 candidate lines: a list exactly at LISTED_LIMIT is still written out in
  // full.
  EXPECT_EQ(std::ranges::count(out, '\n'), 3001);
  EXPECT_EQ(out.substr(0, out.find('\n')), "3000 candidates after ltu 1");
}

}  // namespace
}  // namespace velmor::core::scan
