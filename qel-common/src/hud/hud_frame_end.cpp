// The HUD frame end: the frame's marks aged into the next frame's state, the unstretched
// picture replayed with its textures decoded ahead, and the deferred draws drawn into the top
// image.
#include "qel-common/src/hud/hud_frame_end.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "qel-common/src/hud/game_hud.hpp"
#include "qel-common/src/hud/hud_log.hpp"
#include "qel-common/src/hud/patches/fade_and_shadow.hpp"
#include "qel-common/src/hud/patches/patch_redraw.hpp"
#include "qel-common/src/hud/scene_detection.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/raster/decode_ahead.hpp"
#include "velmor-gpu/src/raster/draw.hpp"

namespace qel::hud {
namespace {

using DrawList = std::vector<DeferredDraw>;

constexpr std::size_t FULL_REGISTER_FILE = 768;
// One step a frame: a new backdrop rises 0.125, 0.25 and so on to 0.75, then is capped at 0.85 on
// its seventh frame.
constexpr float BACKDROP_STEP = 0.125F;
constexpr float BACKDROP_TOP = 0.85F;

// Stops at the type's maximum. A hold that wrapped to 0 would read as something seen this very
// frame.
template <class T>
void end_bump(T& counter) {
  if (counter < std::numeric_limits<T>::max()) ++counter;
}

// Reads and clears in one go, so a mark counts for a single frame end.
template <class T>
T take_mark(T& mark) {
  return std::exchange(mark, T{0});
}

// A deferred draw may hold fewer words than the whole file; a missing word reads as 0.
std::uint32_t end_word(const DeferredDraw& d, std::size_t index) {
  return index < d.regs.size() ? d.regs[index] : 0;
}

// The draw's registers in a whole file, zero beyond its own words.
std::vector<std::uint32_t> whole_file(const DeferredDraw& d) {
  // Checked before the copy, which would otherwise write past the 768-word vector.
  velmor::base::check(d.regs.size() <= FULL_REGISTER_FILE,
                      "a deferred draw holds at most 768 registers");
  std::vector<std::uint32_t> r(FULL_REGISTER_FILE, 0);
  std::ranges::copy(d.regs, r.begin());
  return r;
}

// Points a kept draw at the top image's buffer. Until a top target is known, the draw keeps the
// target it was recorded with.
void aim_at_top(std::vector<std::uint32_t>& r, const HudState& s) {
  if (s.top_target_known == 0) return;
  velmor::base::check(r.size() >= 0x11F, "a deferred draw holds the colour buffer's registers");
  r[0x11D] = s.top_target[0];
  r[0x117] = s.top_target[1];
  r[0x11E] = s.top_target[2];
}

velmor::gpu::raster::DrawResult draw_shaded(
    std::span<const std::uint32_t> regs, const velmor::gpu::MemoryContext& memory,
    velmor::gpu::Gpu& gpu, std::span<const velmor::gpu::shader::OutputVertex> vertices) {
  return draw_in_order(
      regs, memory, gpu,
      velmor::gpu::raster::DrawVertices{velmor::gpu::raster::DrawVertices::Shaded{vertices}});
}

// Step 5: the unstretch modes and, while the sheet keeps coming, the replay.
class FrameEnd {
 public:
  FrameEnd(const velmor::gpu::MemoryContext& memory, velmor::gpu::Gpu& gpu, HudState& s,
           std::uint8_t label_mode)
      : memory_(memory), gpu_(gpu), s_(s), label_mode_(label_mode) {}

  void unstretch_modes(bool unstretch_at_start) {
    HudState& s = s_;
    const bool h = s.any_scene() || s.fold_flags[1] != 0;
    // Both marks are taken before the branches, so they are cleared even when a scene or fold flag
    // 1 resets everything.
    const bool sheet = take_mark(s.big_sheet_mark) != 0;
    const bool layer_b = take_mark(s.layer_mark_b) != 0;
    if (h) {
      reset_unstretch_state(s);
    } else if (sheet) {
      s.unstretch_hold = 0;
      s.unstretch_b_hold = 0;
      s.unstretch_mode_b = 0;
      if (unstretch_at_start) replay();
    } else if (unstretch_at_start) {
      // One frame without the sheet is tolerated: the hold goes from 0 to 1 and the mode stays.
      // The second one in a row finds it nonzero and ends the mode.
      const std::uint8_t old_hold = s.unstretch_hold;
      end_bump(s.unstretch_hold);
      if (old_hold != 0) {
        // Read before the reset below, because the count decides whether mode b follows: at 248 or
        // more the replay had reached its visible part.
        const std::uint32_t n = s.unstretch_count;
        s.unstretch_mode = 0;
        s.unstretch_count = 0;
        s.unstretch_cap = 0;
        s.unstretch_warm_index = 0;
        s.unstretch_draws.clear();
        if (n >= 248) {
          s.unstretch_mode_b = 1;
          s.unstretch_b_hold = 0;
        }
      }
    } else {
      s.unstretch_draws.clear();
      if (s.unstretch_mode_b != 0) {
        if (layer_b) {
          s.unstretch_b_hold = 0;
        } else {
          // Mode b survives three frames in a row without the layer mark and ends on the fourth.
          end_bump(s.unstretch_b_hold);
          if (s.unstretch_b_hold >= 4) s.unstretch_mode_b = 0;
        }
      }
    }
  }

  // Step 6: true when every deferred list is dropped and the frame end stops.
  bool discard() {
    HudState& s = s_;
    const std::array<std::uint8_t, 4>& f = s.fold_flags;
    // Flag 0 alone counts as a game scene, so flag 0 without flag 1 drops everything. Flag 3 does
    // so whatever the other flags say.
    const bool game_scene = f[0] != 0 || s.scene_a != 0 || s.scene_crucible != 0 || s.scene_c != 0;
    if (!((game_scene && f[1] == 0) || f[3] != 0)) return false;
    s.backdrop_draws_low = {};
    s.backdrop_draws_high = {};
    for (DrawList* list : {&s.label_draws, &s.label_draws_kept, &s.lifted_label_draws,
                           &s.lifted_label_draws_kept, &s.panel_draws, &s.panel_draws_kept}) {
      list->clear();
    }
    s.label_tail_seen = 0;
    s.panel_hold = 0;
    return true;
  }

  // Step 7 for one record.
  void backdrop(BackdropFade& b, bool bottom) {
    DrawList pending = std::exchange(b.pending, {});
    // In a frame without a bottom draw nothing ages: the stored lists are drawn again at the same
    // opacity, so the fade advances only with bottom frames.
    if (pending.empty() && !bottom) {
      draw_backdrop(b);
      return;
    }
    if (pending.empty()) {
      if (b.shown) {
        b.shown_alpha -= BACKDROP_STEP;
        log_backdrop("shown", b.shown_alpha);
      }
    } else if (b.shown && !b.shown->empty() &&
               end_word(b.shown->front(), 0x85) == end_word(pending.front(), 0x85)) {
      // The first draw uses the same texture address, so this is the same picture: take the newer
      // draws and keep brightening.
      b.shown = std::move(pending);
      const float before = b.shown_alpha;
      b.shown_alpha = std::min(b.shown_alpha + BACKDROP_STEP, BACKDROP_TOP);
      if (b.shown_alpha != before) log_backdrop("shown", b.shown_alpha);
    } else {
      if (b.shown) {
        // A different picture arrived. The old one starts fading from its present opacity and
        // replaces any list that was still fading. A picture at 0.85 is drawn at 0.725 in this
        // same frame, as the step below already applies.
        b.fading = std::move(b.shown);
        b.fading_alpha = b.shown_alpha;
      }
      b.shown = std::move(pending);
      b.shown_alpha = BACKDROP_STEP;
      log_backdrop("new", b.shown_alpha);
    }
    if (b.fading) {
      b.fading_alpha -= BACKDROP_STEP;
      if (b.fading_alpha <= 0) {
        b.fading.reset();
      } else {
        log_backdrop("fading", b.fading_alpha);
      }
    }
    // A picture that had only reached 0.125 is gone after one bottom frame without it.
    if (b.shown && b.shown_alpha <= 0) b.shown.reset();
    draw_backdrop(b);
  }

  // Step 8.
  void lists(bool bottom) {
    HudState& s = s_;
    // Lives to the end of the function, so it covers every draw made here.
    const RedrawScope scope(s.redraw_in_progress);
    const DrawList labels = take_or_keep(s.label_draws, s.label_draws_kept, bottom);
    for (const DeferredDraw& d : labels) draw_aimed(d);
    DrawList lifted = take_or_keep(s.lifted_label_draws, s.lifted_label_draws_kept, bottom);

    // Read before the counter moves on: a count of 12 is still recent and becomes 13 for the next
    // frame.
    const bool recent = s.frames_since_right_column < 13;
    end_bump(s.frames_since_right_column);

    DrawList panel;
    if (!bottom && s.panel_draws.empty()) {
      // No bottom draw this frame, so the last panel is repeated and neither panel counter
      // changes.
      panel = s.panel_draws_kept;
    } else {
      DrawList taken = std::exchange(s.panel_draws, {});
      if (taken.empty()) {
        end_bump(s.panel_empty_frames);
        // The kept panel bridges four empty bottom frames. The fifth forgets it and resets the
        // presence count.
        if (s.panel_empty_frames < 5) {
          panel = s.panel_draws_kept;
        } else {
          s.panel_present_frames = 0;
          s.panel_draws_kept.clear();
        }
      } else {
        s.panel_empty_frames = 0;
        end_bump(s.panel_present_frames);
        s.panel_draws_kept = std::move(taken);
        panel = s.panel_draws_kept;
      }
    }
    // A new panel appears on its sixth frame. Short gaps do not reset the count, so a panel that
    // is already showing does not have to wait again.
    const bool panel_drawn = s.panel_present_frames >= 6 && !panel.empty();

    const bool backdrop_shown = s.backdrop_draws_low.shown || s.backdrop_draws_high.shown;
    if (s.fold_flags[1] != 0 && s.fold_flags[2] == 0 &&
        (s.panel_empty_frames < 5 || !s.panel_draws_kept.empty() || backdrop_shown)) {
      if (s.panel_hold > 0) --s.panel_hold;
    } else {
      s.panel_hold = 0;
    }

    // The lifted list was taken above in every mode, so it does not pile up when it is not drawn.
    if (label_mode_ == 0) {
      const bool shift = recent || panel_drawn;
      for (DeferredDraw& d : lifted) lifted_label(d, shift);
    }
    if (panel_drawn) {
      for (const DeferredDraw& d : panel) {
        // Registers are copied so that the kept draw stays as recorded and is aimed afresh each
        // frame. Patch 8 runs before the panel and so lies beneath it.
        std::vector<std::uint32_t> r = d.regs;
        aim_at_top(r, s);
        (void)draw_patch_8(r, memory_, gpu_,
                           velmor::gpu::raster::DrawVertices{
                               velmor::gpu::raster::DrawVertices::Shaded{d.vertices}});
        (void)draw_shaded(r, memory_, gpu_, d.vertices);
      }
    }
  }

 private:
  static void log_backdrop(const char* what, float alpha) {
    hud_log().debug("HUD backdrop {} at {:.3}", what, alpha);
  }

  static DrawList take_or_keep(DrawList& list, DrawList& kept, bool bottom) {
    // In a bottom frame even an empty list replaces the kept one, which makes the labels vanish.
    // Without a bottom draw, an empty list means the kept labels are shown again.
    if (bottom || !list.empty()) {
      kept = list;
      return std::exchange(list, {});
    }
    return kept;
  }

  void draw_aimed(const DeferredDraw& d) {
    std::vector<std::uint32_t> r = d.regs;
    aim_at_top(r, s_);
    (void)draw_shaded(r, memory_, gpu_, d.vertices);
  }

  void draw_backdrop(const BackdropFade& b) {
    // The outgoing picture goes first so that the incoming one covers it.
    if (b.fading) draw_faded(*b.fading, b.fading_alpha);
    if (b.shown) draw_faded(*b.shown, b.shown_alpha);
  }

  void draw_faded(const DrawList& list, float a) {
    for (const DeferredDraw& d : list) {
      // The whole file is needed because the branches below read and write 0x100 to 0x103, which a
      // shorter record may not hold.
      std::vector<std::uint32_t> r = whole_file(d);
      aim_at_top(r, s_);
      if (a >= 1) {
        (void)patch_redraw(r, memory_, gpu_, s_, d.vertices);
      } else if ((r[0x100] >> 8 & 1) != 0) {
        // Fades a copy. Scaling the stored vertices would compound the fade from frame to frame.
        std::vector<velmor::gpu::shader::OutputVertex> faded = d.vertices;
        for (velmor::gpu::shader::OutputVertex& v : faded) v.color[3] *= a;
        (void)patch_redraw(r, memory_, gpu_, s_, faded);
      } else {
        r[0x100] |= 1u << 8;
        r[0x101] = 0x10DC0000;
        // The draw did not blend, so its vertex alpha cannot carry the fade; blending is switched
        // on and the opacity goes in the top byte here. For 0.85 that is 216.75, rounded to 217,
        // giving 0xD9000000.
        r[0x103] = static_cast<std::uint32_t>(std::clamp(std::lround(a * 255), 0L, 255L)) << 24;
        (void)patch_redraw(r, memory_, gpu_, s_, d.vertices);
      }
    }
  }

  // The lifted label with its black outline one pixel off in five directions.
  void lifted_label(DeferredDraw& d, bool shift) {
    struct Outline {
      float dx, dy, alpha;
    };
    static constexpr std::array<Outline, 5> OUTLINES{
        {{-1, 0, 145}, {1, 0, 145}, {0, -1, 145}, {0, 1, 145}, {-1, 1, 195}}};
    std::vector<std::uint32_t> r = d.regs;
    aim_at_top(r, s_);
    // Moves the label by 0.3667 x 120 = 44 pixels along the 240-pixel axis. The list passed in is
    // a copy of the kept one, so the shift does not add up over frames.
    if (shift) {
      for (velmor::gpu::shader::OutputVertex& v : d.vertices)
        v.position[0] += 0.36666667F * v.position[3];
    }
    // The first vertex stands for the whole label, so the outline fades along with it; an empty
    // list counts as opaque.
    const float a = d.vertices.empty() ? 1.0F : std::clamp(d.vertices.front().color[3], 0.0F, 1.0F);
    if (a > 0.01F) {
      std::vector<std::uint32_t> o = whole_file({r, {}});
      for (const Outline& line : OUTLINES) {
        // The outline's alpha follows the label's: at 0.5 a weight of 145 gives 72.5, rounded to
        // 73, so k is 0x49000000, black in the other three bytes.
        const auto k = static_cast<std::uint32_t>(std::clamp(std::lround(a * line.alpha), 0L, 255L))
                       << 24;
        o[0xC0] = 0x00E3000E;
        o[0xC1] = 0;
        o[0xC2] = 0x00010000;
        o[0xC3] = k;
        o[0xC4] = 0;
        // The remaining five stages are overwritten too, so none of the label's own stage settings
        // can tint the outline. Their registers are not evenly spaced, hence the list.
        for (const std::size_t stage : {0xC8U, 0xD0U, 0xD8U, 0xF0U, 0xF8U}) {
          o[stage] = 0x000F000F;
          o[stage + 1] = 0;
          o[stage + 2] = 0;
          o[stage + 3] = k;
          o[stage + 4] = 0;
        }
        std::vector<velmor::gpu::shader::OutputVertex> moved = d.vertices;
        for (velmor::gpu::shader::OutputVertex& v : moved) {
          // Normalised coordinates span 2, so 1 / 120 is one pixel of 240 and 1 / 200 one pixel of
          // 400; w cancels the later divide.
          v.position[0] += v.position[3] * line.dx / 120;
          v.position[1] += v.position[3] * line.dy / 200;
        }
        (void)draw_shaded(o, memory_, gpu_, moved);
      }
    }
    (void)draw_shaded(r, memory_, gpu_, d.vertices);
  }

  // The replay of step 5's rule 2.
  void replay() {
    HudState& s = s_;
    if (s.screen_passes_off != 0 || s.unstretch_draws.empty()) return;
    const std::uint32_t n = s.unstretch_count;
    const std::size_t l = s.unstretch_draws.size();
    if (n < 16) return;
    if (l >= 2) s.unstretch_cap = 1;
    if (s.unstretch_warm_index < l) {
      // Warms one draw per frame at opacity 0, and only once the textures are ready, to spread the
      // cost ahead of the visible part.
      if (textures_ready()) {
        draw_patch_6(memory_, gpu_, s, s.unstretch_draws[s.unstretch_warm_index], 0, true);
        ++s.unstretch_warm_index;
      }
    }
    // Nothing is visible until each recorded draw has been warmed and the count has reached 248.
    if (s.unstretch_warm_index < l || n < 248) return;
    // Rises from 1 / 36 at 248 to full at 283. From 335 it falls again: 342 gives 1 - 8 / 16 =
    // 0.5, and at 350 it is 0, so the next test ends the replay.
    float opacity = std::min(static_cast<float>(n - 247) / 36, 1.0F);
    if (n >= 335) opacity *= std::clamp(1 - static_cast<float>(n - 334) / 16, 0.0F, 1.0F);
    if (!(opacity > 0.004F)) return;
    // The list stays as it is: draw_patch_6 copies what it draws.
    for (const DeferredDraw& d : s.unstretch_draws) {
      draw_patch_6(memory_, gpu_, s, d, opacity, false);
    }
  }

  // Every Rgba8 texture of unit 0 already enhanced; the missing ones go to the worker.
  bool textures_ready() {
    bool ready = true;
    std::vector<velmor::gpu::raster::TexturePrefetch> requests;
    for (const DeferredDraw& d : s_.unstretch_draws) {
      const std::uint32_t dims = end_word(d, 0x82);
      const std::uint32_t width = dims >> 16 & 0x7FF;
      const std::uint32_t height = dims & 0x7FF;
      const std::uint32_t address = end_word(d, 0x85) & 0x0FFFFFFF;
      // Draws with unit 0 off, another format, no size or no address need no prefetch and do not
      // hold up readiness.
      if ((end_word(d, 0x80) & 1) == 0 || end_word(d, 0x8E) != 0 || width == 0 || height == 0 ||
          address == 0) {
        continue;
      }
      if (!texture_decoded_or_requested(
              width, height,
              velmor::gpu::raster::read_rgba8_texture(memory_, address, width, height), requests)) {
        // The loop goes on after a miss, so one submission gathers the requests of all the draws.
        ready = false;
      }
    }
    if (!requests.empty()) {
      // Logged first, as the submit below moves the list away.
      hud_log().debug("HUD decode ahead {} textures", requests.size());
      velmor::gpu::raster::decode_ahead_worker().submit(std::move(requests));
    }
    return ready;
  }

  const velmor::gpu::MemoryContext& memory_;
  velmor::gpu::Gpu& gpu_;
  HudState& s_;
  std::uint8_t label_mode_;
};

}  // namespace

// Returns false when the list is full and the draw is dropped. The warning is given once, not for
// each dropped draw.
bool append_unstretch_draw(HudState& state, DeferredDraw draw) {
  if (state.unstretch_draws.size() >= UNSTRETCH_DRAWS_MAX) {
    if (state.unstretch_draws_full_logged == 0) {
      state.unstretch_draws_full_logged = 1;
      hud_log().warn("HUD unstretch draws full at {}, further draws dropped", UNSTRETCH_DRAWS_MAX);
    }
    return false;
  }
  state.unstretch_draws.push_back(std::move(draw));
  return true;
}

// Lets the passes finish first, then ages the marks and scenes, and draws the deferred lists last.
// The order matters: the unstretch modes ask any_scene(), which must already reflect this frame's
// ageing.
void GameHud::end_frame(const velmor::gpu::MemoryContext& memory, velmor::gpu::Gpu& gpu) {
  passes_->end_frame(memory, gpu, state_);
  HudState& s = state_;
  // Sampled before the scenes age and the modes are updated, so the later step works from the mode
  // this frame was recorded under.
  const bool unstretch_at_start = s.unstretch_mode != 0;

  const bool bottom = take_mark(s.bottom_drawn) != 0;
  if (bottom) s.label_tail_seen = 0;

  if (take_mark(s.bottom_textured_mark) != 0) {
    s.bottom_textured_hold = 0;
    s.bottom_textured_gone = 0;
  } else {
    const std::uint8_t old = s.bottom_textured_hold;
    end_bump(s.bottom_textured_hold);
    // Raised on the third frame in a row without a textured bottom draw: the old hold is 0, then
    // 1, then 2.
    if (old >= 2) s.bottom_textured_gone = 1;
  }

  s.bottom_hud_marks = 0;
  s.scene_a_texture = 0;
  age_scenes(gpu);

  FrameEnd end(memory, gpu, s, passes_->power_label_mode());
  end.unstretch_modes(unstretch_at_start);
  if (end.discard()) return;
  // The low record is drawn before the high one, then the labels and panel go over both.
  end.backdrop(s.backdrop_draws_low, bottom);
  end.backdrop(s.backdrop_draws_high, bottom);
  end.lists(bottom);
}

}  // namespace qel::hud
