// Where a title's pipeline cache goes: the pipeline folder, else the local cache (which loses
// the old shared file), else nowhere.
#include "velmor-vulkan/src/renderer/pipeline_cache_path.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "testing/fixtures/temp_folder.hpp"
#include "velmor-gpu/src/pipeline_folder.hpp"

namespace velmor::vulkan::renderer {
namespace {

namespace fs = std::filesystem;
using velmor::testing::ScopedEnv;

// Checks the order of the places by steering the process-wide pipeline folder and the
// XDG_CACHE_HOME and HOME variables. Each test starts with no pipeline folder and an empty log
// capture, and points the variables into its own temporary folder, away from the user's real
// cache.
constexpr std::uint64_t CACHE_TITLE = 0x0004000000ABCDEF;

class PipelineCachePath : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is global to the process, so the earlier value is kept and put back in TearDown
    // for other tests.
    saved_folder = gpu::pipeline_folder();
    gpu::set_pipeline_folder(std::nullopt);
    velmor::testing::keep_log_lines("velmor_gpu::raster::hardware");
    log::set_filter("info");
    (void)velmor::testing::take_log_lines("velmor_gpu::raster::hardware");
  }
  void TearDown() override { gpu::set_pipeline_folder(saved_folder); }

  std::optional<fs::path> saved_folder;
  velmor::testing::TempFolder folder;
};

TEST_F(PipelineCachePath, ThePipelineFolderComesFirst) {
  const ScopedEnv cache("XDG_CACHE_HOME", folder.path().c_str());
  // Both places are available here, so the result shows which one wins.
  gpu::set_pipeline_folder(folder.path() / "pipelines");
  EXPECT_EQ(pipeline_cache_path(0x0004000000000F7E),
            folder.path() / "pipelines" / "0004000000000F7E.bin");
}

TEST_F(PipelineCachePath, TheLocalCacheLosesTheOldSharedFile) {
  const ScopedEnv cache("XDG_CACHE_HOME", folder.path().c_str());
  fs::create_directories(folder.path() / "velmor");
  const fs::path old = folder.path() / "velmor" / "pipelines.bin";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // lookup.
  std::ofstream(old) << "old";
  EXPECT_EQ(pipeline_cache_path(CACHE_TITLE),
            folder.path() / "velmor" / "pipelines" / "0004000000ABCDEF.bin");
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(velmor::testing::take_log_lines("velmor_gpu::raster::hardware"),
            std::vector<std::string>{"removed " + old.string() +
                                     ", each game keeps its own pipelines now"});
  // Once gone, nothing more is said.
  EXPECT_TRUE(pipeline_cache_path(CACHE_TITLE));
  EXPECT_TRUE(velmor::testing::take_log_lines("velmor_gpu::raster::hardware").empty());
}

TEST_F(PipelineCachePath, HomeStandsInForTheCacheAndWithoutEitherThereIsNone) {
  const ScopedEnv cache("XDG_CACHE_HOME", nullptr);
  {
    // The inner scope limits this HOME to the first check; the second needs both variables gone.
    const ScopedEnv home("HOME", folder.path().c_str());
    EXPECT_EQ(pipeline_cache_path(CACHE_TITLE),
              folder.path() / ".cache" / "velmor" / "pipelines" / "0004000000ABCDEF.bin");
  }
  const ScopedEnv home("HOME", nullptr);
  EXPECT_EQ(pipeline_cache_path(CACHE_TITLE), std::nullopt);
}

}  // namespace
}  // namespace velmor::vulkan::renderer
