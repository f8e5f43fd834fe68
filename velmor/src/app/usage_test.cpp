// The usage text against its golden copy.
#include "velmor/src/app/usage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace velmor::app {
namespace {

// Compares USAGE_TEXT with its golden copy, read in binary so that no line ending is translated.
// The newline count and the backslash check hold even when text and golden file change together,
// so adding a line of help means raising the 40 as well.
TEST(Usage, MatchesTheGoldenFileByteForByte) {
  std::ifstream in(VELMOR_APP_TESTDATA "/usage.txt", std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file";
  std::ostringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(USAGE_TEXT, golden.str());
  EXPECT_EQ(std::count(USAGE_TEXT.begin(), USAGE_TEXT.end(), '\n'), 40);
  EXPECT_NE(USAGE_TEXT.find("%APPDATA%\\velmor)\n"), std::string_view::npos);
}

}  // namespace
}  // namespace velmor::app
