// One frame of the OpenGL presenter: the uploads, the clear, the screens in the layout (the
// wide layout's fills, the pieces, or one special screen) and the overlay.
#include <epoxy/gl.h>

#include "velmor-present/src/frame_rules.hpp"
#include "velmor-present/src/gl/gl_presenter.hpp"
#include "velmor-present/src/gl/gl_rules.hpp"
#include "velmor-present/src/gl/gl_uniforms.hpp"

namespace velmor::present::gl {
namespace {

void set_viewport(const GlRect& r) {
  glViewport(r.x, r.y, r.width, r.height);
}

// Leaves the given unit active. Code that binds two units therefore does unit 1 first and unit 0
// last, because upload_screen and the overlay's texture updates bind without choosing a unit.
void bind_unit(GLenum unit, std::uint32_t texture) {
  glActiveTexture(unit);
  glBindTexture(GL_TEXTURE_2D, texture);
}

// Indices shared by textures_ and sizes_; they must match the numbering upload_screen is called
// with.
constexpr std::size_t TOP = 0;
constexpr std::size_t BOTTOM = 1;
constexpr std::size_t RIGHT_EYE = 2;

}  // namespace

// Uploads come first because the draw steps read textures_ and sizes_, not the pictures. The
// overlay comes last so that it blends over the finished screens.
void GlPresenter::draw_frame(const ScreenPicture& top, const ScreenPicture& bottom,
                             const ScreenPicture& right_eye, const OverlayOutput& overlay) {
  const bool top_present = !top.absent();
  const bool bottom_present = !bottom.absent();
  // The result is dropped on purpose: a top or bottom picture too short to upload leaves the
  // texture and its recorded size as they were, so the last good image is drawn again.
  if (top_present) (void)upload_screen(TOP, top);
  if (bottom_present) (void)upload_screen(BOTTOM, bottom);
  // A right eye whose data was too short to upload counts as none this frame.
  const bool right_eye_uploaded = !right_eye.absent() && upload_screen(RIGHT_EYE, right_eye);

  glViewport(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
  glClearColor(0.0F, 0.0F, 0.0F, 1.0F);
  // The scissor test is off here, so the whole window turns black; parts no piece covers stay that
  // way.
  glClear(GL_COLOR_BUFFER_BIT);
  // This vertex array has no buffers attached. It is bound because a core profile context refuses
  // to draw without one.
  glBindVertexArray(vertex_array_);
  switch (frame_draw(settings.layout_kind)) {
    case FrameDraw::wide_then_pieces:
      // The fills are clears that overwrite whatever is under them, so they have to precede the
      // pieces.
      draw_fills();
      draw_pieces(top_present, bottom_present, right_eye_uploaded);
      break;
    case FrameDraw::pieces:
      draw_pieces(top_present, bottom_present, right_eye_uploaded);
      break;
    case FrameDraw::special:
      // A special program samples both screens and its bounds divide by both sizes, so each
      // texture must have been filled at least once. Otherwise only the black clear and the
      // overlay show.
      if (top_present && bottom_present && sized(TOP) && sized(BOTTOM)) draw_special();
      break;
  }
  glBindVertexArray(0);
  glUseProgram(0);
  overlay_->draw(overlay, width_, height_);
}

// Paints each box with a scissored clear, which needs no program or vertices. The scissor test has
// to be off again on return, or the pieces would be cut to the last box.
void GlPresenter::draw_fills() {
  glEnable(GL_SCISSOR_TEST);
  for (const gpu::LayoutBox& box :
       gpu::ScreenLayout::wide_pieces(width_, height_, settings.integer_scale)) {
    const auto area = fill_box(box.rect, width_, height_);
    if (!area) continue;
    const GlRect s = scissor_of(*area, height_);
    glScissor(s.x, s.y, s.width, s.height);
    glClearColor(box.colour[0], box.colour[1], box.colour[2], box.colour[3]);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0.0F, 0.0F, 0.0F, 1.0F);
}

// Draws each piece of the layout with its own viewport and source rectangle. A piece whose texture
// is not ready is skipped by itself and the others still appear.
void GlPresenter::draw_pieces(bool top_present, bool bottom_present, bool right_eye_uploaded) {
  const bool top_ok = top_present && sized(TOP);
  const bool right_ok = right_eye_uploaded && sized(RIGHT_EYE);
  // The layout hears of a right eye only when this frame's upload worked; an older image left in
  // that texture does not count.
  const auto pieces = gpu::ScreenLayout::pieces(
      width_, height_, static_cast<gpu::LayoutKind>(settings.layout_kind), settings.top_width,
      settings.integer_scale, settings.swap_eyes, settings.stereo_mode, right_eye_uploaded);
  for (const gpu::LayoutPiece& piece : pieces) {
    std::uint32_t chosen = program(GlProgram::screen);
    switch (piece.picture) {
      case gpu::PICTURE_TOP_LEFT:
        // Inside the switch, continue moves on to the next piece of the loop, so nothing below
        // runs for this one.
        if (!top_ok) continue;
        bind_unit(GL_TEXTURE0, textures_[TOP]);
        break;
      case gpu::PICTURE_TOP_RIGHT:
        if (!right_ok) continue;
        bind_unit(GL_TEXTURE0, textures_[RIGHT_EYE]);
        break;
      case gpu::PICTURE_BOTTOM:
        if (!(bottom_present && sized(BOTTOM))) continue;
        bind_unit(GL_TEXTURE0, textures_[BOTTOM]);
        break;
      case gpu::PICTURE_TOP_STEREO:
        if (!top_ok || !right_ok) continue;
        chosen = program(GlProgram::stereo);
        bind_unit(GL_TEXTURE1, textures_[RIGHT_EYE]);
        bind_unit(GL_TEXTURE0, textures_[TOP]);
        break;
      default:
        continue;
    }
    // Has to come before the uniforms, which are set on the program in use.
    glUseProgram(chosen);
    set_viewport(viewport_of(piece.destination, height_));
    set_screen_uniforms(chosen, piece.source);
    if (piece.picture == gpu::PICTURE_TOP_STEREO) {
      set_int(chosen, "right_eye", 1);
      // Any mode other than anaglyph that yields a stereo piece is sent as 2.
      set_int(chosen, "stereo", settings.stereo_mode == gpu::STEREO_ANAGLYPH ? 1 : 2);
      set_int(chosen, "swap", settings.swap_eyes ? 1 : 0);
      set_float(chosen, "height", static_cast<float>(height_));
    }
    // No vertex attributes are set up, so the vertex shader must produce the three corners itself.
    glDrawArrays(GL_TRIANGLES, 0, 3);
  }
}

// Draws one special screen from both textures in a single pass. Its box is the top screen's place
// in the layout that special_canvas substitutes for the real kind.
void GlPresenter::draw_special() {
  const gpu::ScreenLayout placement =
      gpu::ScreenLayout::compute(width_, height_, special_canvas(settings.layout_kind),
                                 settings.top_width, settings.integer_scale);
  if (!placement.top_shown) return;
  const gpu::Rect rect{placement.top_position[0], placement.top_position[1], placement.top_size[0],
                       placement.top_size[1]};
  set_viewport(viewport_of(rect, height_));
  const auto kind = static_cast<gpu::LayoutKind>(settings.layout_kind);
  // Every kind but the two named falls to the hub program. The uniform branches below follow the
  // same split and must change along with it.
  const std::uint32_t p = kind == gpu::LayoutKind::WardensCrucible ? program(GlProgram::crucible)
                          : kind == gpu::LayoutKind::ChapterSelect ? program(GlProgram::chapter)
                                                                   : program(GlProgram::hub);
  glUseProgram(p);
  set_int(p, "top_screen", 0);
  set_int(p, "bot_screen", 1);
  set_vec4(p, "crop.top_area", {0.0F, 0.0F, 1.0F, 1.0F});
  set_vec4(p, "crop.bot_area", {0.0F, 0.0F, 1.0F, 1.0F});
  // Uses the recorded texture sizes, which still fit the texture when this frame's upload was
  // refused.
  set_vec4(p, "crop.top_bounds", texel_bounds(sizes_[TOP].width, sizes_[TOP].height));
  set_vec4(p, "crop.bot_bounds", texel_bounds(sizes_[BOTTOM].width, sizes_[BOTTOM].height));
  set_int(p, "crop.mode", filter_mode(settings.filter));
  const SpecialScalars s = special_scalars(settings);
  // The same three scalars go to each program under different uniform names, always as two floats
  // and an integer.
  if (kind == gpu::LayoutKind::WardensCrucible) {
    set_float(p, "crop.cursor_x", s.first);
    set_float(p, "crop.cursor_opacity", s.second);
    set_int(p, "crop.hud_visible", s.third);
  } else if (kind == gpu::LayoutKind::ChapterSelect) {
    set_float(p, "crop.title_right", s.first);
    set_float(p, "crop.pad0", s.second);
    set_int(p, "crop.pad1", s.third);
  } else {
    set_float(p, "crop.pad0", s.first);
    set_float(p, "crop.pad1", s.second);
    set_int(p, "crop.layout_kind", s.third);
  }
  bind_unit(GL_TEXTURE1, textures_[BOTTOM]);
  bind_unit(GL_TEXTURE0, textures_[TOP]);
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

}  // namespace velmor::present::gl
