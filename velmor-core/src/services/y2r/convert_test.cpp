// Conversions run by y2r:u's start command over guest memory, with a GPU that records its
// syncs: colours, the input forms, the output formats and layouts, the transfers both ways,
// and the sizes that convert nothing.
#include "velmor-core/src/services/y2r/convert.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/services/y2r/y2r.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"
#include "velmor-core/testing/system/fake_gpu_test_support.hpp"

namespace velmor::core::services {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The five regions lie 1 MiB apart and 64 KiB of each is mapped, so a small picture's planes and
// output never overlap.
constexpr std::uint32_t Y_PLANE = 0x14000000;
constexpr std::uint32_t U_PLANE = 0x14100000;
constexpr std::uint32_t V_PLANE = 0x14200000;
constexpr std::uint32_t YUYV_PLANE = 0x14300000;
constexpr std::uint32_t DESTINATION = 0x14400000;
constexpr std::uint32_t PLANE_SIZE = 0x10000;

// Tests fill this by position, as in {0, 1, 16, 8, true}, so the order of the fields matters. The
// defaults describe an 8 x 1 planar 4:2:2 picture with 8-bit samples and 24-bit linear output,
// which is 24 bytes.
struct Picture {
  std::uint32_t input_format = 0;
  std::uint32_t output_format = 1;
  std::uint32_t width = 8;
  std::uint32_t lines = 1;
  bool block = false;
  std::uint32_t standard = 0;
  std::uint32_t alpha = 0xFF;
};

// Drives conversions through the service's commands instead of calling convert directly. A test
// sets the parameters and planes in either order, refills the destination and then starts;
// settings persist between starts, so a second run repeats only what changes.
class Y2rConversion : public ServiceFixture {
 protected:
  // Set in SetUp. Its syncs list grows by one entry for each conversion that writes, so syncs[1]
  // belongs to the second such conversion of a test.
  testing::FakeGpu* gpu = nullptr;

  // The base goes first because the GPU and the mappings need its system. The 0xEE fill marks
  // bytes nobody wrote.
  void SetUp() override {
    ServiceFixture::SetUp();
    gpu = &testing::install_fake_gpu(*system, false);
    for (const std::uint32_t at : {Y_PLANE, U_PLANE, V_PLANE, YUYV_PLANE, DESTINATION}) {
      map_scratch(at, PLANE_SIZE, 0xEE);
    }
  }

  // Sends all the parameters in one command, several to a word: formats in the low two bytes with
  // the block flag at bit 24, then width below lines, then standard below alpha. A 16 x 12 picture
  // gives the size word 0x000C0010, so width and lines must each fit in 16 bits.
  void configure(const Picture& p) {
    send("y2r:u", {0x00290100, p.input_format | p.output_format << 8 | std::uint32_t{p.block} << 24,
                   p.width | p.lines << 16, p.standard | p.alpha << 16});
  }
  // Plane commands 0x10-0x13, destination 0x18.
  void plane(std::uint16_t id, std::uint32_t address, std::uint16_t unit, std::uint16_t gap) {
    // The command ID fills the header's upper half, so 0x18 gives 0x00180102. A unit of 0 is
    // valid: the transfer then moves one sample when reading and one byte when writing.
    send("y2r:u", {std::uint32_t{id} << 16 | 0x102, address, 0, unit, gap});
  }
  void put(std::uint32_t address, const Bytes& bytes) {
    system->memory->write_bytes(address, bytes);
  }
  // Without this, bytes left by an earlier run could satisfy the next comparison.
  void clear_destination() { put(DESTINATION, Bytes(PLANE_SIZE, 0xEE)); }
  // Runs the start command and answers the destination's first bytes.
  Bytes run(std::uint32_t size) {
    // The conversion is finished when the command returns, so the destination can be read at once.
    // The reply reports success even for a size that converts nothing.
    send("y2r:u", {0x00260000});
    EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00260040, 0}));
    return guest_bytes(DESTINATION, size);
  }
  // Planes of one value each, read from their start; output to the destination.
  Bytes flat(const Picture& p, std::uint8_t y, std::uint8_t u, std::uint8_t v, std::uint32_t size) {
    // Suits the 8-bit planar formats. The chroma planes get more than is read: an 8 x 1 picture in
    // 4:2:2 takes 4 of the 8 bytes put there.
    configure(p);
    put(Y_PLANE, Bytes(p.width * p.lines, y));
    put(U_PLANE, Bytes(p.width * p.lines, u));
    put(V_PLANE, Bytes(p.width * p.lines, v));
    plane(0x10, Y_PLANE, 0, 0);
    plane(0x11, U_PLANE, 0, 0);
    plane(0x12, V_PLANE, 0, 0);
    plane(0x18, DESTINATION, 0, 0);
    clear_destination();
    return run(size);
  }
  // Both the stored handle and the lookup are dereferenced, so the service must already hold its
  // end event.
  const kernel::Event& end_event() {
    return *system->kernel->objects.as<kernel::Event>(*system->service_states.y2r.end_event);
  }
};

Bytes repeat(const Bytes& pixel, std::size_t times) {
  Bytes out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
  return out;
}

// A chroma of 128 is neutral, which leaves luma to decide the colour. With set 0 green still comes
// out one above red and blue, until all three meet the clamp at 255. Set 2 stretches luma 16 to
// 235 over the full 0 to 255. The expected bytes are in memory order: blue, green, red.
TEST_F(Y2rConversion, ColoursOfTheStandardSets) {
  struct Case {
    std::uint32_t set;
    std::uint8_t luma;
    Bytes bgr;
  };
  const std::vector<Case> cases = {
      {0, 128, {128, 129, 128}}, {0, 0, {0, 1, 0}},         {0, 255, {255, 255, 255}},
      {2, 16, {0, 0, 0}},        {2, 235, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    Picture p;
    p.standard = c.set;
    EXPECT_EQ(flat(p, c.luma, 128, 128, 24), repeat(c.bgr, 8))
        << "set " << c.set << ", Y " << int{c.luma};
  }
}

// The 16-bit values follow from pack_pixel. In format 2, red 128 >> 3 = 16 gives 0x8000, green 129
// >> 3 = 16 gives 0x0400 and blue gives 0x0020; alpha adds its top bit, so 0x80 ends in 0x8421 and
// 0x7F in 0x8420. Format 3 keeps six green bits and no alpha: 0x8410. Format 9 takes the same
// default branch as 3, and format 0 keeps only alpha's low byte, 0x34.
TEST_F(Y2rConversion, OutputFormats) {
  struct Case {
    std::uint32_t format;
    std::uint32_t alpha;
    Bytes pixel;  // (R, G, B) = (128, 129, 128)
  };
  const std::vector<Case> cases = {
      {0, 0x1234, {0x34, 128, 129, 128}},
      {1, 0x1234, {128, 129, 128}},
      {2, 0x80, {0x21, 0x84}},
      {2, 0x7F, {0x20, 0x84}},
      {3, 0x80, {0x10, 0x84}},
      {9, 0x80, {0x10, 0x84}},
  };
  for (const Case& c : cases) {
    Picture p;
    p.output_format = c.format;
    p.alpha = c.alpha;
    const auto size = static_cast<std::uint32_t>(8 * c.pixel.size());
    Bytes expected = repeat(c.pixel, 8);
    // One byte more than the eight pixels is read back, to show that the write stops there.
    expected.push_back(0xEE);
    EXPECT_EQ(flat(p, 128, 128, 128, size + 1), expected) << c.format << " " << c.alpha;
  }
}

// An 8 x 4 picture given in every input form. The planar 4:2:2 forms use chroma row r for
// line r, YUYV gives the same pairs interleaved, and 4:2:0 shares a row between two lines.
TEST_F(Y2rConversion, EveryInputFormReadsTheSamePicture) {
  constexpr std::uint32_t W = 8;
  constexpr std::uint32_t L = 4;
  Bytes luma(W * L);
  // The largest luma is 40 + 6 * 31 = 226, and the chroma below stays between 30 and 225, so no
  // sample wraps round in its byte.
  for (std::size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<std::uint8_t>(40 + 6 * i);
  // Four rows of four pairs, each row different.
  Bytes cb(L * W / 2);
  Bytes cr(L * W / 2);
  for (std::size_t i = 0; i < cb.size(); ++i) {
    cb[i] = static_cast<std::uint8_t>(30 + 13 * i);
    cr[i] = static_cast<std::uint8_t>(220 - 11 * i);
  }
  // Makes 16-bit samples whose high byte is a non-zero 0x01, so a reader that took the wrong byte
  // would change the picture.
  const auto wide = [](const Bytes& samples) {
    Bytes out;
    for (const std::uint8_t s : samples) out.insert(out.end(), {s, 0x01});
    return out;
  };
  // Picks chroma rows of W / 2 = 4 bytes each: {0, 2} takes bytes 0-3 and 8-11, and {0, 0, 2, 2}
  // takes each of them twice.
  const auto rows = [&](const Bytes& plane, std::initializer_list<std::ptrdiff_t> picks) {
    Bytes out;
    for (const std::ptrdiff_t r : picks) {
      out.insert(out.end(), plane.begin() + r * W / 2, plane.begin() + (r + 1) * W / 2);
    }
    return out;
  };
  const auto convert_planar = [&](std::uint32_t format, const Bytes& y, const Bytes& u,
                                  const Bytes& v) {
    configure({format, 0, W, L});
    put(Y_PLANE, y);
    put(U_PLANE, u);
    put(V_PLANE, v);
    plane(0x10, Y_PLANE, 0, 0);
    plane(0x11, U_PLANE, 0, 0);
    plane(0x12, V_PLANE, 0, 0);
    plane(0x18, DESTINATION, 0, 0);
    clear_destination();
    return run(W * L * 4);
  };

  const Bytes every_row = convert_planar(0, luma, cb, cr);
  EXPECT_EQ(convert_planar(2, wide(luma), wide(cb), wide(cr)), every_row);
  Bytes interleaved;
  // Chroma pair i belongs to pixels 2i and 2i + 1. Rows hold whole pairs, so one running index
  // serves the whole picture.
  for (std::size_t i = 0; i < cb.size(); ++i) {
    interleaved.insert(interleaved.end(), {luma[2 * i], cb[i], luma[2 * i + 1], cr[i]});
  }
  configure({4, 0, W, L});
  put(YUYV_PLANE, interleaved);
  // YUYV reads this plane alone, and the destination set by the planar runs still holds.
  plane(0x13, YUYV_PLANE, 0, 0);
  clear_destination();
  EXPECT_EQ(run(W * L * 4), every_row);

  const Bytes shared_rows = convert_planar(0, luma, rows(cb, {0, 0, 2, 2}), rows(cr, {0, 0, 2, 2}));
  // If sharing rows left the picture unchanged, the two comparisons below could not tell 4:2:0
  // from 4:2:2.
  EXPECT_NE(shared_rows, every_row);
  EXPECT_EQ(convert_planar(1, luma, rows(cb, {0, 2}), rows(cr, {0, 2})), shared_rows);
  EXPECT_EQ(convert_planar(3, wide(luma), wide(rows(cb, {0, 2})), wide(rows(cr, {0, 2}))),
            shared_rows);
}

TEST_F(Y2rConversion, PlanesAreReadInTransferUnits) {
  Bytes pattern(0x1000);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i);
  put(Y_PLANE, pattern);
  struct Case {
    std::uint16_t unit;
    std::uint16_t gap;
    unsigned sample_size;
    std::vector<std::size_t> offsets;  // of the bytes read
  };
  // Offsets count from the plane's start, and each transfer begins unit + gap bytes after the
  // last. With unit 3 and gap 1 the step is 4, so five samples come from 0, 1, 2 and then 4, 5.
  std::vector<Case> cases = {
      {0, 1, 1, {0, 2, 4, 6}},      // unit 0 moves one byte
      {3, 1, 1, {0, 1, 2, 4, 5}},   //
      {0, 2, 2, {0, 4, 8}},         // and two for 16-bit samples
      {4, 0, 2, {0, 2, 4, 6}},      // the low byte of each sample
      {5, 3, 2, {0, 2, 4, 8, 10}},  // even offsets of each transfer
  };
  // A transfer longer than the reader's pieces.
  Case long_unit{0x402, 6, 2, {}};
  // A transfer of 0x402 = 1,026 bytes holds 513 low bytes, read in pieces of 512, 512 and 2. The
  // next transfer starts at 1,026 + 6 = 1,032, which is 2 * 513 + 6.
  for (std::size_t j = 0; j < 600; ++j) long_unit.offsets.push_back(j < 513 ? 2 * j : 2 * j + 6);
  cases.push_back(long_unit);
  for (const Case& c : cases) {
    Bytes expected;
    for (const std::size_t at : c.offsets) expected.push_back(pattern[at]);
    expected.insert(expected.end(), {0, 0});  // past the count: zeroed
    // Two places more than the count, filled with 0xCC, show that read_plane zeroes all of out and
    // not just what it reads.
    Bytes out(c.offsets.size() + 2, 0xCC);
    y2r::read_plane(*system, {Y_PLANE, c.unit, c.gap}, c.offsets.size(), c.sample_size, out);
    EXPECT_EQ(out, expected) << c.unit << " " << c.gap << " " << c.sample_size;
  }
}

// Column x, line y of a 16-pixel-wide picture whose luma is x + 16 y: with set 0 and neutral
// chroma every pixel has its own colour.
Bytes gradient(std::uint32_t lines) {
  // The values stay distinct up to 16 lines; beyond that the byte would wrap round.
  Bytes luma(16 * lines);
  for (std::size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<std::uint8_t>(i);
  return luma;
}

TEST_F(Y2rConversion, BlockLayoutPlacesTilesAndTheirPixels) {
  constexpr std::uint32_t BPP = 3;
  put(Y_PLANE, gradient(8));
  put(U_PLANE, Bytes(64, 128));
  put(V_PLANE, Bytes(64, 128));
  plane(0x10, Y_PLANE, 0, 0);
  plane(0x11, U_PLANE, 0, 0);
  plane(0x12, V_PLANE, 0, 0);
  plane(0x18, DESTINATION, 0, 0);
  configure({0, 1, 16, 8, false});
  clear_destination();
  const Bytes linear = run(16 * 8 * BPP);
  configure({0, 1, 16, 8, true});
  clear_destination();
  const Bytes block = run(16 * 8 * BPP + 1);
  EXPECT_EQ(block.back(), 0xEE);
  struct Case {
    std::uint32_t x, y, at;
  };
  // Each place is (64 * (x / 8) + tile_index(x % 8, y)) * 3. Pixel (1, 1) has index 3 and lands at
  // byte 9; (15, 7) is the last of the second tile, 64 + 63 = 127, at byte 381.
  for (const Case& c : {Case{8, 0, 192}, Case{1, 1, 9}, Case{0, 1, 6}, Case{2, 0, 12},
                        Case{7, 7, 189}, Case{15, 7, 381}}) {
    const std::size_t from = (c.y * 16 + c.x) * BPP;
    EXPECT_EQ(Bytes(block.begin() + c.at, block.begin() + c.at + BPP),
              Bytes(linear.begin() + from, linear.begin() + from + BPP))
        << c.x << "," << c.y;
  }
  // Every pixel is somewhere.
  auto sorted_block = block;
  // The extra marker byte is not part of the picture and would upset the comparison of sorted
  // bytes.
  sorted_block.pop_back();
  auto sorted_linear = linear;
  std::ranges::sort(sorted_block);
  std::ranges::sort(sorted_linear);
  EXPECT_EQ(sorted_block, sorted_linear);
}

// The tiles of a short last strip reach past the picture's lines: the output holds whole
// strips, and only w x l x bpp bytes are written.
TEST_F(Y2rConversion, AShortStripInBlockLayoutWritesOnlyThePicture) {
  constexpr std::uint32_t BPP = 4;
  // 768 bytes, while the two strips together fill 2 * 16 * 8 * 4 = 1,024 in the host buffer. The
  // remaining 256 must not reach the guest.
  constexpr std::uint32_t SIZE = 16 * 12 * BPP;
  put(Y_PLANE, gradient(12));
  put(U_PLANE, Bytes(96, 128));
  put(V_PLANE, Bytes(96, 128));
  plane(0x10, Y_PLANE, 0, 0);
  plane(0x11, U_PLANE, 0, 0);
  plane(0x12, V_PLANE, 0, 0);
  plane(0x18, DESTINATION, 0, 0);
  configure({0, 0, 16, 12, false});
  clear_destination();
  const Bytes linear = run(SIZE);
  configure({0, 0, 16, 12, true});
  clear_destination();
  const Bytes block = run(SIZE + 256);
  EXPECT_EQ(Bytes(block.begin() + SIZE, block.end()), Bytes(256, 0xEE));
  ASSERT_EQ(gpu->syncs.size(), 2u);
  EXPECT_EQ(gpu->syncs[1].len, SIZE);
  const auto pixel_at = [](const Bytes& bytes, std::ptrdiff_t at) {
    return Bytes(bytes.begin() + at, bytes.begin() + at + BPP);
  };
  // Line 8 starts the second strip; lines 12-15 of its first tile are empty places.
  EXPECT_EQ(pixel_at(block, 512), pixel_at(linear, 8 * 16 * BPP));
  EXPECT_EQ(pixel_at(block, 512 + 15 * BPP), pixel_at(linear, (11 * 16 + 3) * BPP));
  EXPECT_EQ(pixel_at(block, 512 + 32 * BPP), Bytes(BPP, 0));
}

TEST_F(Y2rConversion, TheOutputIsWrittenInTransferUnitsAfterOneSync) {
  Picture p;  // 8 x 1, 24-bit: 24 bytes
  const Bytes whole = flat(p, 90, 60, 200, 24);
  ASSERT_EQ(gpu->syncs.size(), 1u);
  EXPECT_EQ(gpu->syncs[0].start, DESTINATION);
  EXPECT_EQ(gpu->syncs[0].len, 24u);
  // The 24 bytes now go out as 10, 10 and 4, starting at offsets 0, 12 and 24.
  plane(0x18, DESTINATION, 10, 2);
  clear_destination();
  const Bytes spread = run(40);
  Bytes expected(whole.begin(), whole.begin() + 10);
  expected.insert(expected.end(), {0xEE, 0xEE});
  expected.insert(expected.end(), whole.begin() + 10, whole.begin() + 20);
  expected.insert(expected.end(), {0xEE, 0xEE});
  expected.insert(expected.end(), whole.begin() + 20, whole.end());
  expected.resize(40, 0xEE);
  EXPECT_EQ(spread, expected);
  ASSERT_EQ(gpu->syncs.size(), 2u);
  EXPECT_EQ(gpu->syncs[1].start, DESTINATION);
  // Three steps of 12 bytes: the synced range counts the gap after the last transfer too, although
  // the gaps are not written.
  EXPECT_EQ(gpu->syncs[1].len, 36u);
}

TEST_F(Y2rConversion, TheSyncedRangeEndsWithTheAddressSpace) {
  // Address 0 is mapped so that a write wrapping past the top would show as a changed marker.
  map_scratch(0, 0x1000, 0xEE);
  Picture p;
  configure(p);
  // Only 16 bytes remain above this address, so the range of 36 is cut to 16. The second transfer,
  // at 0xFFFFFFFC, has room for 4 of its 10 bytes, and the third would start past the end.
  plane(0x18, 0xFFFFFFF0, 10, 2);
  send("y2r:u", {0x00260000});
  ASSERT_EQ(gpu->syncs.size(), 1u);
  EXPECT_EQ(gpu->syncs[0].start, 0xFFFFFFF0u);
  EXPECT_EQ(gpu->syncs[0].len, 16u);
  // Nothing wraps round to the bottom.
  EXPECT_EQ(guest_bytes(0, 16), Bytes(16, 0xEE));

  // 65,536 one-byte transfers 64 KiB apart span 4 GiB: 0 in 32 bits.
  ServiceLogCapture capture;
  log::set_filter("velmor_core::services::y2r=warn");
  configure({0, 0, 128, 128});
  plane(0x18, 0x0800FF80, 1, 0xFFFF);
  send("y2r:u", {0x00260000});
  ASSERT_EQ(gpu->syncs.size(), 2u);
  // The span of exactly 2^32 bytes is cut to what lies above the destination: 2^32 - 0x0800FF80.
  EXPECT_EQ(gpu->syncs[1].len, 0xF7FF0080u);
}

TEST_F(Y2rConversion, SizesThatConvertNothing) {
  struct Case {
    std::uint32_t width, lines;
    bool logged;  // a size past the pixel bound is logged once per process
  };
  // 12 and 65535 are not multiples of 8, so they meet the first check, which logs each time,
  // before the pixel bound. The last two sizes pass it and exceed the bound; 1024 x 1032 is
  // 1,056,768 pixels. Their message may already have been spent earlier in the process, so it is
  // not expected here.
  for (const Case& c :
       {Case{12, 8, true}, Case{0, 8, true}, Case{8, 0, true}, Case{65535, 65535, true},
        Case{65528, 65535, false}, Case{1024, 1032, false}}) {
    ServiceLogCapture capture;
    configure({0, 0, c.width, c.lines});
    plane(0x18, DESTINATION, 0, 0);
    clear_destination();
    EXPECT_EQ(run(64), Bytes(64, 0xEE)) << c.width << "x" << c.lines;
    EXPECT_TRUE(gpu->syncs.empty());
    // The end event is signalled even though nothing was converted, so a guest that waits for it
    // goes on.
    EXPECT_TRUE(end_event().signalled);
    // Reset, so that the next case has to signal the event itself.
    system->kernel->objects.as<kernel::Event>(*system->service_states.y2r.end_event)->signalled =
        false;
    // A refused size returns before any scratch buffer is sized. This holds only while no
    // conversion has succeeded on this system, which is why the largest picture comes last.
    EXPECT_EQ(system->service_states.y2r.scratch.output.capacity(), 0u);
    EXPECT_EQ(system->service_states.y2r.scratch.luma.capacity(), 0u);
    const std::string text = fmt::format("y2r: nothing to convert, {}x{}", c.width, c.lines);
    if (c.logged) {
      EXPECT_EQ(occurrences(capture.take(), text), 1u) << text;
    }
  }
  // The largest picture still converts.
  ServiceLogCapture capture;
  // Exactly MAX_PIXELS, which the bound still admits. Output format 0 makes it 4 MiB.
  configure({0, 0, 1024, 1024});
  send("y2r:u", {0x00260000});
  ASSERT_EQ(gpu->syncs.size(), 1u);
  EXPECT_EQ(gpu->syncs[0].len, 1024u * 1024 * 4);
}

TEST_F(Y2rConversion, ARotationIsLoggedAndNotApplied) {
  put(Y_PLANE, gradient(8));
  put(U_PLANE, Bytes(64, 100));
  put(V_PLANE, Bytes(64, 150));
  plane(0x10, Y_PLANE, 0, 0);
  plane(0x11, U_PLANE, 0, 0);
  plane(0x12, V_PLANE, 0, 0);
  plane(0x18, DESTINATION, 0, 0);
  configure({0, 1, 16, 8});
  const Bytes upright = run(16 * 8 * 3);
  ServiceLogCapture capture;
  // Sent after configure, with no further configure before the second run, so that run differs
  // from the first only by the rotation.
  send("y2r:u", {0x00050040, 2});
  clear_destination();
  EXPECT_EQ(run(16 * 8 * 3), upright);
  EXPECT_EQ(occurrences(capture.take(), "y2r: rotation 2 is not done, the image comes out upright"),
            1u);
}

}  // namespace
}  // namespace velmor::core::services
