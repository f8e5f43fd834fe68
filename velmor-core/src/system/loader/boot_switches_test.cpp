// The scan tool and the stuck report behind their process-wide switches, on a booted title.
// Runs as its own CTest entry with VELMOR_SCAN and VELMOR_STUCK_PC set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "velmor-core/src/scan/scan.hpp"
#include "velmor-core/testing/system/loader/boot_test_support.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::loader {
namespace {

using namespace test_support;

TEST(BootSwitches, TheScanHookAndTheStuckReportWorkOnABootedTitle) {
  const char* folder_text = std::getenv("VELMOR_SCAN");
  if (std::getenv("VELMOR_LOADER_SWITCH_CASE") == nullptr || folder_text == nullptr) {
    GTEST_SKIP() << "runs as its own CTest entry";
  }
  const std::filesystem::path folder(folder_text);
  std::filesystem::create_directories(folder);
  auto f = title_fields(Bytes(0x3000, 0x11));
  auto s = boot_ok(velmor::testing::ncch_image(f).bytes);
  ASSERT_TRUE(s);

  {
    std::ofstream(folder / "scan.cmd") << "pin 0x00102000 CAFE0001\n";
  }
  for (int i = 0; i < 20; ++i) scan::step(*s);
  EXPECT_FALSE(std::filesystem::exists(folder / "scan.cmd"));
  scan::step(*s);
  EXPECT_EQ(s->memory->read_u32(0x00102000), 0xCAFE0001u);
  std::ifstream in(folder / "scan.out");
  std::stringstream out;
  out << in.rdbuf();
  EXPECT_EQ(out.str(), "0 candidates after pin 0x00102000 CAFE0001\n");

  // VELMOR_STUCK_PC lists 0x00100000: the 2,001st visit writes the report once.
  LoaderLogCapture capture;
  for (int i = 0; i < 2001; ++i) s->stuck_report(0x00100000);
  s->stuck_report(0x00100004);
  const std::string log_text = capture.take();
  EXPECT_NE(log_text.find("stuck at 00100000: fpscr "), std::string::npos) << log_text;
  EXPECT_EQ(log_text.find("stuck at 00100004"), std::string::npos);
}

}  // namespace
}  // namespace velmor::core::loader
