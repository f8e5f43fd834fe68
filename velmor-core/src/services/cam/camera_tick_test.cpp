// The camera's periodic step over a recording host source: frames in both formats with and
// without a picture, the written length, trimming, the current context, the frame-interval
// history and events, receives that are not due, and contexts too large to deliver.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "velmor-core/src/camera/frame.hpp"
#include "velmor-core/src/services/cam/camera.hpp"
#include "velmor-core/testing/services/cam/camera_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Drives Camera::tick against a System whose port 0 has camera 0 and whose destination memory
// starts out as 0xEE, so a byte the tick did not write can be told from a black one. Each test
// sets the port, the context and the host picture directly, marks a receive as due, ticks once or
// more and then looks at the guest bytes, the port's fields and its events. Table tests start each
// case from a new System.
Bytes repeated(const Bytes& unit, std::size_t times) {
  Bytes out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// A w x h picture the frame takes as it is (crop at the same size samples each pixel once).
std::shared_ptr<const HostPicture> exact_picture(std::uint32_t w, std::uint32_t h) {
  auto picture = std::make_shared<HostPicture>();
  picture->width = w;
  picture->height = h;
  picture->crop = true;
  for (std::uint32_t i = 0; i < w * h * 3; ++i) {
    // 37 is odd, so the byte values repeat only after 256 steps and neighbouring samples differ
    // (11, 48, 85). A shifted, swapped or flipped pixel then changes the encoded bytes.
    picture->rgb.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  }
  return picture;
}

class CameraPump : public CameraFixture {
 protected:
  static constexpr std::uint32_t DESTINATION = 0x10000000;
  static constexpr std::uint32_t SCRATCH = 0x1000;
  static constexpr std::uint64_t INTERVAL_15_FPS = 17'874'123;

  // The context is 4 x 2 in format 0 with no flip or effect. Its 8 pixels encode to 16 bytes, the
  // length most expectations here are built on.
  void SetUp() override {
    CameraFixture::SetUp();
    map_scratch(DESTINATION, SCRATCH);
    port(0).camera = 0;
    context() = {4, 2, 0, 0, 0};
  }
  // A new System set up as SetUp leaves it, for each case of a table.
  void fresh() {
    // The ports and contexts live in the System replaced here, so a case has to make its own
    // settings after this call.
    system = System::create(SystemConfig{});
    SetUp();
  }
  CameraContext& context() { return cam().cameras[0].context_a; }
  // A receive on port 0, due now.
  void due_receive(std::uint32_t image_size = SCRATCH) {
    port(0).receiving = 1;
    // The step treats a receive as due when its time equals the current tick, so no clock change
    // is needed.
    port(0).receive_at = now();
    port(0).destination = DESTINATION;
    port(0).image_size = image_size;
  }
  bool signalled(std::uint32_t slot) {
    return system->kernel->objects.as<kernel::Event>(slot)->signalled;
  }
  bool received() { return signalled(Camera::port_events(*system, 0).received); }
  Bytes written(std::uint32_t size) { return guest_bytes(DESTINATION, size); }
};

// Black in YUV is luma 0 with both chroma bytes at 0x80; four bytes cover two pixels, so the 4 x 2
// frame repeats them four times. A 0 x 0 picture counts as present and goes through the scaler,
// where it comes out white, unlike a null one.
TEST_F(CameraPump, FramesWithoutAPictureAreBlackAndEmptyPicturesWhite) {
  const auto empty = std::make_shared<HostPicture>();
  const struct {
    const char* what;
    bool source;
    std::shared_ptr<const HostPicture> picture;
    std::uint8_t format;
    Bytes expected;
  } cases[] = {
      {"no source, YUV", false, nullptr, 0, repeated({0x00, 0x80, 0x00, 0x80}, 4)},
      {"no picture, YUV", true, nullptr, 2, repeated({0x00, 0x80, 0x00, 0x80}, 4)},
      {"no picture, RGB565", true, nullptr, 1, Bytes(16, 0)},
      {"0 x 0 picture, YUV", true, empty, 0, repeated({0xFF, 0x80, 0xFF, 0x80}, 4)},
      {"0 x 0 picture, RGB565", true, empty, 1, Bytes(16, 0xFF)},
  };
  for (const auto& c : cases) {
    fresh();
    if (!c.source) system->camera_source.reset();
    if (c.source) source->next = c.picture;
    context().format = c.format;
    due_receive();
    Camera::tick(*system);
    Bytes expected = c.expected;
    expected.push_back(0xEE);  // nothing past the frame
    EXPECT_EQ(written(17), expected) << c.what;
    EXPECT_TRUE(received()) << c.what;
    EXPECT_EQ(port(0).receiving, 0u) << c.what;
    EXPECT_EQ(port(0).receive_at, std::nullopt) << c.what;
  }
}

// The frame is 16 bytes. An image size of 6 cuts the write to 6 bytes, while 0x100 leaves it at 16
// and does not pad the rest of the buffer.
TEST_F(CameraPump, TheImageSizeBoundsTheWriteAndTheFrameItsLength) {
  for (const std::uint32_t image_size : {6u, 0x100u}) {
    fresh();
    context().format = 1;
    due_receive(image_size);
    Camera::tick(*system);
    const Bytes out = written(0x20);
    const std::size_t length = image_size < 16 ? image_size : 16;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length)),
              Bytes(length, 0))
        << image_size;
    EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(length), out.end()),
              Bytes(0x20 - length, 0xEE))
        << image_size;
  }
}

TEST_F(CameraPump, TrimmingCropsToTheClampedWindowWhenItIsNotEmpty) {
  source->next = exact_picture(4, 2);
  const Bytes whole = camera::encode_rgb565(source->next->rgb, 0);
  // Takes signed corners and stores them as the port does: -3 becomes 0xFFFD, which the tick reads
  // back as -3.
  const auto window = [](int x0, int y0, int x1, int y1) {
    return TrimWindow{static_cast<std::uint16_t>(x0), static_cast<std::uint16_t>(y0),
                      static_cast<std::uint16_t>(x1), static_cast<std::uint16_t>(y1)};
  };
  // Rows are 4 pixels of 2 bytes, so row 1 starts at byte 8; its columns 1 and 2 are bytes 10 to
  // 13.
  const struct {
    const char* what;
    TrimWindow trim;
    Bytes expected;
  } cases[] = {
      {"columns 1-2 of row 1", window(1, 1, 3, 2), Bytes(whole.begin() + 10, whole.begin() + 14)},
      {"negative start, end past the frame", window(-3, -1, 9, 1),
       Bytes(whole.begin(), whole.begin() + 8)},
      {"x0 >= x1", window(3, 0, 2, 2), whole},
      {"all negative", window(-4, -4, -1, -1), whole},
  };
  for (const auto& c : cases) {
    fresh();
    context().format = 1;
    source->next = exact_picture(4, 2);
    port(0).trimming = true;
    port(0).trim = c.trim;
    due_receive();
    Camera::tick(*system);
    Bytes expected = c.expected;
    // A trimmed frame is shorter than 16 bytes, and what follows it must still hold the fill.
    expected.resize(16, 0xEE);
    EXPECT_EQ(written(16), expected) << c.what;
  }
}

TEST_F(CameraPump, TheCurrentContextGivesSizeFlipEffectAndFormat) {
  source->next = exact_picture(2, 2);
  cam().cameras[0].context_b = {2, 2, 1, 3, 0};
  // Context A keeps the 4 x 2 size from SetUp, so using it by mistake would give other bytes.
  cam().cameras[0].current_context = 1;
  due_receive();
  Camera::tick(*system);
  Bytes flipped = source->next->rgb;
  camera::flip_frame(flipped, 2, 2, 3);
  // Without a visible change from the flip, the next check would pass even if the tick never
  // flipped.
  ASSERT_NE(flipped, source->next->rgb);
  EXPECT_EQ(written(8), camera::encode_rgb565(flipped, 0));
  EXPECT_EQ(source->picture_calls, 1u);
}

TEST_F(CameraPump, FrameIntervalsKeepTheFiveNewestAndSignalVsync) {
  port(0).next_interval_at = 1000;
  system->cpu.ticks = 999;
  Camera::tick(*system);
  EXPECT_TRUE(port(0).interval_history.empty());

  const std::uint32_t vsync = Camera::port_events(*system, 0).vsync;
  std::vector<std::uint64_t> ticks;
  for (int step = 0; step < 6; ++step) {
    // Each step runs a few more ticks late than the last, which shows that the next interval
    // counts from the actual tick.
    system->cpu.ticks = *port(0).next_interval_at + static_cast<std::uint64_t>(step);
    ticks.insert(ticks.begin(), now());
    // Cleared by hand so that each round proves its own signal and not an earlier one.
    system->kernel->objects.as<kernel::Event>(vsync)->signalled = false;
    Camera::tick(*system);
    EXPECT_TRUE(signalled(vsync)) << step;
    EXPECT_EQ(port(0).next_interval_at, now() + INTERVAL_15_FPS) << step;
    if (step == 1) {
      EXPECT_EQ(port(0).interval_history, (std::vector{ticks[0], ticks[1]}));
    }
  }
  // Six intervals ran and five are kept; the oldest is at the back.
  ticks.pop_back();
  EXPECT_EQ(port(0).interval_history, ticks);
  // Port 1 has no camera: its timer is never looked at.
  EXPECT_EQ(port(1).events, std::nullopt);
}

TEST_F(CameraPump, OnlyADueReceiveIsDelivered) {
  const struct {
    const char* what;
    std::uint32_t receiving;
    std::uint64_t due_in;
  } cases[] = {{"not receiving", 0, 0}, {"bit 0 clear", 2, 0}, {"due later", 1, 1}};
  for (const auto& c : cases) {
    fresh();
    due_receive();
    port(0).receiving = c.receiving;
    port(0).receive_at = now() + c.due_in;
    Camera::tick(*system);
    EXPECT_EQ(written(4), Bytes(4, 0xEE)) << c.what;
    EXPECT_FALSE(received()) << c.what;
  }
  // Delivered once: the step clears the set-up it used.
  fresh();
  due_receive();
  Camera::tick(*system);
  ASSERT_TRUE(received());
  // Puts the fill back, since a second delivery would write the same black bytes and go unseen.
  map_scratch(DESTINATION, SCRATCH);
  Camera::tick(*system);
  EXPECT_EQ(written(4), Bytes(4, 0xEE));
}

TEST_F(CameraPump, AnotherCameraOnThePortDropsThePendingReceive) {
  command(0x13, {1});  // camera 0 on port 0
  due_receive();
  port(0).capturing = true;
  command(0x13, {2});  // camera 1 instead
  // Far enough ahead that a receive kept or put off by up to two intervals would be due in this
  // tick.
  system->cpu.ticks += 2 * INTERVAL_15_FPS;
  Camera::tick(*system);
  EXPECT_EQ(written(4), Bytes(4, 0xEE));
  EXPECT_FALSE(received());
}

TEST_F(CameraPump, AContextTooLargeDeliversItsEventButNoBytes) {
  source->next = exact_picture(4, 2);
  context() = {65535, 65535, 0, 0, 0};
  due_receive();
  Camera::tick(*system);
  EXPECT_TRUE(received());
  EXPECT_EQ(port(0).receive_at, std::nullopt);
  EXPECT_EQ(written(4), Bytes(4, 0xEE));
  // The size is refused before the host source is asked for a picture.
  EXPECT_EQ(source->picture_calls, 0u);
  // 1,024 x 1,024 is still delivered.
  source->next = nullptr;
  context() = {1024, 1024, 1, 0, 0};
  // Four bytes keep the write of the 2 MiB frame inside the small mapped buffer.
  due_receive(4);
  Camera::tick(*system);
  EXPECT_TRUE(received());
  EXPECT_EQ(written(8), (Bytes{0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
}

}  // namespace
}  // namespace velmor::core::services
