/*
 * Feeds made-up draws to the detectors and compares the scene flags with what is expected after
 * single draws and after frame ends. A Kind describes one draw, regs_of turns it into register
 * words, and draw passes those to note_hud_draw_kind with a HudState that lives through the whole
 * case. Ending a frame is a separate call, so a test can look at the state before and after the
 * marks are read. A table covers the sequences and their holds; the tests after it cover the text
 * band, scene_a, the fold reset and the unstretch mode, field by field.
 */
#include "qel-common/src/hud/scene_detection.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/pica_regs.hpp"
#include "velmor-gpu/src/raster/scene_observations.hpp"

namespace qel::hud {
namespace {

// The observations are thrown away, so tests that use this see just what the frame end did to
// HudState.
void age_without_front_end(HudState& s) {
  velmor::gpu::raster::SceneObservations scene;
  age_scene_flags(s, scene);
}

// A draw's texture kind: width, height and format of unit 0; width 0 is an untextured draw.
struct Kind {
  std::uint32_t width = 0, height = 0, format = 0;
  bool bottom = false;
  std::uint32_t address = 0x1000;
};

// Width 0 leaves unit 0 disabled in regs_of, and the draw goes to the top screen, so it takes the
// untextured path through reset_path.
constexpr Kind NONE{};
constexpr Kind top(std::uint32_t w, std::uint32_t h, std::uint32_t f, std::uint32_t at = 0x1000) {
  return {w, h, f, false, at};
}
constexpr Kind bottom(std::uint32_t w, std::uint32_t h, std::uint32_t f) {
  return {w, h, f, true, 0x1000};
}

std::vector<std::uint32_t> regs_of(const Kind& k) {
  std::vector<std::uint32_t> regs(768, 0);
  // The size words are 24-bit floats with a 7-bit exponent biased by 63 and a 16-bit fraction:
  // 0x45E000 has exponent 69 and fraction 0.875, so 1.875 x 64 = 120. They hold half sizes, 160 or
  // 200 for a screen 320 or 400 long.
  regs[0x41] = 0x0045E000;                            // 120
  regs[0x43] = k.bottom ? 0x00464000U : 0x00469000U;  // 160 or 200
  regs[0x11D] = 0x03000000;
  // The second side is stored less one, 319 or 399, from bit 12 up. It has to agree with the half
  // size above for the draw to describe one screen.
  regs[0x11E] = 240 | (k.bottom ? 319U : 399U) << 12;
  if (k.width != 0) {
    regs[0x80] = 1;
    regs[0x82] = k.width << 16 | k.height;
    regs[0x85] = k.address;
    regs[0x8E] = k.format;
  }
  return regs;
}

void draw(HudState& s, const Kind& k) {
  // A named local, so that the words outlive the PicaRegs made from them for the whole call.
  const std::vector<std::uint32_t> regs = regs_of(k);
  note_hud_draw_kind(PicaRegs(regs), s);
}

// The seven scene flags and the crucible's intensity as one text, for the table's messages.
std::string flags(const HudState& s) {
  // Names come in a fixed order, each followed by a space, so expected texts end in a space and an
  // empty text means that no flag is set. The weapon kind is not shown, so the table's weapon
  // cases all expect the same text.
  std::string out;
  const auto put = [&out](const char* name, std::uint8_t v) {
    if (v != 0) out += std::string(name) + " ";
  };
  put("a", s.scene_a);
  put("a_alt", s.scene_a_alt);
  put("crucible", s.scene_crucible);
  put("intensity", s.scene_crucible_intensity);
  put("c", s.scene_c);
  put("mode_select", s.scene_mode_select);
  put("solo_hub", s.scene_solo_hub);
  put("file_select", s.scene_file_select);
  put("weapon_select", s.scene_weapon_select);
  return out;
}

const Kind CRUCIBLE_1 = top(128, 64, TEX_ETC1);
const Kind CRUCIBLE_2 = top(64, 64, TEX_LA4);
const Kind CRUCIBLE_3 = top(256, 256, TEX_L4);

// One entry in after for each frame. An empty frame has no draws but still gets its frame end,
// which is how the holds are counted down. setup runs once before the first frame, so a mark it
// sets is used up by the first frame end.
struct SceneCase {
  const char* name;
  std::vector<std::vector<Kind>> frames;
  std::vector<std::string> after;  // the flags after each frame end
  std::function<void(HudState&)> setup = [](HudState&) {};
};

TEST(SceneDetection, FramesOfTexturesTurnTheScenesOnAndOff) {
  const Kind file_1 = top(64, 64, TEX_ETC1);
  const Kind file_2 = top(8, 16, TEX_L4);
  const Kind file_3 = top(64, 8, TEX_RGB565);
  const Kind file_4 = top(512, 256, TEX_L4);
  const Kind mode_1 = top(256, 32, TEX_ETC1);
  const Kind mode_2 = top(256, 256, TEX_L4);
  const Kind mode_3 = top(32, 8, TEX_RGB565);
  // Matches no detector's texture, so it breaks a strict sequence and uses up one of the three
  // draws that mode select allows before its sheet.
  const Kind other = top(16, 16, TEX_RGBA8);
  // The mode select pair shows the limit: two other draws leave state 5 and the sheet still gives
  // 2, while a third gives 0 and the sheet comes too late. Kind 4 needs both of its frames, as the
  // first one arms weapon_seq_c and weapon_sheet_mark.
  const std::vector<SceneCase> cases{
      {"the crucible: intensity off at the frame end without the gauge",
       {{CRUCIBLE_1, CRUCIBLE_2, CRUCIBLE_3}, {}, {}, {}},
       {"crucible ", "crucible ", "crucible ", ""}},
      {"the crucible with the gauge keeps its intensity",
       {{CRUCIBLE_1, CRUCIBLE_2, CRUCIBLE_3}},
       {"crucible intensity "},
       [](HudState& s) { s.crucible_gauge_seen = 1; }},
      {"the crucible's sequence broken", {{CRUCIBLE_1, other, CRUCIBLE_2, CRUCIBLE_3}}, {""}},
      {"file select, an untextured draw between",
       {{file_1, file_2, NONE, file_3, file_3, file_4}, {}, {}, {}},
       {"file_select ", "file_select ", "file_select ", ""}},
      {"file select broken by another texture", {{file_1, file_2, other, file_3, file_4}}, {""}},
      {"mode select within three draws",
       {{mode_1, other, other, mode_2, mode_3}},
       {"mode_select "}},
      {"mode select too late", {{mode_1, other, other, other, mode_2, mode_3}}, {""}},
      {"mode select blocked: the mark only",
       {{mode_1, mode_2, mode_3}},
       {""},
       [](HudState& s) { s.mode_select_blocked = 1; }},
      {"the big sheet replaces the top target and unstretches",
       {{top(512, 512, TEX_LA4)}},
       {""},
       [](HudState& s) { s.unstretch_mode = 1; }},
      {"solo hub through the plain path",
       {{top(16, 32, TEX_RGB565), top(64, 64, TEX_RGBA4), top(128, 128, TEX_L4)}},
       {"solo_hub "}},
      {"solo hub from tiles alone",
       {{top(64, 64, TEX_RGBA4), top(64, 64, TEX_RGBA4)}},
       {"solo_hub "}},
      {"solo hub blocked by the file select mark, which the frame end takes",
       {{top(64, 64, TEX_RGBA4), top(64, 64, TEX_RGBA4)}},
       {"file_select "},
       [](HudState& s) { s.file_select_mark = 1; }},
      {"weapon kind 1", {{top(512, 256, TEX_ETC1), top(256, 128, TEX_LA4)}}, {"weapon_select "}},
      {"weapon kind 2", {{top(512, 256, TEX_ETC1), top(128, 128, TEX_L4)}}, {"weapon_select "}},
      {"weapon kind 3", {{top(256, 256, TEX_L4), top(256, 256, TEX_ETC1)}}, {"weapon_select "}},
      {"weapon kind 4 across a frame end",
       {{top(256, 256, TEX_L4), top(256, 256, TEX_ETC1)}, {top(128, 64, TEX_L4)}},
       {"weapon_select ", "weapon_select "}},
      {"a mark kept two frames, gone on the third",
       {{CRUCIBLE_1, CRUCIBLE_2, CRUCIBLE_3}, {}, {}, {}},
       {"crucible intensity ", "crucible intensity ", "crucible intensity ", ""},
       [](HudState& s) { s.crucible_gauge_seen = 1; }},
  };
  for (const SceneCase& c : cases) {
    HudState s;
    c.setup(s);
    // Fatal, because the loop below indexes after by frame and would read past its end if it were
    // shorter.
    ASSERT_EQ(c.frames.size(), c.after.size()) << c.name;
    for (std::size_t f = 0; f < c.frames.size(); ++f) {
      for (const Kind& k : c.frames[f]) draw(s, k);
      age_without_front_end(s);
      EXPECT_EQ(flags(s), c.after[f]) << c.name << ", frame " << f;
    }
  }
}

// The frame end hands the frame's text band on: its end to the front end when there is one, the
// upper band to the icon pair when taller than 20; both start the next frame unset.
TEST(SceneDetection, TheFrameEndHandsTheTextBandOn) {
  const struct Case {
    const char* name;
    float end;
    std::array<float, 2> span;
    float value_after;
    std::array<float, 2> icon_after;
  } cases[] = {
      {"a band and its end", 300, {30, 80}, 300, {30, 80}},
      {"a band of exactly 20 leaves the icon span", 120, {40, 60}, 120, {10, 95}},
      {"no glyphs: the front end keeps its value", 0, {0, 0}, 250, {10, 95}},
      {"a low end above the high end", 90, {80, 30}, 90, {10, 95}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HudState s;
    // Differs from each band in the table, so an icon span left alone can be told from one
    // replaced. The 7 below does the same for the value the frame end must not touch.
    s.icon_span = {10, 95};
    s.text_band_end = c.end;
    s.text_band_span = c.span;
    velmor::gpu::raster::SceneObservations scene;
    scene.values = {250, 7};
    age_scene_flags(s, scene);
    EXPECT_EQ(scene.values[0], c.value_after);
    EXPECT_EQ(scene.values[1], 7);
    EXPECT_EQ(s.icon_span, c.icon_after);
    EXPECT_EQ(s.text_band_end, 0);
    EXPECT_EQ(s.text_band_span, (std::array<float, 2>{0, 0}));
  }
}

TEST(SceneDetection, TheCrucibleTurnsOnAtTheThirdDraw) {
  HudState s;
  draw(s, CRUCIBLE_1);
  draw(s, CRUCIBLE_2);
  // Two of the three textures leave no visible trace; the third turns the scene on during the
  // draw, without waiting for a frame end.
  EXPECT_EQ(flags(s), "");
  draw(s, CRUCIBLE_3);
  EXPECT_EQ(flags(s), "crucible intensity ");
  EXPECT_EQ(s.crucible_mark, 1);
}

TEST(SceneDetection, SceneAFromClearedByTheSheetsAddresses) {
  HudState s;
  draw(s, top(256, 16, TEX_ETC1, 0x2000));
  EXPECT_EQ(s.scene_a_texture, 0x2000U);
  EXPECT_EQ(s.weapon_seq_c, 1);
  EXPECT_EQ(flags(s), "");
  // The same address again is no evidence. It takes a second, different address within the frame
  // to set the mark.
  draw(s, top(256, 16, TEX_ETC1, 0x2000));
  EXPECT_EQ(s.scene_a_mark, 0);
  draw(s, top(256, 16, TEX_ETC1, 0x3000));
  EXPECT_EQ(s.scene_a_mark, 1);
  EXPECT_EQ(flags(s), "a ");
  {
    // A copy, so that both outcomes start from the same marked frame: the confirming texture here,
    // the alternative one on s below.
    HudState confirmed = s;
    draw(confirmed, top(64, 64, TEX_RGB565));
    age_without_front_end(confirmed);
    EXPECT_EQ(flags(confirmed), "a ");
    age_without_front_end(confirmed);
    EXPECT_EQ(flags(confirmed), "a ");
    age_without_front_end(confirmed);
    EXPECT_EQ(flags(confirmed), "");  // the second frame without the mark
  }
  draw(s, top(256, 128, TEX_ETC1A4));
  age_without_front_end(s);
  EXPECT_EQ(flags(s), "a_alt ");
}

TEST(SceneDetection, FoldFlagOneResetsOnceAndHoldsDetectionOff) {
  HudState s;
  draw(s, CRUCIBLE_1);
  draw(s, CRUCIBLE_2);
  draw(s, CRUCIBLE_3);
  // Gives the reset something to release: the unstretched draws are not among those it carries
  // over, while top_target_known below is.
  s.unstretch_draws.push_back({});
  s.weapon_panel_shown = 1;
  s.top_target_known = 1;
  s.fold_flags[1] = 1;
  draw(s, NONE);
  EXPECT_EQ(flags(s), "");
  EXPECT_EQ(s.crucible_seq, 0);
  EXPECT_TRUE(s.unstretch_draws.empty());
  EXPECT_EQ(s.weapon_panel_shown, 0);
  EXPECT_EQ(s.reset_done, 1);
  EXPECT_EQ(s.top_target_known, 1U);
  // Nothing is detected while the flag stays set.
  for (const Kind& k : {CRUCIBLE_1, CRUCIBLE_2, CRUCIBLE_3}) draw(s, k);
  EXPECT_EQ(flags(s), "");
  // Clearing the flag lets the next draw zero reset_done, so a later fold would reset again, and
  // detection starts from state 0.
  s.fold_flags[1] = 0;
  for (const Kind& k : {CRUCIBLE_1, CRUCIBLE_2, CRUCIBLE_3}) draw(s, k);
  EXPECT_EQ(flags(s), "crucible intensity ");
  EXPECT_EQ(s.reset_done, 0);
}

TEST(SceneDetection, TheBigSheetReplacesTheTopTargetEvenWhileUnstretched) {
  HudState s;
  s.unstretch_mode = 1;
  s.unstretch_mode_b = 1;
  s.top_target = {1, 2, 3};
  s.scene_solo_hub = 1;
  // Has bits in both halves, so the expected 0x10000 shows that just the low 16 are cleared.
  s.unstretch_count = 0x12345;
  const std::vector<std::uint32_t> regs = regs_of(top(512, 512, TEX_LA4));
  note_hud_draw_kind(PicaRegs(regs), s);
  EXPECT_EQ(s.top_target, (std::array<std::uint32_t, 3>{regs[0x11D], regs[0x117], regs[0x11E]}));
  EXPECT_EQ(s.top_target_known, 1U);
  EXPECT_EQ(s.big_sheet_mark, 1);
  EXPECT_EQ(s.top_image_mark, 1);
  EXPECT_EQ(s.unstretch_mode_b, 0);
  EXPECT_EQ(s.scene_solo_hub, 0);
  EXPECT_EQ(s.unstretch_count, 0x10000U);
}

TEST(SceneDetection, BottomLayersUnderTheUnstretchMode) {
  HudState s;
  s.unstretch_mode = 1;
  s.unstretch_draws.push_back({});
  draw(s, bottom(128, 256, TEX_ETC1));
  EXPECT_EQ(s.layer_mark, 1);
  EXPECT_EQ(s.top_image_mark, 1);
  EXPECT_EQ(s.unstretch_count, 1U);
  EXPECT_TRUE(s.unstretch_draws.empty());
  // Past 16 with the cap, the draws are kept.
  s.unstretch_cap = 1;
  // One below the first count that keeps the draws: the layer draw raises it to 17 before
  // comparing with 16.
  s.unstretch_count = 16;
  s.unstretch_draws.push_back({});
  draw(s, bottom(256, 128, TEX_ETC1));
  EXPECT_EQ(s.unstretch_count, 17U);
  EXPECT_EQ(s.unstretch_draws.size(), 1U);
  // At the top of the range the count must stay put; wrapping to 0 would make the draws be
  // released again.
  s.unstretch_count = 0xFFFFFFFF;
  draw(s, bottom(256, 128, TEX_ETC1));
  EXPECT_EQ(s.unstretch_count, 0xFFFFFFFFU);
}

}  // namespace
}  // namespace qel::hud
