// The OpenGL presenter: the console's screens drawn into the current context's window with the
// screen, stereo and special-screen programs, and the menus' overlay over them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/screen_layout.hpp"
#include "velmor-present/src/display_settings.hpp"
#include "velmor-present/src/gl/gl_overlay.hpp"
#include "velmor-present/src/overlay_output.hpp"
#include "velmor-present/src/screen_picture.hpp"

namespace velmor::present::gl {

// The address of a GL function in the current context, null when the driver lacks it.
using GlLoader = void* (*)(const char* name);

// The programs in the order of their creation.
enum class GlProgram : std::uint8_t { screen = 0, stereo, crucible, chapter, hub };
inline constexpr std::size_t GL_PROGRAMS = 5;

// The screen textures: 0 the top screen (left eye), 1 the bottom screen, 2 the right eye.
inline constexpr std::size_t GL_SCREENS = 3;

struct TextureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const TextureSize&, const TextureSize&) = default;
};

// Every call needs the context it was built on to be current, on the thread that made it.
// Nothing is deleted without `destroy`: the context may be gone when the presenter is dropped.
class GlPresenter {
 public:
  // Builds every object on the current context; the first failure ends the set-up and is the
  // text for the user ("shader failed to compile: {log}", "Unable to create Texture object",
  // ...). What a failed set-up made goes with the context. A side of 0 is taken as 1.
  [[nodiscard]] static base::Result<std::unique_ptr<GlPresenter>, std::string> build_programs(
      GlLoader loader, std::uint32_t width, std::uint32_t height);

  GlPresenter(const GlPresenter&) = delete;
  GlPresenter& operator=(const GlPresenter&) = delete;

  // Uploads the pictures, clears, draws the screens in the layout and the overlay over them.
  // The caller swaps the buffers afterwards.
  void draw_frame(const ScreenPicture& top, const ScreenPicture& bottom,
                  const ScreenPicture& right_eye, const OverlayOutput& overlay = {});

  // Fills screen texture `index` (0-2): in place when the size is the recorded one, else as a
  // new image whose size is recorded. An empty or short picture is skipped: false.
  bool upload_screen(std::size_t index, const ScreenPicture& picture);

  // "screen" on unit 0, "mode" from the filter setting and "uv_rect" from `source`, on the
  // program in use.
  void set_screen_uniforms(std::uint32_t program, const gpu::Rect& source) const;

  // The programs, the vertex array, the overlay's objects and the screen textures, in that
  // order; a second call does nothing.
  void destroy();

  // The drawable size after a resize; nothing is rebuilt.
  void set_window_size(std::uint32_t width, std::uint32_t height);
  [[nodiscard]] std::uint32_t width() const { return width_; }
  [[nodiscard]] std::uint32_t height() const { return height_; }

  // Written by the front end, read at every frame.
  DisplaySettings settings;

  [[nodiscard]] std::uint32_t program(GlProgram kind) const {
    return programs_[static_cast<std::size_t>(kind)];
  }
  [[nodiscard]] std::uint32_t texture(std::size_t index) const { return textures_[index]; }
  [[nodiscard]] TextureSize texture_size(std::size_t index) const { return sizes_[index]; }
  [[nodiscard]] const GlOverlayPainter& overlay_painter() const { return *overlay_; }

 private:
  GlPresenter() = default;

  [[nodiscard]] bool sized(std::size_t index) const { return sizes_[index].width != 0; }
  void draw_fills();
  void draw_pieces(bool top_present, bool bottom_present, bool right_eye_uploaded);
  void draw_special();

  std::unique_ptr<GlOverlayPainter> overlay_;
  std::array<TextureSize, GL_SCREENS> sizes_{};
  std::uint32_t width_ = 1;
  std::uint32_t height_ = 1;
  std::array<std::uint32_t, GL_PROGRAMS> programs_{};
  std::uint32_t vertex_array_ = 0;
  std::array<std::uint32_t, GL_SCREENS> textures_{};
  bool destroyed_ = false;
};

}  // namespace velmor::present::gl
