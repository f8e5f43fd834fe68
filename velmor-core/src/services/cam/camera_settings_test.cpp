// The camera settings and the fixed answers through the dispatcher: contexts, sizes, frame
// rates and their intervals, transfer sizes, trimming, and the ids the service declines.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "velmor-core/src/services/cam/camera.hpp"
#include "velmor-core/testing/services/cam/camera_test_fixture.hpp"

namespace velmor::core::services {
namespace {

// The result code expected in word 1 when a size has no answer.
constexpr std::uint32_t BAD_SIZE = 0xE0E01BFD;

// Sends numbered commands through the dispatcher and compares the reply words and the camera state
// they leave.
class CameraSettingsCommands : public CameraFixture {
 protected:
  // The request's words after the header, as the title sends them.
  void send_request(std::uint16_t id, const std::vector<std::uint32_t>& params) {
    request({std::uint32_t{id} << 16});
    for (std::size_t i = 0; i < params.size(); ++i) {
      // Parameter i goes to word i + 1, since word 0 holds the header with the command id in its
      // upper half.
      buffer().write(static_cast<std::uint32_t>(i + 1), params[i]);
    }
    dispatch(*system, SessionTarget{"cam:u", 0});
  }
};

// Walks the whole rate table, then codes 12 and 255 past its end, which fall back to 30 frames a
// second. Code 4, at 8.5 frames, is the one whose result depends on double precision.
TEST_F(CameraSettingsCommands, FrameRateCodesGiveTheirIntervals) {
  const struct {
    std::uint8_t code;
    std::uint64_t ticks;
  } cases[] = {
      {0, 17'874'123},  {2, 17'874'123}, {3, 26'811'185},  {4, 31'542'571}, {5, 53'622'371},
      {6, 13'405'592},  {7, 13'405'592}, {8, 8'937'061},   {9, 8'937'061},  {10, 17'874'123},
      {11, 13'405'592}, {12, 8'937'061}, {255, 8'937'061},
  };
  // The port is on camera 1, so only that camera's code may decide the interval.
  CameraPort& p = port(0);
  p.camera = 1;
  for (const auto& c : cases) {
    cam().cameras[1].frame_rate_code = c.code;
    EXPECT_EQ(frame_interval_ticks(cam(), p), c.ticks) << int{c.code};
  }
  p.camera.reset();  // no camera: 15 frames a second whatever the codes
  EXPECT_EQ(frame_interval_ticks(cam(), p), 17'874'123u);

  // 0x20 takes the low byte of word 2, 0x33 byte 2, each for the cameras of the mask.
  command(0x20, {5, 0x0304});
  // Mask 0x0102 picks camera 1 alone, as bit 8 names no camera, and byte 2 of 0x0B07FF09 is 7.
  // Cameras 0 and 2 keep the 4 that mask 5 gave them just before.
  command(0x33, {0x0102, 0x0B07FF09});
  const std::array<std::uint8_t, 3> codes{cam().cameras[0].frame_rate_code,
                                          cam().cameras[1].frame_rate_code,
                                          cam().cameras[2].frame_rate_code};
  EXPECT_EQ(codes, (std::array<std::uint8_t, 3>{4, 7, 4}));
}

// Each size is asked for as lines (0x0A) and as bytes (0x0D), and the two can differ. 400 x 240
// has no line count, because no 1 to 6 lines of 400 pixels make a multiple of 128, yet its 192000
// bytes divide evenly by 2560.
TEST_F(CameraSettingsCommands, TransferSizesAnswerTheLargestUnitOrTheError) {
  const struct {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t lines;  // 0: the error
    std::uint32_t bytes;  // 0: the error
  } cases[] = {
      {640, 480, 4, 2560},         {320, 240, 8, 2560}, {160, 120, 12, 2560},
      {400, 240, 0, 2560},         {0, 480, 0, 0},      {640, 0, 0, 0},
      {352, 288, 4, 2304},         {256, 192, 8, 2048}, {100, 100, 0, 0},
      {0x10280, 0x201E0, 4, 2560},  // the low halves are 640 x 480
      {2688, 1, 0, 1792},           // wider than one transfer: no line count fits
  };
  for (const auto& c : cases) {
    for (const auto& [id, expected] :
         {std::pair{std::uint16_t{0x0A}, c.lines}, std::pair{std::uint16_t{0x0D}, c.bytes}}) {
      // The whole request is sent again for each id, because the reply overwrites its words.
      send_request(id, {c.width, c.height});
      const std::uint32_t header = std::uint32_t{id} << 16;
      // The error writes two words: the request's height stays in word 2.
      const CamWords reply = expected != 0 ? CamWords{header | 0x80, 0, expected}
                                           : CamWords{header | 0x40, BAD_SIZE, c.height};
      EXPECT_EQ(words(3), reply) << id << ": " << c.width << " x " << c.height;
    }
  }
}

// Each case names the contexts that must change and the full value they must then have, so a
// setter that touches a neighbouring field or context fails too. Parameters are wider than their
// fields: flip 0x103 is stored as 3, width 0x10140 as 320.
TEST_F(CameraSettingsCommands, SettingsReachTheSelectedCamerasAndContexts) {
  const CameraContext plain{};
  const struct {
    std::uint16_t id;
    std::vector<std::uint32_t> params;
    std::array<std::uint8_t, 3> contexts;  // per camera: bit 0 A changed, bit 1 B changed
    CameraContext changed;
  } cases[] = {
      {0x1D, {5, 0x103, 2}, {2, 0, 2}, {640, 480, 0, 3, 0}},
      {0x1D, {7, 1, 0}, {0, 0, 0}, plain},
      {0x22, {2, 0x0204, 3}, {0, 3, 0}, {640, 480, 0, 0, 4}},
      {0x25, {0xF9, 1, 1}, {1, 0, 0}, {640, 480, 1, 0, 0}},
      {0x1E, {4, 0x10140, 0xF0, 9, 9, 9, 9, 2}, {0, 0, 2}, {320, 240, 0, 0, 0}},
      {0x1F, {1, 5, 1}, {1, 0, 0}, {256, 192, 0, 0, 0}},
      {0x1F, {1, 7, 1}, {1, 0, 0}, {400, 240, 0, 0, 0}},
      {0x1F, {1, 8, 1}, {1, 0, 0}, {320, 240, 0, 0, 0}},
      {0x1F, {1, 0x100, 1}, {1, 0, 0}, {320, 240, 0, 0, 0}},
      {0x34, {0x04030207, 2}, {2, 2, 2}, {160, 120, 0, 3, 4}},
      {0x35, {0x00010101, (288u << 16) | 352}, {1, 0, 0}, {352, 288, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    // The driver reset puts all settings back to their defaults, so one case cannot show through
    // in the next.
    command(0x39, {});
    send_request(c.id, c.params);
    EXPECT_EQ(words(2), (CamWords{std::uint32_t{c.id} << 16 | 0x40, 0})) << c.id;
    for (std::uint32_t i = 0; i < CAMERAS; ++i) {
      const CameraSettings& s = cam().cameras[i];
      EXPECT_EQ(s.context_a, (c.contexts[i] & 1) != 0 ? c.changed : plain) << c.id << " " << i;
      EXPECT_EQ(s.context_b, (c.contexts[i] & 2) != 0 ? c.changed : plain) << c.id << " " << i;
    }
  }
}

// Only the low two bits count, and they must be exactly 2 to choose B. So 3 chooses A, while 6
// chooses B because its bit 2 is ignored.
TEST_F(CameraSettingsCommands, ContextSelectionTakesBOnlyForBitOneAlone) {
  const struct {
    std::uint32_t select;
    std::uint64_t context;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 0}, {6, 1}};
  for (const auto& c : cases) {
    // Starting every camera on B makes a choice of A visible. Mask 6 then leaves camera 0 out, so
    // it has to stay on B.
    command(0x14, {7, 2});  // all to B
    command(0x14, {6, c.select});
    EXPECT_EQ(cam().cameras[0].current_context, 1u) << c.select;
    EXPECT_EQ(cam().cameras[1].current_context, c.context) << c.select;
    EXPECT_EQ(cam().cameras[2].current_context, c.context) << c.select;
  }
  // This changes the size of camera 1's context B only, so a width of 160 shows that current()
  // follows the selection.
  command(0x1F, {2, 2, 2});
  EXPECT_EQ(cam().cameras[1].current().width, 160);  // 6 selected B for camera 1
}

TEST_F(CameraSettingsCommands, TrimmingWindowsAndFlagsReadBackPerPort) {
  // Mask 3 sets both ports, and each corner keeps its low 16 bits: 0x1FFFF becomes 0xFFFF and
  // 0x80003 becomes 3.
  command(0x10, {3, 0x1FFFF, 2, 0x80003, 4});
  command(0x0E, {2, 0x100});  // low byte 0: off
  command(0x0E, {1, 0x01});
  EXPECT_EQ(ask({0x00110000, 2}, 6), (CamWords{0x00110140, 0, 0xFFFF, 2, 3, 4}));
  // A query answers for one port. Selector 3 gives port 0, which is on, and selector 2 gives port
  // 1, which is off.
  EXPECT_EQ(ask({0x000F0000, 3}, 3), (CamWords{0x000F0080, 0, 1}));
  EXPECT_EQ(ask({0x000F0000, 2}, 3), (CamWords{0x000F0080, 0, 0}));

  const struct {
    std::uint32_t width, height, camera_width, camera_height;
    TrimWindow window;
  } centred[] = {
      {100, 50, 101, 51, {0, 0, 100, 50}},
      {320, 240, 640, 480, {160, 120, 480, 360}},
      {640, 480, 320, 240, {0xFF60, 0xFF88, 480, 360}},
      {101, 3, 100, 0, {0, 0xFFFF, 101, 2}},      // -1 / 2 truncates to 0, -3 / 2 to -1
      {0x7FFF, 0, 0x8000, 0, {0, 0, 0x7FFF, 0}},  // the difference wraps to 1
  };
  for (const auto& c : centred) {
    // Mask 2 centres the window of port 1 only, so port 0 must keep the corners set at the start
    // through every case.
    command(0x12, {2, c.width, c.height, c.camera_width, c.camera_height});
    EXPECT_EQ(port(1).trim, c.window) << c.width << " in " << c.camera_width;
    EXPECT_EQ(port(0).trim, (TrimWindow{0xFFFF, 2, 3, 4}));
  }
}

TEST_F(CameraSettingsCommands, TransferBytesAreStoredPerPortAndReadBack) {
  // Only the low half of the line count is used: 10 lines * 640 pixels * 2 bytes = 12800.
  command(0x09, {3, 0x1000A, 640});  // 10 lines of 640 pixels
  EXPECT_EQ(ask({0x000C0000, 2}, 3), (CamWords{0x000C0080, 0, 12800}));
  // Here the byte count is given directly and cut to 16 bits, for port 0 alone. Port 1 keeps its
  // 12800.
  command(0x0B, {1, 0x12345});
  EXPECT_EQ(ask({0x000C0000, 1}, 3), (CamWords{0x000C0080, 0, 0x2345}));
  EXPECT_EQ(ask({0x000C0000, 2}, 3), (CamWords{0x000C0080, 0, 12800}));
  // The true product, 8589672450, does not fit, and what remains in 32 bits is 0xFFFC0002.
  command(0x09, {2, 0xFFFF, 0xFFFF});  // wraps in 32 bits
  EXPECT_EQ(port(1).transfer_bytes, static_cast<std::uint32_t>(0xFFFFull * 2 * 0xFFFF));
}

TEST_F(CameraSettingsCommands, FixedAnswersAcceptedIdsAndDeclinedIds) {
  const struct {
    std::uint16_t id;
    CamWords reply;
  } fixed[] = {
      {0x1A, {0x001A0080, 0, 1}},
      {0x1C, {0x001C0080, 0, 1}},
      {0x2F, {0x002F0080, 0, 0}},
      {0x30, {0x00300080, 0, 0}},
      {0x36, {0x00360080, 0, 0}},
      {0x3C, {0x003C0080, 0, 0}},
      {0x32, {0x003201C0, 0, 0, 0, 0, 0, 0, 0}},
      {0x2B,
       {0x002B0440, 0, 0x00000000, 0x3F800000, 0x00000000, 0xC20C0000, 0x00000000, 0x00000000,
        0x00000000, 0x42800000, 0x42800000, 0x437A0000, 0x420C0000, 0x01E00280, 0x00000000,
        0x00000000, 0x00000000, 0x00000000}},
  };
  for (const auto& c : fixed) {
    // The sevens are parameters that these commands must ignore, and the reply must overwrite them
    // wherever it has words.
    send_request(c.id, {7, 7, 7});
    EXPECT_EQ(words(static_cast<std::uint32_t>(c.reply.size())), c.reply) << c.id;
  }

  // Puts camera 2 on both ports and starts their frame timers, so there is state that a declined
  // command could disturb.
  command(0x13, {4});
  const Camera before = cam();
  for (const std::uint16_t id : std::initializer_list<std::uint16_t>{
           0x04, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1B, 0x21, 0x23, 0x24, 0x26,
           0x27, 0x28, 0x29, 0x2C, 0x2D, 0x2E, 0x31, 0x37, 0x38, 0x3D, 0x3E}) {
    command(id, {7, 7, 7, 7});
  }
  // Compares with the copy taken before the loop, so a change by any one of the listed ids is
  // noticed here.
  EXPECT_EQ(cam().cameras, before.cameras);
  EXPECT_EQ(port(0).camera, before.ports[0].camera);
  EXPECT_EQ(port(1).next_interval_at, before.ports[1].next_interval_at);

  for (const std::uint32_t id : {0x00u, 0x3Fu, 0x40u, 0x100u, 0xFFFFu}) {
    request({id << 16, 7});
    // For an id outside the known range the handler returns false and leaves the buffer alone: the
    // header, the 7 and the untouched third word must all still be there.
    EXPECT_FALSE(Camera::handle_request(*system, buffer(), id << 16)) << id;
    EXPECT_EQ(words(3), (CamWords{id << 16, 7, FILL})) << id;
  }
  // The second port name reaches the same handler.
  send("cam:s", {0x001A0000});
  EXPECT_EQ(words(3), (CamWords{0x001A0080, 0, 1}));
}

}  // namespace
}  // namespace velmor::core::services
