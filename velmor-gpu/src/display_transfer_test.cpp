// Display transfers of test-built images: conversions, scaling, flips, the fast path, the
// screen bookkeeping that may drop a transfer, and the offer to the hardware renderer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/transfer_engine.hpp"
#include "velmor-gpu/src/transfer_pixels.hpp"
#include "velmor-gpu/testing/transfer_test_support.hpp"

namespace velmor::gpu {
namespace {

using namespace transfer_testing;
using Bytes = std::vector<std::uint8_t>;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

using DisplayTransfer = EngineTest;

constexpr std::uint32_t IN = mem::VRAM_BASE;
constexpr std::uint32_t OUT = mem::VRAM_BASE + 0x200000;
constexpr std::uint32_t GUEST_OUT = GUEST_VRAM + 0x200000;

// Pixel (x, y) of an image in 8x8 tiles, bit by bit: x0 y0 x1 y1 x2 y2.
std::size_t tiled_index(std::size_t x, std::size_t y, std::size_t width) {
  std::size_t in_tile = 0;
  for (std::size_t b = 0; b < 3; ++b) {
    in_tile |= ((x >> b) & 1) << (2 * b) | ((y >> b) & 1) << (2 * b + 1);
  }
  return 64 * (x / 8 + (width / 8) * (y / 8)) + in_tile;
}

struct Rgba {
  std::uint32_t r, g, b, a;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

Rgba test_colour(std::size_t x, std::size_t y) {
  return Rgba{static_cast<std::uint32_t>(x & 0xFF), static_cast<std::uint32_t>(y & 0xFF),
              static_cast<std::uint32_t>((x * 3 + y * 5) & 0xFF),
              static_cast<std::uint32_t>((x ^ y) & 0xFF)};
}

// An Rgba8 image (bytes a, b, g, r) of test colours.
Bytes rgba8_image(std::size_t width, std::size_t height, bool tiled) {
  Bytes image(4 * width * height);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t at = 4 * (tiled ? tiled_index(x, y, width) : x + width * y);
      const Rgba c = test_colour(x, y);
      image[at] = static_cast<std::uint8_t>(c.a);
      image[at + 1] = static_cast<std::uint8_t>(c.b);
      image[at + 2] = static_cast<std::uint8_t>(c.g);
      image[at + 3] = static_cast<std::uint8_t>(c.r);
    }
  }
  return image;
}

GpuCommand transfer(std::uint32_t in, std::uint32_t out, std::uint32_t iw, std::uint32_t ih,
                    std::uint32_t ow, std::uint32_t oh, std::uint32_t flags) {
  return command(GpuCommandKind::DisplayTransfer, {in, out, iw | ih << 16, ow | oh << 16, flags});
}

constexpr std::uint32_t INPUT_LINEAR = 1u << 1;
constexpr std::uint32_t KEEP_LAYOUT = 1u << 5;
// Linear in, linear out: bit 1 XOR bit 5 clear.
constexpr std::uint32_t LINEAR_COPY = INPUT_LINEAR | KEEP_LAYOUT;
constexpr std::uint32_t FLIP = 1u << 0;
constexpr std::uint32_t output_format(std::uint32_t f) {
  return f << 12;
}
constexpr std::uint32_t HALVE_BOTH = 2u << 24;

// The screen's own case: a tiled 240x400 Rgba8 picture to a linear Rgb8 framebuffer, whole,
// then halved both ways (each pixel the rounded mean of four).
TEST_F(DisplayTransfer, TiledRgba8ToLinearRgb8) {
  memory.write_bytes(GUEST_VRAM, rgba8_image(240, 400, true));
  display_transfer(gpu, context, transfer(IN, OUT, 240, 400, 240, 400, output_format(1)));
  const Bytes whole = read(GUEST_OUT, 3 * 240 * 400);
  std::size_t wrong = 0;
  for (std::size_t y = 0; y < 400; ++y) {
    for (std::size_t x = 0; x < 240; ++x) {
      const Rgba c = test_colour(x, y);
      const std::size_t at = 3 * (x + 240 * y);
      wrong += Rgba{whole[at + 2], whole[at + 1], whole[at], 255} != Rgba{c.r, c.g, c.b, 255};
    }
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(gpu.stats.transfers, 1u);

  memory.write_bytes(GUEST_OUT, Bytes(3 * 240 * 400, 0));
  display_transfer(gpu, context,
                   transfer(IN, OUT, 240, 400, 240, 400, output_format(1) | HALVE_BOTH));
  const Bytes half = read(GUEST_OUT, 3 * 240 * 400);
  for (std::size_t y = 0; y < 200; ++y) {
    for (std::size_t x = 0; x < 120; ++x) {
      Rgba sum{0, 0, 0, 0};
      for (std::size_t j = 0; j < 2; ++j) {
        for (std::size_t i = 0; i < 2; ++i) {
          const Rgba c = test_colour(2 * x + i, 2 * y + j);
          sum = Rgba{sum.r + c.r, sum.g + c.g, sum.b + c.b, 0};
        }
      }
      const std::size_t at = 3 * (x + 120 * y);
      wrong += Rgba{half[at + 2], half[at + 1], half[at], 0} !=
               Rgba{(sum.r + 2) / 4, (sum.g + 2) / 4, (sum.b + 2) / 4, 0};
    }
  }
  EXPECT_EQ(wrong, 0u);
  // Past the 120x200 output nothing is written.
  EXPECT_EQ(read(GUEST_OUT + 3 * 120 * 200, 16), Bytes(16, 0));
  EXPECT_EQ(gpu.stats.transfers, 2u);
}

// Flipped: input row 0 lands on the last output row; formats 5-7 are read as Rgba4.
TEST_F(DisplayTransfer, FlipAndNarrowFormats) {
  memory.write_bytes(GUEST_VRAM, rgba8_image(16, 8, false));
  display_transfer(gpu, context, transfer(IN, OUT, 16, 8, 16, 8, LINEAR_COPY | FLIP));
  const Bytes flipped = read(GUEST_OUT, 4 * 16 * 8);
  const Bytes source = rgba8_image(16, 8, false);
  for (std::size_t y = 0; y < 8; ++y) {
    EXPECT_TRUE(std::equal(source.begin() + 64 * y, source.begin() + 64 * (y + 1),
                           flipped.begin() + 64 * (7 - y)))
        << "row " << y;
  }

  memory.write_bytes(GUEST_VRAM, Bytes{0xFF, 0x00, 0x80, 0x10});  // r 0x10 g 0x80 b 0 a 0xFF
  display_transfer(gpu, context, transfer(IN, OUT, 1, 1, 1, 1, LINEAR_COPY | output_format(7)));
  EXPECT_EQ(read(GUEST_OUT, 2), (Bytes{0x0F, 0x18}));  // Rgba4: 0x180F
}

// The tile-by-tile halving gives what the pixel path gives, on a picture of random pixels.
TEST_F(DisplayTransfer, FastPathEqualsPixelPath) {
  DisplayTransferRequest r;
  r.input_tiled = r.output_tiled = true;
  r.scale_x = r.scale_y = 2;
  r.input_width = 400;
  r.input_height = 480;
  r.output_width = 200;
  r.output_height = 240;
  r.copy_width = 200;
  r.copy_height = 240;
  ASSERT_TRUE(takes_fast_path(r));
  std::mt19937 random(37);
  Bytes input(4 * 400 * 480);
  for (auto& b : input) b = static_cast<std::uint8_t>(random());
  Bytes fast(4 * 200 * 240);
  for (auto& b : fast) b = static_cast<std::uint8_t>(random());
  Bytes pixels = fast;
  transfer_image(r, input, fast, nullptr);
  transfer_pixels(r, input, pixels, nullptr);
  EXPECT_EQ(fast, pixels);

  // The same through the engine: bit 5 keeps the tiles.
  memory.write_bytes(GUEST_VRAM, input);
  display_transfer(gpu, context, transfer(IN, OUT, 400, 480, 400, 480, KEEP_LAYOUT | HALVE_BOTH));
  EXPECT_EQ(read(GUEST_OUT, fast.size()), fast);
}

// Transfers that do nothing: the right-eye image while right eyes are skipped, screen
// framebuffers while a frame is skipped. Other transfers still run.
TEST_F(DisplayTransfer, DroppedTransfers) {
  memory.write_bytes(GUEST_VRAM, rgba8_image(8, 8, false));
  const auto copy_to = [&](std::uint32_t out) {
    display_transfer(gpu, context, transfer(IN, out, 8, 8, 8, 8, LINEAR_COPY));
  };
  gpu.screens[0].buffer1_right = OUT;
  gpu.live->set_flag(GpuLiveState::FLAG_SKIP_RIGHT_EYE, 1);
  path->pending = 1;
  copy_to(OUT);
  EXPECT_EQ(read(GUEST_OUT, 4), Bytes(4, 0));
  EXPECT_EQ(gpu.right_eye_seen, 1u);
  EXPECT_EQ(gpu.right_eye_source, IN);
  EXPECT_EQ(path->finished, 0);  // dropped before anything else
  EXPECT_EQ(gpu.stats.transfers, 0u);

  gpu.live->set_flag(GpuLiveState::FLAG_SKIP_RIGHT_EYE, 0);
  copy_to(OUT);
  EXPECT_EQ(gpu.right_eye_seen, 0u);
  EXPECT_EQ(read(GUEST_OUT, 4 * 8 * 8), rgba8_image(8, 8, false));
  EXPECT_EQ(gpu.stats.transfers, 1u);

  gpu.skip_frame = true;
  gpu.screens[1].buffer1_left = OUT + 0x1000;
  copy_to(OUT + 0x1000);
  EXPECT_EQ(read(GUEST_OUT + 0x1000, 4), Bytes(4, 0));
  EXPECT_EQ(gpu.stats.transfers, 1u);
  copy_to(OUT + 0x2000);
  EXPECT_EQ(gpu.stats.transfers, 2u);
}

// Plain bottom-screen transfers clear the bottom marks and may be dropped by the screen
// options and the frame's pass flags.
TEST_F(DisplayTransfer, BottomScreenGate) {
  struct Case {
    const char* what;
    std::array<std::uint8_t, 4> options;  // off, needed, hold single, hold ignored
    bool element;
    std::array<bool, 4> holds;
    bool by_address;  // else by its 240x320 size
    bool dropped;
  };
  const Case cases[] = {
      {"no option", {0, 0, 0, 0}, false, {}, true, false},
      {"off", {1, 0, 0, 0}, false, {}, true, true},
      {"off, by size", {1, 0, 0, 0}, false, {}, false, true},
      {"off but needed", {1, 1, 0, 0}, false, {}, true, false},
      {"off but an element was drawn", {1, 0, 0, 0}, true, {}, true, false},
      {"held", {0, 0, 0, 0}, false, {false, true, false, false}, true, true},
      {"held, holds ignored", {0, 0, 0, 1}, false, {true, true, true, true}, true, false},
      {"single hold: only the fourth", {0, 0, 1, 0}, false, {true, true, true, false}, true, false},
      {"single hold, fourth set", {0, 0, 1, 0}, false, {false, false, false, true}, true, true},
  };
  constexpr std::size_t FLAGS[] = {FLAG_BOTTOM_TRANSFERS_OFF, FLAG_BOTTOM_TRANSFERS_NEEDED,
                                   FLAG_BOTTOM_HOLD_SINGLE, FLAG_BOTTOM_HOLD_IGNORED};
  memory.write_bytes(GUEST_VRAM, Bytes(4 * 240 * 320, 0x77));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t k = 0; k < 4; ++k) gpu.live->set_flag(FLAGS[k], c.options[k]);
    gpu.screen_pass = ScreenPassFlags{};
    gpu.screen_pass.elements[6] = c.element;
    gpu.screen_pass.holds = c.holds;
    gpu.screen_pass.bottom_marks = {true, true, true, true};
    gpu.screens[1].buffer0_left = c.by_address ? OUT : 0;
    memory.write_bytes(GUEST_OUT, Bytes(4, 0));
    const std::uint64_t transfers = gpu.stats.transfers;
    if (c.by_address) {
      display_transfer(gpu, context, transfer(IN, OUT, 8, 8, 8, 8, INPUT_LINEAR));
    } else {
      display_transfer(gpu, context, transfer(IN, OUT, 240, 320, 240, 320, 0));
    }
    EXPECT_EQ(gpu.stats.transfers, transfers + (c.dropped ? 0 : 1));
    EXPECT_EQ(read(GUEST_OUT, 4), Bytes(4, c.dropped ? 0 : 0x77));
    EXPECT_EQ(gpu.screen_pass.bottom_marks, (std::array<bool, 4>{}));
  }
}

// A top-screen frame sets the marks and runs the end-of-frame work unless it was suppressed.
TEST_F(DisplayTransfer, TopScreenFrames) {
  gpu.top_frame.tag_enabled = true;
  // The bottom frame's marks outlive a top-screen transfer.
  gpu.screen_pass.bottom_marks = {true, true, true, true};
  display_transfer(gpu, context, transfer(IN + 0x1800, OUT, 240, 400, 240, 400, 0));
  EXPECT_EQ(gpu.screen_pass.bottom_marks, (std::array<bool, 4>{true, true, true, true}));
  EXPECT_TRUE(gpu.top_frame.seen);
  EXPECT_EQ(gpu.top_frame.source, IN + 0x1800);
  EXPECT_EQ(gpu.top_frame.tag, ((IN + 0x1800) >> 3) & 0x030F0000);
  EXPECT_EQ(path->end_frames, 1);

  gpu.top_frame.end_frame_suppressed = true;
  gpu.screens[0].buffer0_left = OUT;
  display_transfer(gpu, context, transfer(IN, OUT, 8, 8, 8, 8, INPUT_LINEAR));
  EXPECT_EQ(path->end_frames, 1);
  EXPECT_FALSE(gpu.top_frame.end_frame_suppressed);

  // Not a screen framebuffer and not a 240x400 picture made linear.
  display_transfer(gpu, context, transfer(IN, OUT + 0x1000, 240, 400, 240, 400, KEEP_LAYOUT));
  EXPECT_EQ(path->end_frames, 1);
}

// With a renderer: what it is offered, why a transfer comes back to the CPU, and the output
// moved by flags 0 and 2.
TEST_F(DisplayTransfer, OfferedToTheRenderer) {
  EngineRenderer& r = with_renderer();
  memory.write_bytes(GUEST_VRAM, rgba8_image(64, 16, false));
  const Bytes expected = rgba8_image(64, 16, false);

  // Declined by the renderer (2: no surface, 3: overlap): the CPU copies it.
  for (const std::uint32_t reason : {2u, 3u}) {
    r.transfer_answer = TransferOutcome{.declined = reason};
    r.cpu_reasons.clear();
    memory.write_bytes(GUEST_OUT, Bytes(4 * 64 * 16, 0));
    display_transfer(gpu, context, transfer(IN, OUT, 64, 16, 64, 16, LINEAR_COPY));
    EXPECT_EQ(r.cpu_reasons, std::vector<std::uint32_t>{reason});
    EXPECT_EQ(read(GUEST_OUT, expected.size()), expected);
  }

  // Not offered (1): a tiled output of part tiles, and a transfer with nothing to copy.
  r.calls.clear();
  r.cpu_reasons.clear();
  display_transfer(gpu, context, transfer(IN, OUT, 12, 8, 12, 8, KEEP_LAYOUT));
  display_transfer(gpu, context, transfer(IN, OUT, 0, 8, 12, 8, INPUT_LINEAR));
  EXPECT_EQ(r.cpu_reasons, (std::vector<std::uint32_t>{1, 1}));
  EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "transfer"), 0);

  // Done on the host GPU: counted, the guest's bytes untouched, nothing synced.
  r.calls.clear();
  r.requests.clear();
  r.transfer_answer = TransferOutcome{.declined = 0};
  const std::uint64_t transfers = gpu.stats.transfers;
  memory.write_bytes(GUEST_OUT, Bytes(16, 0));
  display_transfer(gpu, context,
                   transfer(IN, OUT, 64, 16, 32, 16, LINEAR_COPY | FLIP | 4 | (7u << 8)));
  EXPECT_EQ(r.calls, std::vector<std::string>{"transfer"});
  EXPECT_EQ(gpu.stats.transfers, transfers + 1);
  EXPECT_EQ(read(GUEST_OUT, 16), Bytes(16, 0));
  ASSERT_EQ(r.requests.size(), 1u);
  const DisplayTransferRequest& q = r.requests[0];
  // 15 rows of 32 pixels beyond the output's width, 4 bytes each.
  EXPECT_EQ(q.physical_output, OUT + 15 * 32 * 4);
  EXPECT_EQ(q.output, GUEST_OUT + 15 * 32 * 4);
  EXPECT_EQ(q.input_format, ColorFormat::Rgba4);
  EXPECT_EQ(q.copy_width, 32u);
  EXPECT_TRUE(q.flip);
  EXPECT_FALSE(q.output_tiled);

  // A renderer failure is logged and the CPU does the work.
  r.transfer_answer = std::unexpected(std::string("the queue is lost"));
  r.cpu_reasons.clear();
  CaptureStderr();
  display_transfer(gpu, context, transfer(IN, OUT, 64, 16, 64, 16, LINEAR_COPY));
  EXPECT_NE(GetCapturedStderr().find("the GPU could not transfer a buffer, the queue is lost"),
            std::string::npos);
  EXPECT_TRUE(r.cpu_reasons.empty());
  EXPECT_EQ(read(GUEST_OUT, expected.size()), expected);
}

// The CPU path syncs both images at four bytes a pixel, scaled output included.
TEST_F(DisplayTransfer, CpuSyncs) {
  EngineRenderer& r = with_renderer();
  display_transfer(gpu, context,
                   transfer(IN, OUT, 16, 8, 16, 8, LINEAR_COPY | output_format(2) | HALVE_BOTH));
  EXPECT_EQ(r.calls, (std::vector<std::string>{"transfer", "write back 0x1F000000+0x200",
                                               "write back 0x1F200000+0x80"}));
}

TEST_F(DisplayTransfer, TracedPixelsAreLogged) {
  memory.write_bytes(GUEST_VRAM, Bytes(4 * 8 * 8, 0x40));
  ::setenv("VELMOR_TRACE_PIXELS", "", 1);
  log::set_filter("warn,velmor_gpu=debug");
  CaptureStderr();
  display_transfer(gpu, context, transfer(IN, OUT, 8, 8, 8, 8, LINEAR_COPY));
  const std::string log = GetCapturedStderr();
  log::set_filter("warn");
  ::unsetenv("VELMOR_TRACE_PIXELS");
  EXPECT_NE(log.find("display transfer input 0x18000000: 1 distinct pixel(s), sample [0x40404040]"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace velmor::gpu
