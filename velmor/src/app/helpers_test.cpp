// The front end's small helpers.
#include "velmor/src/app/helpers.hpp"

#include <gtest/gtest.h>

namespace velmor::app {
namespace {

TEST(FrontEndHelpers, NonblankLinesAreTrimmedWithoutCarriageReturns) {
  EXPECT_EQ(nonblank_lines("  one \r\n\r\n\ttwo\n \n\u00A0three\u3000\r\n"),
            (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(nonblank_lines("").empty());
  EXPECT_TRUE(nonblank_lines("\r\n \n").empty());
}

TEST(FrontEndHelpers, ParentFolders) {
  EXPECT_EQ(parent_folder("/data/cheats/X.txt"), std::filesystem::path("/data/cheats"));
  EXPECT_EQ(parent_folder("X.txt"), std::nullopt);
  EXPECT_EQ(parent_folder("/"), std::nullopt);
}

}  // namespace
}  // namespace velmor::app
