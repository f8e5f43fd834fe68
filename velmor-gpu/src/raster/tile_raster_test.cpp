// The tile rasteriser: addressing, the fill rule, the serial/parallel choice and bands, the
// interpolation rules, the saturated fixed point, and a drawn picture.
#include "velmor-gpu/src/raster/tile_raster.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testing/pictures/pictures.hpp"
#include "velmor-gpu/src/raster/colour_stage.hpp"

namespace velmor::gpu::raster {
namespace {

// Builds one corner with w held as the reciprocal of inv_w, as the two must agree; inv_w must
// therefore not be 0. For example, an inv_w of 0.25 gives a w of 4.
Screen corner(float x, float y, std::array<float, 4> color = {1, 1, 1, 1}, float z = 0.5F,
              float inv_w = 1.0F) {
  Screen s;
  s.x = x;
  s.y = y;
  s.z = z;
  s.inv_w = inv_w;
  s.w = 1.0F / inv_w;
  s.color = color;
  return s;
}

ScreenTriangle triangle(Screen a, Screen b, Screen c) {
  return ScreenTriangle{{a, b, c}};
}

// Clips to the whole buffer. The depth map is the identity, so a fragment's depth is its
// interpolated z until a test sets another map.
RasterSetup setup_for(std::uint32_t width, std::uint32_t height) {
  RasterSetup s;
  s.clip_x1 = static_cast<std::int32_t>(width);
  s.clip_y1 = static_cast<std::int32_t>(height);
  s.width = width;
  s.height = height;
  s.depth_map = DepthMap{.scale = 1.0F, .offset = 0.0F, .w_buffer = false};
  return s;
}

// Counts how often each pixel is reached; the serial path only.
struct CoverStage {
  // A plain map without a lock, so two threads must not count into it at once. It is held by
  // pointer because the call operator is const yet has to count.
  std::map<std::pair<int, int>, int>* hits;
  void operator()(const Fragment& f, TileRows*, TileRows*, FragmentCounters& c) const {
    ++(*hits)[{f.x, f.y}];
    ++c.pixels_written;
  }
};

// Keeps whole fragments, in the order in which they are drawn, so that a test can check the
// interpolated values. The vector has no lock either, which again ties the stage to the serial
// path.
struct RecordStage {
  std::vector<Fragment>* fragments;
  void operator()(const Fragment& f, TileRows*, TileRows*, FragmentCounters&) const {
    fragments->push_back(f);
  }
};

// Colour as WriteColour does, and depth as 16 bits; counts a failed depth where the stored
// depth is nearer, so that both copies and two counters take part.
struct ColourDepthStage {
  void operator()(const Fragment& f, TileRows* color, TileRows* depth, FragmentCounters& c) const {
    if (depth != nullptr) {
      auto bytes = depth->pixel(f.index);
      // The low byte comes first, matching the order in which the two bytes are stored below.
      const auto stored = static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8);
      const auto value = static_cast<std::uint32_t>(f.depth * 65535.0F);
      // A stored 0 counts as not yet written, because the buffers start out zeroed. Otherwise only
      // a strictly smaller stored value rejects the fragment: stored 100 against a new 200 fails,
      // while 200 against 200 passes and is written again.
      if (stored != 0 && stored < value) {
        ++c.failed_depth;
        return;
      }
      bytes[0] = static_cast<std::uint8_t>(value);
      bytes[1] = static_cast<std::uint8_t>(value >> 8);
    }
    // Colour comes after the depth test, so a rejected fragment leaves both copies as they were.
    WriteColour{ColorFormat::Rgba8}(f, color, depth, c);
  }
};

// Draws all the triangles into one map, so a pixel reached by two of them shows a count of 2. Null
// copies are enough, since CoverStage ignores them.
std::map<std::pair<int, int>, int> cover(const std::vector<ScreenTriangle>& triangles,
                                         const RasterSetup& setup) {
  std::map<std::pair<int, int>, int> hits;
  FragmentCounters counters;
  for (const auto& t : triangles) {
    draw_triangle<CoverStage>(nullptr, nullptr, 0, setup.height, t, setup, CoverStage{&hits},
                              counters);
  }
  return hits;
}

TEST(TileRaster, PixelIndexOfTheTiling) {
  struct Case {
    std::uint32_t x, y, width, height;
    std::uint64_t index;
  };
  // For the last case, window row 399 of 400 is memory row 0, so the tile is 0, and x = 5 has bits
  // 1 and 4, which land at 1 and 16: index 17. For (0, 7) in 16 x 16 the memory row is 8, the
  // second row of tiles, and two tiles of 64 pixels come before it: 128.
  const Case cases[] = {{0, 15, 8, 16, 0},   {1, 15, 8, 16, 1},     {0, 14, 8, 16, 2},
                        {2, 15, 8, 16, 4},   {7, 8, 8, 16, 63},     {8, 15, 16, 16, 64},
                        {0, 7, 16, 16, 128}, {5, 399, 240, 400, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(tiled_pixel_index(c.x, c.y, c.width, c.height), c.index);
  }
}

// The set-up swaps the last two corners when the area is negative, so both orders should reach the
// same edges and the same fill rule.
TEST(TileRaster, BothWindingsCoverTheSamePixels) {
  const RasterSetup setup = setup_for(64, 64);
  const Screen a = corner(3.2F, 4.7F), b = corner(40.5F, 10.0F), c = corner(12.0F, 50.25F);
  const auto ccw = cover({triangle(a, b, c)}, setup);
  const auto cw = cover({triangle(a, c, b)}, setup);
  // The triangle's area is about 826 pixels, so this bound makes sure that the comparison below is
  // not between two empty maps.
  EXPECT_GT(ccw.size(), 500u);
  EXPECT_EQ(ccw, cw);
}

TEST(TileRaster, AFanCoversEveryCentreOnce) {
  const RasterSetup setup = setup_for(64, 64);
  // A ring through pixel centres, so that edges run through centres.
  const std::array<std::pair<float, float>, 8> ring = {{{10.5F, 10.5F},
                                                        {30.5F, 10.5F},
                                                        {50.5F, 10.5F},
                                                        {50.5F, 30.5F},
                                                        {50.5F, 50.5F},
                                                        {30.5F, 50.5F},
                                                        {10.5F, 50.5F},
                                                        {10.5F, 30.5F}}};
  const Screen centre = corner(30.5F, 30.5F);
  std::vector<ScreenTriangle> fan;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const auto& p = ring[i];
    // The modulo joins the last ring point to the first and closes the fan.
    const auto& q = ring[(i + 1) % ring.size()];
    fan.push_back(triangle(centre, corner(p.first, p.second), corner(q.first, q.second)));
  }
  const auto hits = cover(fan, setup);
  // Neighbouring triangles share a spoke that runs through pixel centres, and all eight meet at
  // the centre of pixel (30, 30). A fill rule that kept both sides of a shared edge would give
  // counts above 1 here; one that kept neither would leave gaps, which the next loop finds.
  for (const auto& [pixel, n] : hits) EXPECT_EQ(n, 1) << pixel.first << "," << pixel.second;
  for (int y = 11; y < 50; ++y) {
    for (int x = 11; x < 50; ++x) EXPECT_TRUE(hits.contains({x, y})) << x << "," << y;
  }
  // Of the square's outline, the bottom edge (running +x) and the right edge (running up in
  // the counter-clockwise order, so down in the other triangle's) decide: bottom kept, left
  // kept (it runs downward), top and right left out.
  EXPECT_TRUE(hits.contains({20, 10}));
  EXPECT_FALSE(hits.contains({20, 50}));
  EXPECT_TRUE(hits.contains({10, 20}));
  EXPECT_FALSE(hits.contains({50, 20}));
}

TEST(TileRaster, DegenerateTrianglesDrawNothing) {
  const RasterSetup setup = setup_for(64, 64);
  // Both triangles have a box that is not empty, so it is the zero area that has to reject them.
  // The first has its corners on one line, the second has two equal corners.
  EXPECT_TRUE(cover({triangle(corner(1, 1), corner(20, 20), corner(40, 40)),
                     triangle(corner(5, 5), corner(5, 5), corner(30, 9))},
                    setup)
                  .empty());
}

TEST(TileRaster, SerialOrParallelBySummedBoxArea) {
  // A right triangle whose bounding box is exactly w by h; the decision sums boxes, not the areas
  // of the triangles.
  const auto box = [](float w, float h) {
    return triangle(corner(0, 0), corner(w, 0), corner(0, h));
  };
  const std::vector<ScreenTriangle> small = {box(63, 65)};  // 4095
  // Two boxes of 2048 each reach the threshold of 4096 exactly, which neither does alone.
  const std::vector<ScreenTriangle> enough = {box(64, 32), box(32, 64)};
  // With no number among the x values the width is NaN, and so is the sum. The choice is written
  // so that NaN goes to the bands.
  const std::vector<ScreenTriangle> nan = {
      triangle(corner(NAN, 0), corner(NAN, 0), corner(NAN, 9))};
  EXPECT_FALSE(goes_parallel(small, 240));
  EXPECT_TRUE(goes_parallel(enough, 240));
  // 244 leaves a remainder of 4 when divided by 8, so the rows do not divide into whole tiles and
  // the draw stays serial.
  EXPECT_FALSE(goes_parallel(enough, 244));
  EXPECT_FALSE(goes_parallel(enough, 0));
  EXPECT_TRUE(goes_parallel(nan, 240));
  // A NaN corner is passed over while another has a number.
  const std::vector<ScreenTriangle> partly = {triangle(corner(NAN, 0), corner(4, 0), corner(0, 4))};
  // The x values that count are 4 and 0, and the y values run from 0 to 4, so the box is 4 x 4.
  EXPECT_EQ(summed_box_area(partly), 16.0F);
}

// The rows are views into the two vectors of the same object. A copied Buffers would still point
// at the vectors of the original, so pass it by reference.
struct Buffers {
  std::vector<std::uint8_t> color, depth;
  TileRows color_rows, depth_rows;

  // The strips holding rows [first, end) of a width x height buffer.
  Buffers(std::uint32_t width, std::uint32_t height, std::uint32_t first, std::uint32_t end) {
    // Memory rows run down from the top, so the highest window row gives the first strip. With
    // height 400 and rows 100 to 299, the memory rows are also 100 to 299, which gives strips 12
    // to 37, 26 in all. Whole strips are held, so a few rows outside the range have storage too.
    const std::uint32_t top_strip = (height - end) / 8;
    const std::uint32_t bottom_strip = (height - 1 - first) / 8;
    const std::uint32_t strips = bottom_strip - top_strip + 1;
    color.assign(std::size_t{strips} * width * 8 * 4, 0);
    depth.assign(std::size_t{strips} * width * 8 * 2, 0);
    // The offset is that of the first held strip within the full buffer, because pixel indices are
    // always counted from the start of the full buffer.
    color_rows = {.bytes = color, .bytes_per_pixel = 4, .offset = top_strip * width * 8 * 4};
    depth_rows = {.bytes = depth, .bytes_per_pixel = 2, .offset = top_strip * width * 8 * 2};
  }
};

// The same seed gives the same triangles within one build, so two tests can share a scene. Corners
// reach up to 20 pixels beyond the buffer, which brings clipping into play.
std::vector<ScreenTriangle> random_triangles(std::uint32_t seed, int count, float width,
                                             float height) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> x(-20.0F, width + 20.0F), y(-20.0F, height + 20.0F),
      unit(0.0F, 1.0F);
  std::vector<ScreenTriangle> out;
  for (int i = 0; i < count; ++i) {
    std::array<Screen, 3> c;
    for (auto& s : c) {
      // Positions are rounded to 1/16 pixel, the step of the fixed-point grid, so the set-up
      // converts them without further rounding. z lies between -1 and 0 and needs a depth scale of
      // -1 to land between 0 and 1.
      s = corner(std::round(x(rng) * 16) / 16, std::round(y(rng) * 16) / 16,
                 {unit(rng), unit(rng), unit(rng), 1.0F}, -unit(rng), 0.5F + unit(rng));
    }
    out.push_back(ScreenTriangle{c});
  }
  return out;
}

TEST(TileRaster, SerialAndParallelDrawTheSame) {
  ThreadPool pool({.threads = 3, .name = default_thread_name});
  // Rows 100 to 299 start and end inside a strip of 8, so the outermost bands are cut short.
  constexpr std::uint32_t W = 240, H = 400, FIRST = 100, END = 300;
  RasterSetup setup = setup_for(W, H);
  // Turns the negative z of the random corners into depths between 0 and 1.
  setup.depth_map = DepthMap{.scale = -1.0F, .offset = 0.0F, .w_buffer = false};
  const auto triangles = random_triangles(7, 24, W, H);
  ASSERT_TRUE(goes_parallel(triangles, W));
  // Bit 0 of the number selects the colour copy and bit 1 the depth copy.
  for (const int copies : {3, 1, 2}) {  // both, colour only, depth only
    SCOPED_TRACE(copies);
    // Fresh zeroed buffers for each choice of copies; depths left from an earlier round would
    // change which fragments fail.
    Buffers serial(W, H, FIRST, END), parallel(W, H, FIRST, END);
    const auto rows = [copies](Buffers& b) {
      return std::pair{(copies & 1) != 0 ? &b.color_rows : nullptr,
                       (copies & 2) != 0 ? &b.depth_rows : nullptr};
    };
    FragmentCounters serial_counts, parallel_counts;
    const auto [sc, sd] = rows(serial);
    for (const auto& t : triangles) {
      draw_triangle(sc, sd, FIRST, END, t, setup, ColourDepthStage{}, serial_counts);
    }
    const auto [pc, pd] = rows(parallel);
    rasterize_triangles(pc, pd, triangles, FIRST, END, setup, ColourDepthStage{}, parallel_counts,
                        pool);
    // Whether a fragment fails depends on what was drawn at its pixel before, so equal bytes and
    // counters also require that the bands keep the order of the triangles at each pixel.
    EXPECT_EQ(serial.color, parallel.color);
    EXPECT_EQ(serial.depth, parallel.depth);
    EXPECT_EQ(serial_counts, parallel_counts);
    EXPECT_GT(parallel_counts.pixels_written + parallel_counts.failed_depth, 1000u);
    if ((copies & 2) != 0) {
      // Proves that the triangles overlap enough for the depth test to reject something; otherwise
      // the order would go untested.
      EXPECT_GT(parallel_counts.failed_depth, 0u);
    }
  }
  // With neither copy the bands do nothing; the serial path still runs every fragment.
  FragmentCounters none;
  // The stage type is spelled out because neither the null copies nor the empty braces let the
  // compiler deduce it.
  rasterize_triangles<ColourDepthStage>(nullptr, nullptr, triangles, FIRST, END, setup, {}, none,
                                        pool);
  EXPECT_EQ(none, FragmentCounters{});
}

// Notes which threads drew, and throws at one row.
struct ThreadStage {
  // Guards the set of thread ids, which bands on several threads insert into at once.
  std::mutex* mutex;
  std::set<std::thread::id>* threads;
  int failing_row;
  void operator()(const Fragment& f, TileRows*, TileRows*, FragmentCounters& c) const {
    {
      const std::lock_guard lock(*mutex);
      threads->insert(std::this_thread::get_id());
    }
    // A row that is never drawn, such as -1, turns the failure off. The throw comes before the
    // count, so a failing fragment is not counted.
    if (f.y == failing_row) throw std::runtime_error("a band failed");
    ++c.pixels_written;
  }
};

// On a pool of one worker the caller draws bands beside it, and a band's failure reaches it.
TEST(TileRaster, TheCallerDrawsBandsAndAFailingBandReachesIt) {
  ThreadPool pool({.threads = 1, .name = default_thread_name});
  constexpr std::uint32_t W = 240, H = 400, FIRST = 100, END = 300;
  const RasterSetup setup = setup_for(W, H);
  const auto triangles = random_triangles(7, 24, W, H);
  ASSERT_TRUE(goes_parallel(triangles, W));
  // The stage writes no pixels, yet a colour copy must be passed, since without a copy the bands
  // do nothing.
  Buffers buffers(W, H, FIRST, END);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  FragmentCounters counters;
  rasterize_triangles(&buffers.color_rows, nullptr, triangles, FIRST, END, setup,
                      ThreadStage{&mutex, &threads, -1}, counters, pool);
  EXPECT_TRUE(threads.contains(std::this_thread::get_id()));
  EXPECT_GT(counters.pixels_written, 1000u);
  // Row 200 lies inside the drawn rows 100 to 299, so a band meets it and throws; the exception
  // has to come out of this call on the calling thread.
  EXPECT_THROW(rasterize_triangles(&buffers.color_rows, nullptr, triangles, FIRST, END, setup,
                                   ThreadStage{&mutex, &threads, 200}, counters, pool),
               std::runtime_error);
}

TEST(TileRaster, BandsFollowTheStripsOfTheCopies) {
  Buffers b(16, 64, 10, 30);  // rows 10..29: memory rows 34..53, strips 4..6
  std::vector<TileRows> pieces;
  // Bands come in memory order, so the first one holds the highest window rows. Strip 4 is memory
  // rows 32 to 39, which are window rows 24 to 31, cut to 24 to 29 by the end row.
  const auto bands = make_bands(&b.color_rows, nullptr, 10, 30, 16, 64, pieces);
  ASSERT_EQ(bands.size(), 3u);
  EXPECT_EQ(bands[0].first_row, 24);
  EXPECT_EQ(bands[0].end_row, 30);
  EXPECT_EQ(bands[1].first_row, 16);
  EXPECT_EQ(bands[1].end_row, 24);
  EXPECT_EQ(bands[2].first_row, 10);
  EXPECT_EQ(bands[2].end_row, 16);
  // Strip 5 starts after five strips of 16 x 8 pixels at 4 bytes, at byte 2560, and the piece
  // spans just that one strip of 512 bytes.
  EXPECT_EQ(bands[1].color->offset, 5u * 16 * 8 * 4);
  EXPECT_EQ(bands[1].color->bytes.size(), 16u * 8 * 4);
  // A strip outside the rows makes no band.
  EXPECT_EQ(make_bands(&b.color_rows, nullptr, 20, 24, 16, 64, pieces).size(), 1u);
}

std::vector<Fragment> record(const ScreenTriangle& t, const RasterSetup& setup) {
  std::vector<Fragment> out;
  FragmentCounters counters;
  draw_triangle(nullptr, nullptr, 0, setup.height, t, setup, RecordStage{&out}, counters);
  return out;
}

TEST(TileRaster, EqualInverseWIsScreenLinear) {
  const RasterSetup setup = setup_for(64, 64);
  const float x0 = 2, y0 = 2, x1 = 60, y1 = 5, x2 = 8, y2 = 58;
  // Each corner has one pure colour channel, so the red, green and blue of a fragment are directly
  // the weights of the first, second and third corner.
  const auto t = triangle(corner(x0, y0, {1, 0, 0, 1}, -0.5F, 0.25F),
                          corner(x1, y1, {0, 1, 0, 1}, -0.5F, 0.25F),
                          corner(x2, y2, {0, 0, 1, 1}, -0.5F, 0.25F));
  const auto fragments = record(t, setup);
  ASSERT_GT(fragments.size(), 100u);
  const float area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
  for (const Fragment& f : fragments) {
    const float px = static_cast<float>(f.x) + 0.5F, py = static_cast<float>(f.y) + 0.5F;
    // The weight is the edge function of the opposite side, taken at the pixel centre and divided
    // by twice the triangle's area. At the first corner it is (-52)(-3) - (53)(-58) = 3230, the
    // same as the area term, so the weight there is 1.
    const float ba = ((x2 - x1) * (py - y1) - (y2 - y1) * (px - x1)) / area;
    const float bb = ((x0 - x2) * (py - y2) - (y0 - y2) * (px - x2)) / area;
    EXPECT_NEAR(f.color[0], ba, 1e-5F);
    EXPECT_NEAR(f.color[1], bb, 1e-5F);
  }
}

TEST(TileRaster, DepthIsLinearAndTimesWWithWBuffer) {
  RasterSetup setup = setup_for(32, 32);
  const auto t = [](float inv_w) {
    return triangle(corner(1, 1, {1, 1, 1, 1}, 0.5F, inv_w),
                    corner(30, 1, {1, 1, 1, 1}, 0.5F, inv_w),
                    corner(1, 30, {1, 1, 1, 1}, 0.5F, inv_w));
  };
  for (const Fragment& f : record(t(4.0F), setup)) EXPECT_NEAR(f.depth, 0.5F, 1e-5F);
  setup.depth_map.w_buffer = true;
  // An inv_w of 4 is a w of 0.25, and 0.5 x 0.25 = 0.125.
  for (const Fragment& f : record(t(4.0F), setup)) EXPECT_NEAR(f.depth, 0.125F, 1e-5F);
  // Here w is 4 and the product 2, which is limited to 1. The limit is exact, so the test can ask
  // for equality.
  for (const Fragment& f : record(t(0.25F), setup)) EXPECT_EQ(f.depth, 1.0F);
  setup.depth_map = DepthMap{.scale = -4.0F, .offset = 0.0F, .w_buffer = false};
  // 0.5 x -4 = -2, which is limited to 0 at the other end.
  for (const Fragment& f : record(t(1.0F), setup)) EXPECT_EQ(f.depth, 0.0F);
}

TEST(TileRaster, AttributesOnlyForStagesThatAreOn) {
  RasterSetup setup = setup_for(32, 32);
  auto a = corner(1, 1), b = corner(30, 1), c = corner(1, 30);
  for (Screen* s : {&a, &b, &c}) {
    // All three corners carry the same values, so interpolation must give them back at each pixel
    // and the checks need no weights.
    s->texcoords = {{{2, 4}, {6, 8}, {10, 12}}};
    s->texcoord0_w = 2;
    s->view = {1, 2, 3};
  }
  // Antipodal quaternions: vertices 1 and 2 are flipped onto vertex 0's side.
  a.quaternion = {0, 0, 0.6F, 0.8F};
  // The dot product with the first corner is -0.36 - 0.64 = -1, so the sign is flipped. Left as
  // they are, opposite signs would cancel in the blend.
  b.quaternion = {0, 0, -0.6F, -0.8F};
  c.quaternion = {0, 0, -0.6F, -0.8F};
  const auto plain = record(triangle(a, b, c), setup);
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain[0].texcoords[0][0], 0.0F);
  EXPECT_EQ(plain[0].quaternion[3], 0.0F);

  // Unit 1 is off, but unit 2 reads coordinate 1, so coordinate 1 is still needed while coordinate
  // 2 is not and stays 0.
  setup.textures = {true, false, true};
  setup.tex2_uses_coord1 = true;
  setup.tex0_projective = true;
  setup.lighting = true;
  for (const Fragment& f : record(triangle(a, b, c), setup)) {
    // Coordinate 0 is divided by its own w: (2, 4) / 2 = (1, 2).
    EXPECT_NEAR(f.texcoords[0][0], 1.0F, 1e-5F);
    EXPECT_NEAR(f.texcoords[0][1], 2.0F, 1e-5F);
    EXPECT_NEAR(f.texcoords[1][1], 8.0F, 1e-5F);
    EXPECT_EQ(f.texcoords[2][0], 0.0F);
    EXPECT_NEAR(f.quaternion[2], 0.6F, 1e-5F);
    EXPECT_NEAR(f.quaternion[3], 0.8F, 1e-5F);
    EXPECT_NEAR(f.view[2], 3.0F, 1e-5F);
  }
  // A texcoord0 w of exactly 0 leaves coordinate 0 undivided.
  for (Screen* s : {&a, &b, &c}) s->texcoord0_w = 0;
  for (const Fragment& f : record(triangle(a, b, c), setup)) {
    EXPECT_NEAR(f.texcoords[0][0], 2.0F, 1e-5F);
  }
}

TEST(TileRaster, FarVerticesSaturateCleanly) {
  const RasterSetup setup = setup_for(64, 64);
  // Edges from (0, 0) and (10, 0) towards one far corner: nearly the lines y = x, y = x - 10.
  for (const float far : {1e30F, 1e9F, INFINITY}) {
    SCOPED_TRACE(far);
    const auto hits = cover({triangle(corner(0, 0), corner(10, 0), corner(far, far))}, setup);
    // The centre (10.5, 5.5) lies between the two lines, as 0.5 < 5.5 < 10.5. The centre (3.5,
    // 5.5) is above the first line and (20.5, 5.5) below the second, so those two pixels stay out.
    EXPECT_TRUE(hits.contains({10, 5}));
    EXPECT_TRUE(hits.contains({40, 35}));
    EXPECT_FALSE(hits.contains({3, 5}));
    EXPECT_FALSE(hits.contains({20, 5}));
  }
  // The box skips the NaN and spans x from 5 to 10 and y from 0 to 5, so at most 25 pixels can be
  // reached, although the corner itself becomes x = 0 in fixed point.
  const auto none = cover({triangle(corner(NAN, 0), corner(10, 0), corner(5, 5))}, setup);
  EXPECT_LT(none.size(), 64u * 64u);
}

// Untiles a 4-byte colour copy of the whole buffer, top row first.
velmor::testing::Picture untile(const std::vector<std::uint8_t>& bytes, std::uint32_t width,
                                std::uint32_t height) {
  velmor::testing::Picture picture(static_cast<int>(width), static_cast<int>(height));
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = 4 * tiled_pixel_index(x, y, width, height);
      // Window rows count up from the bottom and picture rows down from the top, hence the flipped
      // row.
      picture.at(static_cast<int>(x), static_cast<int>(height - 1 - y)) =
          decode_color(ColorFormat::Rgba8, std::span(bytes).subspan(at, 4));
    }
  }
  return picture;
}

TEST(TileRaster, ShadedPairPicture) {
  constexpr std::uint32_t W = 240, H = 400;
  ThreadPool pool({.threads = 2, .name = default_thread_name});
  const RasterSetup setup = setup_for(W, H);
  // A perspective quad (its far side at a quarter of the near side's 1 / w) and a triangle
  // across it.
  const std::vector<ScreenTriangle> pair = {
      triangle(corner(20, 20, {1, 0, 0, 1}, 0.5F, 1.0F), corner(220, 20, {0, 1, 0, 1}, 0.5F, 1.0F),
               corner(160, 380, {0, 0, 1, 1}, 0.5F, 0.25F)),
      triangle(corner(20, 20, {1, 0, 0, 1}, 0.5F, 1.0F),
               corner(160, 380, {0, 0, 1, 1}, 0.5F, 0.25F),
               corner(80, 380, {1, 1, 0, 1}, 0.5F, 0.25F)),
      triangle(corner(0, 200.5F, {1, 1, 1, 1}), corner(239.75F, 150, {0, 1, 1, 0.5F}),
               corner(120, 260.0625F, {1, 0, 1, 1})),
  };
  std::vector<std::uint8_t> bytes(std::size_t{W} * H * 4, 0);
  TileRows rows{.bytes = bytes, .bytes_per_pixel = 4, .offset = 0};
  FragmentCounters counters;
  rasterize_triangles(&rows, nullptr, pair, 0, H, setup, WriteColour{ColorFormat::Rgba8}, counters,
                      pool);
  EXPECT_GT(counters.pixels_written, 40000u);
  EXPECT_TRUE(velmor::testing::picture_matches(untile(bytes, W, H), 0x4BA5845131BC28E1,
                                               "tile_shaded_pair"));
}

}  // namespace
}  // namespace velmor::gpu::raster
