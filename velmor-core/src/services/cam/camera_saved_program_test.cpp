// The camera program stopped with a frame on its way, carried through the saved forms into a
// second System whose clock has passed the frame's tick: the loaded service delivers the frame
// into the saved buffer, wakes the program, and the program finishes its checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/camera/frame.hpp"
#include "velmor-core/src/camera/scale_picture.hpp"
#include "velmor-core/src/kernel/object.hpp"
#include "velmor-core/src/services/cam/camera.hpp"
#include "velmor-core/src/services/cam/camera_saved.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/services/cam/recording_camera_source.hpp"
#include "velmor-core/testing/system/carried_state_test_support.hpp"
#include "velmor-core/testing/system/guest_program_test_support.hpp"

namespace velmor::core::services {
namespace {

namespace guest = velmor::testing::guest;

// Bounds both the run up to the pending receive and the run to the program's exit, so a program
// that never gets there fails the test instead of hanging it.
constexpr std::uint64_t SAVED_CAMERA_FRAME_LIMIT = 60;
constexpr std::uint32_t SAVED_FRAME_WIDTH = 320;
constexpr std::uint32_t SAVED_FRAME_HEIGHT = 240;

// A 64 x 48 picture of stripes.
std::shared_ptr<const HostPicture> striped_picture() {
  auto picture = std::make_shared<HostPicture>();
  picture->width = 64;
  picture->height = 48;
  for (std::uint32_t y = 0; y < 48; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      picture->rgb.push_back(static_cast<std::uint8_t>(x * 4));
      // Bit 3 of y flips every eight rows: rows 0 to 7 hold 0x10, rows 8 to 15 hold 0xF0. The
      // other two channels peak at 252 and 235, so neither wraps in its byte.
      picture->rgb.push_back(static_cast<std::uint8_t>((y & 8) != 0 ? 0xF0 : 0x10));
      picture->rgb.push_back(static_cast<std::uint8_t>(y * 5));
    }
  }
  return picture;
}

// Both systems get a source with the same picture, so the frame the loaded system delivers can be
// compared with one computed from that picture.
std::unique_ptr<System> camera_system(const std::shared_ptr<const HostPicture>& picture) {
  auto system = System::create(SystemConfig{});
  auto source = std::make_unique<RecordingCameraSource>();
  source->next = picture;
  system->camera_source = std::move(source);
  return system;
}

TEST(SavedCameraProgram, APendingReceiveIsDeliveredByTheLoadedService) {
  const std::shared_ptr<const HostPicture> picture = striped_picture();
  auto saving = camera_system(picture);
  ASSERT_TRUE(load_guest_program(*saving, guest::cam_program_image()).has_value());
  // A reference, not a copy: the loop below watches receive_at change while the program runs.
  const CameraPort& saved_port = saving->service_states.camera.ports[0];
  for (std::uint64_t frames = 0; frames < SAVED_CAMERA_FRAME_LIMIT && !saved_port.receive_at;
       ++frames) {
    ASSERT_EQ(saving->run_frame(), RUN_CONTINUE) << frames;
  }
  ASSERT_TRUE(saved_port.receive_at) << "the program never set up its receive";
  ASSERT_TRUE(saved_port.events);
  // The buffer's expected content before delivery, two bytes a pixel. Its size, 320 * 240 * 2 =
  // 153600, is also the image size the port must carry.
  const std::vector<std::uint8_t> unfilled(std::size_t{SAVED_FRAME_WIDTH} * SAVED_FRAME_HEIGHT * 2,
                                           0xEE);

  auto loaded = camera_system(picture);
  ASSERT_TRUE(load_guest_program(*loaded, guest::cam_program_image()).has_value());
  carried_state::carry_machine(*saving, *loaded);
  // A fatal assertion inside a helper leaves only the helper, so the test has to check for it and
  // stop by itself.
  if (HasFatalFailure()) return;
  carried_state::carry(saving->service_states.camera, loaded->service_states.camera,
                       write_camera_state, read_camera_state);
  if (HasFatalFailure()) return;
  const CameraPort& port = loaded->service_states.camera.ports[0];
  ASSERT_EQ(port.receive_at, saved_port.receive_at);
  EXPECT_EQ(port.receiving, 1u);
  EXPECT_EQ(port.destination, saved_port.destination);
  EXPECT_EQ(port.image_size, unfilled.size());
  std::vector<std::uint8_t> frame(unfilled.size());
  // The untouched pattern proves that the frame found later was written by the loaded system and
  // did not come over with the memory.
  loaded->memory->read_bytes(port.destination, frame);
  ASSERT_EQ(frame, unfilled);
  // The port saves only the slot numbers of its events, so they have to find the same objects in
  // the loaded kernel.
  const kernel::Event* received = loaded->kernel->objects.as<kernel::Event>(port.events->received);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->name, "CAM:Received");
  EXPECT_FALSE(received->signalled);

  // The clock is set one tick past the due time, so delivery must work for a receive that is
  // already overdue and not only at the exact tick.
  loaded->cpu.ticks = *port.receive_at + 1;
  Camera::tick(*loaded);
  // port and received still refer to the loaded system's live objects, so these checks see what
  // tick changed.
  EXPECT_FALSE(port.receive_at);
  EXPECT_EQ(port.receiving, 0u);
  EXPECT_TRUE(received->signalled);
  loaded->memory->read_bytes(port.destination, frame);
  EXPECT_EQ(frame, camera::encode_rgb565(
                       camera::scale_picture(*picture, SAVED_FRAME_WIDTH, SAVED_FRAME_HEIGHT), 0));

  // The program wakes from its wait and finds the receive finished.
  loaded->debug_output.clear();
  std::uint8_t outcome = RUN_CONTINUE;
  for (std::uint64_t frames = 0; frames < SAVED_CAMERA_FRAME_LIMIT && outcome == RUN_CONTINUE;
       ++frames) {
    outcome = loaded->run_frame();
  }
  EXPECT_EQ(outcome, RUN_PROCESS_EXITED);
  const std::string output(loaded->debug_output.begin(), loaded->debug_output.end());
  EXPECT_NE(output.find("cam checks: "), std::string::npos) << output;
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
}

}  // namespace
}  // namespace velmor::core::services
