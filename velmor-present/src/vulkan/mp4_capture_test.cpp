// The capture's output names and byte order.
#include "velmor-present/src/vulkan/mp4_capture.hpp"

#include <gtest/gtest.h>

namespace velmor::present::vulkan {
namespace {

TEST(CaptureFile, NeverAnOptionAndNumberedAfterTheFirst) {
  struct Case {
    const char* value;
    std::uint32_t number;
    const char* file;
  };
  const Case cases[] = {
      // ffmpeg reads a last argument that starts with "-" as an option.
      {"-x.mp4", 1, "./-x.mp4"},
      {"-x.mp4", 2, "./-x-2.mp4"},
      {"out.mp4", 1, "./out.mp4"},
      {"clips/out.mp4", 3, "./clips/out-3.mp4"},
      {"/tmp/run.mp4", 1, "/tmp/run.mp4"},
      {"/tmp/run.mp4", 2, "/tmp/run-2.mp4"},
      // A dot in a folder is no extension.
      {"/tmp/a.b/run", 2, "/tmp/a.b/run-2"},
      {"/tmp/run.final.mp4", 12, "/tmp/run.final-12.mp4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(capture_file(c.value, c.number), c.file) << c.value << " #" << c.number;
  }
}

TEST(CaptureFile, ByteOrderFollowsTheSwapchainFormat) {
  EXPECT_EQ(capture_pixel_format(VK_FORMAT_B8G8R8A8_UNORM), "bgra");
  EXPECT_EQ(capture_pixel_format(VK_FORMAT_B8G8R8A8_SRGB), "bgra");
  EXPECT_EQ(capture_pixel_format(VK_FORMAT_R8G8B8A8_UNORM), "rgba");
  EXPECT_EQ(capture_pixel_format(VK_FORMAT_A2B10G10R10_UNORM_PACK32), "rgba");
}

}  // namespace
}  // namespace velmor::present::vulkan
