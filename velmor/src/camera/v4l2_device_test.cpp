// The V4L2 back-end's parts that need no camera: the nodes it tries, the codes it knows and
// what it says of nodes that are no camera.
#include "velmor/src/camera/v4l2_device.hpp"

#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::camera {
namespace {

namespace fs = std::filesystem;

TEST(V4l2Camera, TriesVideoNodesLowestNumberFirst) {
  const velmor::storage::testing::ScratchFolder scratch;
  const fs::path dir = scratch.path();
  for (const char* name :
       {"video10", "video2", "media0", "video", "videoX", "video1a", "video0", "vbi0"}) {
    std::ofstream(dir / name).put('\0');
  }
  EXPECT_EQ(list_video_nodes(dir),
            (std::vector<fs::path>{dir / "video0", dir / "video2", dir / "video10"}));
  EXPECT_TRUE(list_video_nodes(dir / "missing").empty());
  fs::remove_all(dir);
}

TEST(V4l2Camera, KnowsTheCodesOfTheSixFormats) {
  const std::vector<std::pair<std::uint32_t, PixelFormat>> cases = {
      {V4L2_PIX_FMT_YUYV, PixelFormat::Yuyv},   {V4L2_PIX_FMT_NV12, PixelFormat::Nv12},
      {V4L2_PIX_FMT_MJPEG, PixelFormat::Mjpeg}, {V4L2_PIX_FMT_RGB24, PixelFormat::Rgb},
      {V4L2_PIX_FMT_BGR24, PixelFormat::Bgr},   {V4L2_PIX_FMT_GREY, PixelFormat::Gray},
      {V4L2_PIX_FMT_H264, PixelFormat::Other},  {V4L2_PIX_FMT_JPEG, PixelFormat::Other},
  };
  for (const auto& [fourcc, pixels] : cases) EXPECT_EQ(pixel_format_of(fourcc), pixels) << fourcc;
}

TEST(V4l2Camera, SaysWhyANodeIsNoCamera) {
  const std::vector<std::pair<std::vector<fs::path>, std::string>> cases = {
      {{}, "there is no /dev/video device"},
      {{"/dev/null"}, "could not ask /dev/null what it is, Inappropriate ioctl for device"},
      {{"/nonexistent/video0"}, "could not open /nonexistent/video0, No such file or directory"},
      // The last node's reason is the one told.
      {{"/nonexistent/video0", "/dev/null"},
       "could not ask /dev/null what it is, Inappropriate ioctl for device"},
  };
  for (const auto& [nodes, why] : cases) {
    V4l2CameraDevice device(nodes);
    const auto opened = device.open();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), why);
    // Nothing opened: the stream cannot be read.
    EXPECT_FALSE(device.read().has_value());
  }
}

}  // namespace
}  // namespace velmor::camera
