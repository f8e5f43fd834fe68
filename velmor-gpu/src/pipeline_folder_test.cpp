// The process-wide pipeline folder slot.
#include "velmor-gpu/src/pipeline_folder.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace velmor::gpu {
namespace {

// Checks that the slot returns independent copies of the folder set last, and that readers racing
// a writer see one whole path or the other.
TEST(PipelineFolder, AnswersWhatWasSetLast) {
  set_pipeline_folder(std::nullopt);
  EXPECT_EQ(pipeline_folder(), std::nullopt);
  set_pipeline_folder("/data/cache/pipelines");
  auto first = pipeline_folder();
  const auto second = pipeline_folder();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, std::filesystem::path("/data/cache/pipelines"));
  first->append("changed");  // copies: the slot and the other copy stay
  EXPECT_EQ(*second, std::filesystem::path("/data/cache/pipelines"));
  EXPECT_EQ(pipeline_folder(), std::filesystem::path("/data/cache/pipelines"));
  set_pipeline_folder(std::nullopt);
  EXPECT_EQ(pipeline_folder(), std::nullopt);
}

TEST(PipelineFolder, ReadersAndAWriterShareTheSlot) {
  // Set before the readers start, because an empty slot would fail their assertion.
  set_pipeline_folder("/a");
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        const auto folder = pipeline_folder();
        ASSERT_TRUE(folder == std::filesystem::path("/a") || folder == std::filesystem::path("/b"));
      }
    });
  }
  // Even i writes /b and odd i /a, both of which the readers accept.
  for (int i = 0; i < 2000; ++i) set_pipeline_folder(i % 2 == 0 ? "/b" : "/a");
  for (auto& r : readers) r.join();
  // Cleared only after the joins: a reader still running would find no folder and fail.
  set_pipeline_folder(std::nullopt);
}

}  // namespace
}  // namespace velmor::gpu
