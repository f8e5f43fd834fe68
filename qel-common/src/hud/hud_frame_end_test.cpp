// The HUD frame end frame by frame: deferred draws drawn into a real top image by the software
// rasteriser, the counters and fades they follow, and the decode-ahead of the replay.
#include "qel-common/src/hud/hud_frame_end.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "qel-common/src/hud/game_hud.hpp"
#include "qel-common/src/hud/hud_state.hpp"
#include "velmor-gpu/src/raster/content_hash.hpp"
#include "velmor-gpu/src/raster/decode_ahead.hpp"
#include "velmor-gpu/src/raster/enhanced_textures.hpp"
#include "velmor-gpu/src/state.hpp"
#include "velmor-gpu/testing/raster/draw_test_support.hpp"

namespace qel::hud {
namespace {

namespace mem = velmor::memory;
using velmor::gpu::raster::test::DrawFixture;

// Passes that answer a chosen label mode.
class LabelModePasses : public HudPasses {
 public:
  explicit LabelModePasses(std::uint8_t* mode) : mode_(mode) {}
  std::uint8_t power_label_mode() override { return *mode_; }

 private:
  std::uint8_t* mode_;
};

constexpr std::uint32_t TOP_AT = 0;            // 240 x 400 Rgba8, the top image
constexpr std::uint32_t ELSEWHERE = 0x100000;  // where the queued draws aimed first
constexpr std::uint32_t BACKGROUND = 0xFF101010;

std::uint32_t channel_of(std::uint32_t pixel, int k) {
  return pixel >> (8 * k) & 0xFF;
}

class FrameEnd : public DrawFixture {
 protected:
  FrameEnd() {
    target(240, 400, velmor::gpu::ColorFormat::Rgba8, TOP_AT);
    auto layer = std::make_unique<GameHud>(std::make_unique<LabelModePasses>(&label_mode));
    hud = layer.get();
    gpu.hud = std::move(layer);
    s().top_target_known = 1;
    s().top_target = {regs()[0x11D], regs()[0x117], regs()[0x11E]};
    s().frames_since_right_column = 13;  // no right column lately: labels stay in place
  }

  HudState& s() { return hud->state(); }

  void clear_top() {
    for (std::uint32_t y = 0; y < 400; ++y) {
      for (std::uint32_t x = 0; x < 240; ++x) put_pixel(x, y, BACKGROUND);
    }
  }
  void put_pixel(std::uint32_t x, std::uint32_t y, std::uint32_t rgba) {
    const std::size_t at = TOP_AT + 4 * velmor::gpu::raster::tiled_pixel_index(x, y, 240, 400);
    // Stored A, B, G, R.
    for (int k = 0; k < 4; ++k) vram()[at + k] = static_cast<std::uint8_t>(rgba >> (8 * (3 - k)));
  }

  // A box queued for the frame end, its registers aimed at another buffer.
  DeferredDraw box(float x0, float y0, float x1, float y1, std::array<float, 4> colour,
                   std::uint32_t texture_word = 0) {
    DeferredDraw d{std::vector<std::uint32_t>(gpu.regs->begin(), gpu.regs->end()), {}};
    d.regs[0x11D] = (mem::VRAM_BASE + ELSEWHERE) >> 3;
    d.regs[0x85] = texture_word;
    quad(d.vertices, x0, y0, x1, y1, colour);
    return d;
  }

  // Whether the frame's box at (x, y) shows over the background.
  bool shows(std::uint32_t x, std::uint32_t y) { return pixel(x, y) != pixel_background(); }
  std::uint32_t pixel_background() {
    put_pixel(239, 399, BACKGROUND);
    return pixel(239, 399);
  }

  void end_frame(bool bottom) {
    clear_top();
    s().bottom_drawn = bottom ? 1 : 0;
    hud->end_frame(context, gpu);
  }

  std::uint8_t label_mode = 0;
  GameHud* hud = nullptr;
};

TEST_F(FrameEnd, LabelsAreKeptAndRedrawnUntilTheBottomScreenComesWithoutThem) {
  struct Frame {
    bool bottom, queue, drawn;
  };
  const std::vector<Frame> frames{
      {true, true, true},    // queued: drawn, kept
      {false, false, true},  // no bottom screen, nothing new: the kept copy again
      {false, false, true},
      {true, false, false},  // the bottom screen without it: gone, the kept copy emptied
      {false, false, false},
      {false, true, true},  // queued without the bottom screen: drawn and kept
      {false, false, true},
  };
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i + 1);
    if (frames[i].queue) s().label_draws.push_back(box(20, 30, 60, 70, {1, 0, 0, 1}));
    end_frame(frames[i].bottom);
    EXPECT_EQ(shows(40, 50), frames[i].drawn);
    EXPECT_FALSE(shows(40, 90));
    EXPECT_TRUE(s().label_draws.empty());
    EXPECT_EQ(s().redraw_in_progress, 0);
  }
  // Drawn into the top image, not where the draw was aimed.
  EXPECT_EQ(channel_of(pixel(40, 50), 0), 0xFFu);
}

TEST_F(FrameEnd, APanelShowsFromItsSixthFrameAndBridgesFourFramesWithoutIt) {
  struct Run {
    int queued;
    std::vector<bool> drawn;  // the queued frames, then frames with the bottom screen only
  };
  for (const Run& run : std::vector<Run>{
           {5, {false, false, false, false, false, false, false, false, false, false, false}},
           {6, {false, false, false, false, false, true, true, true, true, true, false, false}}}) {
    SCOPED_TRACE(run.queued);
    s().panel_draws_kept.clear();
    s().panel_present_frames = 0;
    s().panel_empty_frames = 0;
    for (std::size_t i = 0; i < run.drawn.size(); ++i) {
      SCOPED_TRACE(i + 1);
      if (static_cast<int>(i) < run.queued) {
        s().panel_draws.push_back(box(100, 200, 140, 260, {0, 1, 0, 1}));
      }
      end_frame(true);
      EXPECT_EQ(shows(120, 230), run.drawn[i]);
    }
    EXPECT_EQ(s().panel_present_frames, 0u);
    EXPECT_TRUE(s().panel_draws_kept.empty());
  }
}

TEST_F(FrameEnd, ABackdropRisesToItsCapAndANewPictureCrossFadesIt) {
  // Blending off: the frame end blends at a constant alpha of round(a x 255).
  const std::vector<float> rising{0.125F, 0.25F, 0.375F, 0.5F, 0.625F, 0.75F, 0.85F, 0.85F};
  for (std::size_t i = 0; i < rising.size(); ++i) {
    SCOPED_TRACE(i + 1);
    s().backdrop_draws_low.pending.push_back(box(10, 10, 110, 110, {1, 1, 1, 1}, 0x1000));
    end_frame(true);
    ASSERT_TRUE(s().backdrop_draws_low.shown);
    EXPECT_FLOAT_EQ(s().backdrop_draws_low.shown_alpha, rising[i]);
    const float a = std::round(rising[i] * 255) / 255;
    EXPECT_NEAR(channel_of(pixel(50, 50), 0), 255 * a + 0x10 * (1 - a), 1.5);
  }
  // Another texture address: the new picture at 0.125 over the old one sinking from 0.85.
  const std::vector<float> sinking{0.725F, 0.6F, 0.475F};
  for (std::size_t i = 0; i < sinking.size(); ++i) {
    SCOPED_TRACE(i + 1);
    s().backdrop_draws_low.pending.push_back(box(60, 60, 160, 160, {0, 0, 1, 1}, 0x2000));
    end_frame(true);
    ASSERT_TRUE(s().backdrop_draws_low.fading);
    EXPECT_FLOAT_EQ(s().backdrop_draws_low.fading_alpha, sinking[i]);
    EXPECT_FLOAT_EQ(s().backdrop_draws_low.shown_alpha, 0.125F * static_cast<float>(i + 1));
    const float a = std::round(sinking[i] * 255) / 255;
    EXPECT_NEAR(channel_of(pixel(20, 20), 0), 255 * a + 0x10 * (1 - a), 1.5);
  }
  // Nothing queued while the bottom screen is drawn: both sink and go.
  for (int i = 0; i < 8; ++i) end_frame(true);
  EXPECT_FALSE(s().backdrop_draws_low.shown);
  EXPECT_FALSE(s().backdrop_draws_low.fading);
  EXPECT_FALSE(shows(20, 20));
}

TEST_F(FrameEnd, ABlendedBackdropFadesByItsVertexAlphas) {
  regs()[0x100] = 0x00E40100;
  regs()[0x101] = 0x76760000;  // source alpha, one minus source alpha
  s().backdrop_draws_high.pending.push_back(box(10, 10, 110, 110, {1, 1, 1, 1}, 0x1000));
  end_frame(true);
  EXPECT_NEAR(channel_of(pixel(50, 50), 0), 255 * 0.125 + 0x10 * 0.875, 1.5);
}

TEST_F(FrameEnd, TheReplayFadesInFromCount248AndOutTo350) {
  struct Case {
    std::uint32_t count;
    float opacity;  // 0: nothing drawn
  };
  for (const Case& c : std::vector<Case>{
           {247, 0}, {248, 1.0F / 36}, {283, 1}, {340, 0.625F}, {342, 0.5F}, {350, 0}}) {
    SCOPED_TRACE(c.count);
    s().unstretch_mode = 1;
    s().big_sheet_mark = 1;
    s().unstretch_count = c.count;
    s().unstretch_draws = {box(10, 10, 50, 50, {1, 0, 0, 1})};
    s().unstretch_warm_index = 1;  // warmed up
    end_frame(false);
    EXPECT_EQ(s().unstretch_mode, 1);
    ASSERT_EQ(s().unstretch_draws.size(), 1u);
    const float a = std::round(c.opacity * 255) / 255;
    EXPECT_NEAR(channel_of(pixel(20, 20), 0), 255 * a + 0x10 * (1 - a), 1.5);
  }
}

TEST_F(FrameEnd, TheUnstretchModeEndsOnTheSecondFrameWithoutItsSheet) {
  s().unstretch_mode = 1;
  s().unstretch_count = 300;
  s().unstretch_draws = {box(10, 10, 50, 50, {1, 0, 0, 1}), box(60, 10, 90, 50, {1, 0, 0, 1})};
  end_frame(false);
  EXPECT_EQ(s().unstretch_mode, 1);
  EXPECT_EQ(s().unstretch_draws.size(), 2u);
  end_frame(false);
  EXPECT_EQ(s().unstretch_mode, 0);
  EXPECT_EQ(s().unstretch_count, 0u);
  EXPECT_TRUE(s().unstretch_draws.empty());
  EXPECT_EQ(s().unstretch_mode_b, 1);  // the count had passed 248: the tail mode follows
  for (int i = 0; i < 3; ++i) end_frame(false);
  EXPECT_EQ(s().unstretch_mode_b, 1);
  end_frame(false);
  EXPECT_EQ(s().unstretch_mode_b, 0);
}

TEST_F(FrameEnd, FoldFlagThreeDiscardsEveryListWhateverTheOthersSay) {
  s().fold_flags = {0, 1, 1, 1};
  s().label_draws.push_back(box(20, 30, 60, 70, {1, 0, 0, 1}));
  s().label_draws_kept.push_back(box(20, 30, 60, 70, {1, 0, 0, 1}));
  s().lifted_label_draws.push_back(box(20, 80, 60, 120, {1, 0, 0, 1}));
  s().panel_draws_kept.push_back(box(20, 130, 60, 170, {1, 0, 0, 1}));
  s().backdrop_draws_high.pending.push_back(box(100, 30, 160, 70, {1, 0, 0, 1}));
  s().label_tail_seen = 1;
  s().panel_hold = 3;
  end_frame(false);
  for (const auto* list : {&s().label_draws, &s().label_draws_kept, &s().lifted_label_draws,
                           &s().panel_draws_kept, &s().backdrop_draws_high.pending}) {
    EXPECT_TRUE(list->empty());
  }
  EXPECT_FALSE(s().backdrop_draws_high.shown);
  EXPECT_EQ(s().label_tail_seen, 0u);
  EXPECT_EQ(s().panel_hold, 0);
  EXPECT_EQ(s().frames_since_right_column, 13u);
  EXPECT_FALSE(shows(40, 50));
}

TEST_F(FrameEnd, TheTexturedBottomScreenIsGoneOnTheThirdFrameWithoutIt) {
  s().bottom_textured_mark = 1;
  end_frame(true);
  for (const int gone : {0, 0, 1, 1}) {
    end_frame(true);
    EXPECT_EQ(s().bottom_textured_gone, gone);
  }
  s().bottom_textured_mark = 1;
  end_frame(true);
  EXPECT_EQ(s().bottom_textured_gone, 0);
}

// The text band the top screen's glyphs left reaches the front end's live block at the publish
// and places the next frame's icon pair.
TEST_F(FrameEnd, TheTextBandReachesTheFrontEndAndTheIconPair) {
  s().text_band_end = 212.5F;
  s().text_band_span = {31, 77};
  end_frame(true);
  gpu.publish_scene();
  EXPECT_EQ(gpu.live->value_a.load(), 212.5F);
  EXPECT_EQ(s().icon_span, (std::array<float, 2>{31, 77}));
  // A frame without glyphs keeps both.
  end_frame(true);
  gpu.publish_scene();
  EXPECT_EQ(gpu.live->value_a.load(), 212.5F);
  EXPECT_EQ(s().icon_span, (std::array<float, 2>{31, 77}));
}

// The lifted label: black one pixel off in five directions at 145/255 (195/255 for the
// diagonal) of its texture's alpha, under the label itself; modes 1 and 2 keep it undrawn.
TEST_F(FrameEnd, TheLiftedLabelIsOutlinedInModeZeroOnlyAndMovesAfterTheRightColumn) {
  checkerboard(0);
  regs()[0xC0] = 0;  // the label in its vertex colour
  regs()[0x100] = 0x00E40100;
  regs()[0x101] = 0x76760000;
  const auto grey = [this](std::uint32_t x, std::uint32_t y) {
    return static_cast<double>(channel_of(pixel(x, y), 0));
  };
  for (const std::uint8_t mode : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{0}}) {
    SCOPED_TRACE(static_cast<int>(mode));
    label_mode = mode;
    s().lifted_label_draws.push_back(box(40, 100, 80, 140, {1, 1, 1, 1}, regs()[0x85]));
    end_frame(true);
    EXPECT_EQ(s().lifted_label_draws_kept.size(), 1u);
    EXPECT_EQ(shows(60, 120), mode == 0);
  }
  // Each shade the background keeps where the outlines overlap.
  const double one = 1 - 145.0 / 255;
  const double diagonal = 1 - 195.0 / 255;
  EXPECT_NEAR(grey(60, 120), 255, 1);
  EXPECT_NEAR(grey(39, 120), 0x10 * one * diagonal, 1.5);  // left: outlines 1 and 5
  EXPECT_NEAR(grey(80, 120), 0x10 * one, 1.5);             // right: outline 2
  EXPECT_NEAR(grey(60, 99), 0x10 * one, 1.5);              // below: outline 3
  EXPECT_NEAR(grey(60, 140), 0x10 * one * diagonal, 1.5);  // above: outlines 4 and 5
  EXPECT_NEAR(grey(20, 120), 0x10, 0.5);

  // Within 13 frames of the right column the label goes 44 pixels along the 240-pixel axis.
  s().frames_since_right_column = 0;
  end_frame(false);
  EXPECT_FALSE(shows(60, 120));
  EXPECT_TRUE(shows(104, 120));
}

TEST(UnstretchDraws, AppendsStopAt4096) {
  HudState s;
  for (std::size_t i = 0; i < UNSTRETCH_DRAWS_MAX; ++i) {
    ASSERT_TRUE(append_unstretch_draw(s, DeferredDraw{{1, 2}, {}}));
  }
  EXPECT_FALSE(append_unstretch_draw(s, DeferredDraw{{3}, {}}));
  EXPECT_EQ(s.unstretch_draws.size(), UNSTRETCH_DRAWS_MAX);
  EXPECT_EQ(s.unstretch_draws_full_logged, 1);
}

// Three Rgba8 textures of this run's own content at 8 x 8 texels each.
std::vector<std::vector<std::uint8_t>> fresh_textures() {
  std::mt19937 random(
      static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::vector<std::vector<std::uint8_t>> out(3, std::vector<std::uint8_t>(8 * 8 * 4));
  for (auto& t : out) {
    for (std::uint8_t& b : t) b = static_cast<std::uint8_t>(random());
  }
  return out;
}

bool all_enhanced(const std::vector<std::vector<std::uint8_t>>& textures) {
  for (const auto& t : textures) {
    if (!velmor::gpu::raster::enhanced_texture({8, 8, velmor::gpu::raster::fx_hash_words(t)}))
      return false;
  }
  return true;
}

TEST_F(FrameEnd, TheReplayWarmsUpOneDrawAFrameOnlyOnceEveryTextureIsDecodedAhead) {
  const std::vector<std::vector<std::uint8_t>> textures = fresh_textures();
  std::vector<DeferredDraw> draws;
  for (std::size_t i = 0; i < textures.size(); ++i) {
    const std::uint32_t at = 0x300000 + static_cast<std::uint32_t>(i) * 0x1000;
    std::ranges::copy(textures[i], vram().begin() + at);
    DeferredDraw d = box(10, 10, 50, 50, {1, 0, 0, 1}, (0x18000000 + at) >> 3);
    d.regs[0x80] = 1;
    d.regs[0x82] = 8u << 16 | 8;
    d.regs[0x8E] = 0;
    draws.push_back(std::move(d));
  }
  const auto frame = [&] {
    s().unstretch_mode = 1;
    s().big_sheet_mark = 1;
    s().unstretch_count = 20;
    s().unstretch_draws = draws;
    end_frame(false);
  };
  frame();
  EXPECT_EQ(s().unstretch_warm_index, 0u);
  EXPECT_EQ(s().unstretch_cap, 1);
  for (const auto& t : textures)
    EXPECT_TRUE(
        velmor::gpu::raster::prefetch_pending({8, 8, velmor::gpu::raster::fx_hash_words(t)}));
  // Asked again while pending: not handed over twice. The worker may have decoded it already,
  // which answers true; either way nothing is asked for again.
  std::vector<velmor::gpu::raster::TexturePrefetch> again;
  (void)texture_decoded_or_requested(8, 8, textures[0], again);
  EXPECT_TRUE(again.empty());

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!all_enhanced(textures) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(all_enhanced(textures));
  for (std::uint32_t warmed = 1; warmed <= 4; ++warmed) {
    frame();
    EXPECT_EQ(s().unstretch_warm_index, std::min(warmed, 3u));
  }
  // The worker's picture is the draws' own: 2x, from the decoded level 0.
  EXPECT_EQ(
      velmor::gpu::raster::enhanced_texture({8, 8, velmor::gpu::raster::fx_hash_words(textures[0])})
              ->size() >= 16u * 16u,
      true);
}

TEST(DecodeAheadWorker, RequestsRunInOrderOnOneWorkerAndAFailedStartFreesTheirKeys) {
  const std::vector<std::vector<std::uint8_t>> textures = fresh_textures();
  std::vector<velmor::gpu::raster::TexturePrefetch> first;
  std::vector<velmor::gpu::raster::TexturePrefetch> second;
  ASSERT_FALSE(texture_decoded_or_requested(8, 8, textures[0], first));
  ASSERT_FALSE(texture_decoded_or_requested(8, 8, textures[1], second));
  ASSERT_FALSE(texture_decoded_or_requested(8, 8, textures[2], second));
  {
    velmor::gpu::raster::DecodeAheadWorker failing(
        [](std::string, std::size_t, std::move_only_function<void()>) {
          return std::expected<void, std::string>(std::unexpected("no threads"));
        });
    failing.submit(first);
  }
  EXPECT_FALSE(velmor::gpu::raster::prefetch_pending({8, 8, first[0].hash}));
  EXPECT_TRUE(velmor::gpu::raster::prefetch_pending({8, 8, second[0].hash}));

  std::thread worker;
  int starts = 0;
  {
    velmor::gpu::raster::DecodeAheadWorker started(
        [&](std::string name, std::size_t stack, std::move_only_function<void()> body) {
          ++starts;
          EXPECT_EQ(name, "decode ahead");
          EXPECT_EQ(stack, velmor::gpu::raster::DECODE_AHEAD_STACK);
          worker = std::thread(std::move(body));
          return std::expected<void, std::string>();
        });
    started.submit(std::move(first));
    started.submit(std::move(second));
  }
  // The worker's queue closes with its last sender: it finishes what it was given.
  worker.join();
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(all_enhanced(textures));
}

}  // namespace
}  // namespace qel::hud
