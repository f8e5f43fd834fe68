// The stuck report: when it is written, what it says, and that it reads memory whatever the
// log level.
#include "velmor-core/src/system/stuck_report.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-cpu/src/cpu.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core {
namespace {

// Holds everything write_stuck_report takes, so the tests need no System. The counter lives on
// across visit calls within one test, which lets a test preset it and make the very next visit a
// due one.
class StuckReport : public ::testing::Test {
 protected:
  // The log filter outlives the fixture, so the level a test chose is replaced by what the
  // environment asks for.
  ~StuckReport() override {
    const char* env = std::getenv("VELMOR_LOG");
    log::set_filter(env != nullptr ? env : "info");
  }
  // The report's lines for `visits` visits alternating over the listed addresses.
  std::string visit(std::span<const std::uint32_t> pcs, std::uint64_t visits,
                    const char* filter = "warn") {
    log::set_filter(filter);
    ::testing::internal::CaptureStderr();
    // The index restarts with each call while counter_ runs on.
    for (std::uint64_t i = 0; i < visits; ++i) {
      write_stuck_report(cpu_, memory_, pcs[i % pcs.size()], listed_, counter_, log_);
    }
    return ::testing::internal::GetCapturedStderr();
  }
  static std::size_t lines_with(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search resumes one character after the last hit, so overlapping matches count too.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  cpu::Cpu cpu_;
  memory::GuestMemory memory_{0, 0x4000000};
  std::vector<std::uint32_t> listed_{0x00101000, 0x00102000};
  std::atomic<std::uint64_t> counter_{0};
  log::Logger& log_ = log::logger("velmor_core");
};

TEST_F(StuckReport, ItIsWrittenOnVisits2001And7001And12001OfAllListedAddresses) {
  const std::uint32_t both[] = {0x00101000, 0x00102000};
  // The first address gets 6001 of these visits and the second 6000. Counted apart, each would
  // report once, at its 2001st; three reports need the shared counter, and the last visit is
  // itself a due one.
  const std::string text = visit(both, 12001);
  EXPECT_EQ(lines_with(text, ": fpscr "), 3u);
  EXPECT_EQ(counter_.load(), 12001u);
  // Addresses that are not listed are not counted.
  const std::uint32_t other[] = {0x00100000};
  EXPECT_EQ(visit(other, 3000), "");
  // The counter is what tells here: 3000 counted visits would make 15001, still short of the next
  // report at 17001.
  EXPECT_EQ(counter_.load(), 12001u);
  const std::vector<std::uint32_t> none;
  listed_ = none;
  EXPECT_EQ(visit(both, 3000), "");
}

TEST_F(StuckReport, TheReportShowsRegistersMemoryTheListAndTheStack) {
  // One page holds both list nodes and the stack; r0 stays 0, which is not mapped.
  const auto a = memory_.physical().alloc(memory::MemoryRegion::Application, 0x1000);
  memory_.map(0x00300000, a->phys, 0x1000, 3, memory::MemoryKind::Private);
  for (std::uint32_t i = 0; i < 16; ++i) cpu_.r[i] = 0x1000 * i;
  cpu_.r[1] = 0x00300020;  // a node: next at +4, flags at +0x10
  cpu_.r[13] = 0x00300100;
  cpu_.s[0] = 0x3F800000;
  cpu_.fpscr = 0x03000000;
  memory_.write_u32(0x00300024, 0x00300040);
  memory_.write_u32(0x00300030, 0x000000A5);
  memory_.write_u32(0x00300044, 0x00500000);  // the next node is unmapped
  const std::uint32_t pc[] = {0x00101000};
  // The single visit below becomes the 2001st.
  counter_ = 2000;
  const std::string text = visit(pc, 1);
  EXPECT_NE(text.find("stuck at 00101000: r [00000000, 00300020, 00002000, "), std::string::npos)
      << text;
  EXPECT_NE(text.find("stuck at 00101000: s0-s15 [\"3F800000=1\", \"00000000=0\", "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("stuck at 00101000: fpscr 03000000"), std::string::npos) << text;
  EXPECT_NE(text.find("stuck at 00101000: [r1=00300020] 00000000=0 00300040="), std::string::npos)
      << text;
  EXPECT_NE(text.find("stuck at 00101000: [r0=00000000] 00000000=0 "), std::string::npos) << text;
  // The walk does not stop at null or at an unmapped node. 00500000 reads as 0, so the next node
  // is 0, which again reads as 0, until five nodes are shown.
  EXPECT_NE(text.find("stuck at 00101000: list from r1 by +4: 00300020(fA5) -> 00300040(f00) -> "
                      "00500000(f00) -> 00000000(f00) -> 00000000(f00)"),
            std::string::npos)
      << text;
  // The dump starts at 00300010, so its sixth word is the link at 00300024 and its ninth the flags
  // at 00300030.
  EXPECT_NE(text.find("stuck at 00101000: node 0 00300020 from -0x10: 00000000 00000000 00000000 "
                      "00000000 00000000 00300040 00000000 00000000 000000A5 "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("stuck at 00101000: node 1 00300040 from -0x10: "), std::string::npos);
  EXPECT_NE(text.find("stuck at 00101000: stack at 00300100: 00000000 "), std::string::npos);
  // One line each for r, s0-s15, fpscr, r1, r0, the list, node 0, node 1 and the stack.
  EXPECT_EQ(lines_with(text, "stuck at"), 9u);
}

TEST_F(StuckReport, BelowWarningLevelMemoryIsStillRead) {
  cpu_.r[1] = 0x00700000;  // unmapped: read as 0 and noted
  const std::uint32_t pc[] = {0x00102000};
  counter_ = 2000;
  // The visit is due but its lines are held back, so only the unmapped-read notes below show that
  // the report ran.
  EXPECT_EQ(visit(pc, 1, "error"), "");
  EXPECT_EQ(memory_.unmapped_counts().count(0x00700000), 1u);
  EXPECT_EQ(memory_.unmapped_counts().count(0), 1u) << "the walk went on from node 0";
}

}  // namespace
}  // namespace velmor::core
