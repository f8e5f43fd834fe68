// A guest program that takes one frame through cam:u across run_frame: the periodic work
// delivers the host's picture, scaled and encoded, into the title's buffer and wakes it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/camera/frame.hpp"
#include "velmor-core/src/camera/scale_picture.hpp"
#include "velmor-core/src/services/cam/camera.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/services/cam/recording_camera_source.hpp"
#include "velmor-core/testing/system/guest_program_test_support.hpp"

namespace velmor::core::services {
namespace {

namespace guest = velmor::testing::guest;

// A 200 x 100 still picture with a gradient in each channel.
std::shared_ptr<const HostPicture> gradient_still() {
  auto picture = std::make_shared<HostPicture>();
  picture->width = 200;
  picture->height = 100;
  for (std::uint32_t y = 0; y < 100; ++y) {
    for (std::uint32_t x = 0; x < 200; ++x) {
      picture->rgb.push_back(static_cast<std::uint8_t>(x));
      picture->rgb.push_back(static_cast<std::uint8_t>(y * 2));
      picture->rgb.push_back(static_cast<std::uint8_t>((x + y) / 2));
    }
  }
  return picture;
}

TEST(CameraProgram, ATitleReceivesTheScaledPictureOfTheHost) {
  // A frame at 15 frames a second comes within a handful of frames.
  constexpr std::uint64_t CAMERA_FRAME_LIMIT = 60;
  constexpr std::uint32_t WIDTH = 320;
  constexpr std::uint32_t HEIGHT = 240;
  auto system = System::create(SystemConfig{});
  auto source = std::make_unique<RecordingCameraSource>();
  source->next = gradient_still();
  const std::shared_ptr<const HostPicture> picture = source->next;
  system->camera_source = std::move(source);
  ASSERT_TRUE(load_guest_program(*system, guest::cam_program_image()).has_value());

  std::uint8_t outcome = RUN_CONTINUE;
  for (std::uint64_t frames = 0; frames < CAMERA_FRAME_LIMIT && outcome == RUN_CONTINUE; ++frames) {
    outcome = system->run_frame();
  }
  EXPECT_EQ(outcome, RUN_PROCESS_EXITED);
  const std::string output(system->debug_output.begin(), system->debug_output.end());
  EXPECT_NE(output.find("cam checks: "), std::string::npos) << output;
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;

  // The picture fits 320 x 240 with s = 0.625: white bars of 40 rows above and below.
  const std::vector<std::uint8_t> expected =
      camera::encode_rgb565(camera::scale_picture(*picture, WIDTH, HEIGHT), 0);
  std::vector<std::uint8_t> frame(expected.size());
  system->memory->read_bytes(system->service_states.camera.ports[0].destination, frame);
  std::uint32_t mismatches = 0;
  for (std::uint32_t p = 0; p < WIDTH * HEIGHT; ++p) {
    const auto got = static_cast<std::uint16_t>(frame[2 * p] | frame[2 * p + 1] << 8);
    const auto want = static_cast<std::uint16_t>(expected[2 * p] | expected[2 * p + 1] << 8);
    if (got != want && ++mismatches <= 5) {
      ADD_FAILURE() << "pixel " << p % WIDTH << "," << p / WIDTH << ": " << got << " want " << want;
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(expected[0], 0xFF);                          // the top bar is white
  EXPECT_NE(expected[(120 * WIDTH + 1) * 2 + 1], 0xFF);  // the middle is the picture
}

}  // namespace
}  // namespace velmor::core::services
