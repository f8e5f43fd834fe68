// The process-wide font: built once, on first use, and the same for every caller and thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "velmor-core/src/services/shared_font/shared_font.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services::shared_font {
namespace {

TEST(SharedFontGet, EveryCallerGetsTheFontBuiltOnce) {
  // The font is built once per process, so an earlier use in a shared process would put its log
  // line before the capture starts and the count below would be 0.
  if (std::getenv("VELMOR_SHARED_FONT_GET_CASE") == nullptr) {
    GTEST_SKIP() << "runs as its own CTest entry, with the host's DejaVu fonts listed";
  }
  std::vector<const SharedFont*> seen(4, nullptr);
  std::string log_text;
  {
    ServiceLogCapture capture;
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      // Each thread writes only its own element and the vector is not resized, so the slots need
      // no lock.
      threads.emplace_back([&seen, i] { seen[i] = SharedFont::get(); });
    }
    // The joins must come before the log is taken and the slots are read, so that the build and
    // all four writes are finished.
    for (std::thread& thread : threads) thread.join();
    log_text = capture.take();
  }
  ASSERT_NE(seen[0], nullptr);
  for (const SharedFont* font : seen) EXPECT_EQ(font, seen[0]);
  EXPECT_EQ(SharedFont::get(), seen[0]);
  EXPECT_EQ(occurrences(log_text, "the shared font's stand-in draws"), 1u) << log_text;
  EXPECT_EQ(shared_font_image(0), seen[0]->lay_out(0));
}

}  // namespace
}  // namespace velmor::core::services::shared_font
