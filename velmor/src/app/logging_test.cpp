// The renderer summary taken from the presenters' records.
#include "velmor/src/app/logging.hpp"

#include <gtest/gtest.h>

#include "velmor-base/src/log.hpp"

namespace velmor::app {
namespace {

// Checks how log records become a renderer summary, first by calling the parser on a table of
// targets and messages, then through the real logger. The second test has to call init_logging
// first, because that adds the tap which stores the summary, and the stored value is shared by the
// whole process.
TEST(RendererSummary, FromPresenterRecordsOnly) {
  struct Case {
    std::string_view target;
    std::string_view message;
    std::optional<std::string> summary;
  };
  // A comma ends the device name in Vulkan records only; the OpenGL renderer keeps its own.
  const Case cases[] = {
      {"velmor_gpu::backend::vulkan", "Vulkan on Radeon 780M, the renderer's device too",
       "Radeon 780M (Vulkan)"},
      {"velmor_gpu::backend::vulkan", "Vulkan on llvmpipe", "llvmpipe (Vulkan)"},
      {"velmor_gpu::backend::gl", "OpenGL 4.6 Mesa 22.3 on Mesa Intel(R) UHD, Graphics",
       "Mesa Intel(R) UHD, Graphics (OpenGL)"},
      {"velmor_gpu::backend::gl", "OpenGL 4.6 Mesa 22.3", std::nullopt},
      {"velmor_gpu::backend::gl", "OpenGL on x", std::nullopt},  // " on " must follow the version
      {"velmor", "Vulkan on Radeon 780M", std::nullopt},
      {"velmor_gpu::raster", "Vulkan on Radeon 780M", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(renderer_summary_of(c.target, c.message), c.summary) << c.message;
  }
}

TEST(RendererSummary, TheLastAnnouncementThatPassesTheFilterWins) {
  init_logging();
  auto& vulkan = log::logger("velmor_gpu::backend::vulkan");
  vulkan.info("Vulkan on First GPU");
  // Replaces the first summary, and the text from the comma on is cut off.
  vulkan.info("Vulkan on Second GPU, the renderer's device too");
  EXPECT_EQ(renderer_summary(), "Second GPU (Vulkan)");
  // A filtered-out record is never seen.
  vulkan.debug("Vulkan on Hidden GPU");
  EXPECT_EQ(renderer_summary(), "Second GPU (Vulkan)");
}

}  // namespace
}  // namespace velmor::app
