// The OpenGL presenter on llvmpipe in its EGL window under the shared Xvfb: its set-up and its
// frames, read back with glReadPixels before any swap.
#include <SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "testing/draws/lit_frame.hpp"
#include "testing/gpu/quiet_hook.hpp"
#include "testing/pictures/pictures.hpp"
#include "testing/presenter/overlay_scene.hpp"
#include "testing/presenter/screen_pictures.hpp"
#include "testing/presenter/shown_model.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/screen_layout.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-present/src/gl/gl_presenter.hpp"
#include "velmor-present/src/gl/gl_program.hpp"
#include "velmor-present/src/gl_port.hpp"
#include "velmor-present/src/shaders/shaders.hpp"
#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/present/gl_presenter.hpp"
#include "velmor/src/present/presenter.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"

namespace velmor::present {
namespace {

// Draws known pictures with the OpenGL presenter and compares the pixels read back with pictures
// worked out on the CPU. Each test first calls make() for a window of the size it needs, which
// fills presenter and p; frame() then draws and reads back at once, with no swap between. The
// expected pixels come from the layout's pieces, from a model of the screen program or from one of
// the stereo modes, with red in the low byte and alpha 255. Two tests look instead at the GL
// objects made by the set-up and at the texts of its failures.
constexpr auto host = velmor::testing::presenter::host_picture;
constexpr auto flat = velmor::testing::presenter::flat_rgba;

using gpu::LayoutKind;
using velmor::present::ScreenPicture;
using velmor::present::gl::GlProgram;
using velmor::testing::Picture;
using velmor::testing::presenter::Form;
using velmor::testing::presenter::RgbaPicture;

// Gives the layout of a pixel read as R, G, B, A bytes into a little-endian word: {200, 120, 40}
// becomes 0xFF2878C8.
std::uint32_t packed(std::array<std::uint8_t, 3> c) {
  return 0xFF000000U | c[0] | std::uint32_t{c[1]} << 8 | std::uint32_t{c[2]} << 16;
}

// Needs w * h * 4 bytes in rgba. Copying the four bytes keeps their order in memory, and the
// forced alpha means that comparisons see colour only.
Picture as_picture(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba) {
  Picture out(static_cast<int>(w), static_cast<int>(h));
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    std::memcpy(&out.pixels[i], &rgba[i * 4], 4);
    out.pixels[i] |= 0xFF000000U;
  }
  return out;
}

// The back buffer, rows from the top, alpha forced to 255.
Picture read_back(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rows(std::size_t{w} * h * 4);
  // Rows of w * 4 bytes are always a multiple of 4, so with this alignment they follow each other
  // without padding, as the copy below expects.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE,
               rows.data());
  std::vector<std::uint8_t> top_first(rows.size());
  const std::size_t row = std::size_t{w} * 4;
  for (std::size_t y = 0; y < h; ++y) {
    // GL delivers the bottom row first, so the first output row is taken from the end.
    std::copy_n(&rows[(h - 1 - y) * row], row, &top_first[y * row]);
  }
  return as_picture(w, h, top_first);
}

// The window is not made in SetUp because the tests need different sizes.
class GlFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::sdl::testing::start_test_video()) << SDL_GetError();
  }
  void TearDown() override {
    if (presenter) {
      // GL errors stay recorded until they are read, so one raised by a test's own calls fails it
      // here. A test that may provoke errors on purpose has to clear them first.
      EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
    }
    presenter.reset();
  }

  // A window of that size with the OpenGL presenter; false when it could not be made.
  bool make(std::uint32_t w, std::uint32_t h) {
    platform::sdl::WindowAttributes a;
    a.title = "opengl presenter test";
    a.inner_size = {w, h};
    auto made = Presenter::create(loop, a, PresenterKind::opengl);
    // GoogleTest's ASSERT macros work only in functions that return void, so the failure is
    // recorded here and false lets the caller's ASSERT_TRUE end the test.
    EXPECT_TRUE(made.has_value()) << made.error();
    if (!made) return false;
    presenter.emplace(std::move(*made));
    p = presenter->gl();
    // A window of another size also counts as a failure, because the expected pictures are
    // compared pixel by pixel.
    return p != nullptr && p->width() == w && p->height() == h;
  }

  Picture frame(const ScreenPicture& top, const ScreenPicture& bottom,
                const ScreenPicture& right_eye = {},
                const velmor::present::OverlayOutput& overlay = {}) {
    p->draw_frame(top, bottom, right_eye, overlay);
    return read_back(p->width(), p->height());
  }

  // Declared before the presenter so that it is destroyed after it.
  platform::sdl::EventLoop loop;
  std::optional<Presenter> presenter;
  // Null until make() succeeds, then points into presenter.
  velmor::present::gl::GlPresenter* p = nullptr;
};

TEST_F(GlFrames, TheSetUpMakesEveryObjectAndTheProgramsFindTheirNames) {
  ASSERT_TRUE(make(400, 480));
  for (std::size_t k = 0; k < velmor::present::gl::GL_PROGRAMS; ++k) {
    EXPECT_TRUE(glIsProgram(p->program(static_cast<GlProgram>(k)))) << k;
  }
  for (std::size_t k = 0; k < velmor::present::gl::GL_SCREENS; ++k) {
    // GL counts a generated name as a texture only once it has been bound, so this holds before
    // any picture has been uploaded.
    EXPECT_TRUE(glIsTexture(p->texture(k))) << k;
    EXPECT_EQ(p->texture_size(k), (velmor::present::gl::TextureSize{0, 0})) << k;
  }
  for (const char* name : {"screen", "mode", "uv_rect"}) {
    // The location is -1 for a name that does not exist or that the linker dropped as unused, so
    // this shows that the program really uses each one.
    EXPECT_GE(glGetUniformLocation(p->program(GlProgram::screen), name), 0) << name;
  }
  for (const char* name : {"screen", "right_eye", "mode", "uv_rect", "stereo", "swap", "height"}) {
    EXPECT_GE(glGetUniformLocation(p->program(GlProgram::stereo), name), 0) << name;
  }
  EXPECT_GE(glGetUniformLocation(p->program(GlProgram::hub), "crop.layout_kind"), 0);
  EXPECT_EQ(p->settings.top_width, 400.0F);
  EXPECT_EQ(p->settings.layout_kind, 0);

  // A second presenter on the same context, for a 0 x 0 window: recorded as 1 x 1.
  auto small = velmor::present::gl::GlPresenter::build_programs(&GlPresenter::load_functions, 0, 0);
  ASSERT_TRUE(small.has_value()) << small.error();
  EXPECT_EQ((*small)->width(), 1U);
  EXPECT_EQ((*small)->height(), 1U);
  // The names are noted first so that GL can be asked about them after destroy(), which is called
  // twice to show that a repeat does no harm.
  const std::uint32_t program = (*small)->program(GlProgram::screen);
  const std::uint32_t texture = (*small)->texture(0);
  (*small)->destroy();
  (*small)->destroy();
  EXPECT_FALSE(glIsProgram(program));
  EXPECT_FALSE(glIsTexture(texture));
}

// Stands for a driver's glGetString on an old context.
const GLubyte* old_version(GLenum /*name*/) {
  return reinterpret_cast<const GLubyte*>("3.2 Mesa 22.3.6");
}
// Offers glGetString and nothing else, so the version text can appear only if the version is
// checked before the other functions are required.
void* old_context_loader(const char* name) {
  return std::string_view(name) == "glGetString" ? reinterpret_cast<void*>(&old_version) : nullptr;
}
void* empty_loader(const char* /*name*/) {
  return nullptr;
}

TEST_F(GlFrames, SetUpFailuresAreTheUsersTexts) {
  // The two loaders above never reach the driver, but the shader build at the end needs a current
  // context.
  ASSERT_TRUE(make(400, 480));
  using velmor::present::gl::GlPresenter;
  const auto old = GlPresenter::build_programs(&old_context_loader, 400, 480);
  ASSERT_FALSE(old.has_value());
  EXPECT_EQ(old.error(), "OpenGL 3.3 or newer is needed, the context has \"3.2 Mesa 22.3.6\"");
  const auto none = GlPresenter::build_programs(&empty_loader, 400, 480);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "the OpenGL driver lacks glGetString");

  // A special text ported under another block's name keeps its push block, which GLSL 330
  // refuses: the driver's log follows the text.
  const std::string wrong = velmor::present::gl_port_screen_shader(
      velmor::present::shaders::crucible_frag_text(), "HubCrop");
  const auto broken =
      velmor::present::gl::gl_build_program(velmor::present::shaders::screen_330_vert(), wrong);
  ASSERT_FALSE(broken.has_value());
  // The driver words its own log, so only the fixed beginning is compared, and the length shows
  // that something follows it.
  EXPECT_TRUE(broken.error().starts_with("shader failed to compile: ")) << broken.error();
  EXPECT_GT(broken.error().size(), std::string_view("shader failed to compile: ").size());
  (void)glGetError();
}

// The software rasteriser's lit-triangle frame, Stacked in a 400 x 480 window with the "pixels"
// filter: the window holds both pictures exactly.
TEST_F(GlFrames, TheLitTriangleFrameInTheWindow) {
  ASSERT_TRUE(make(400, 480));
  memory::GuestMemory memory{0, 0x4000000};
  velmor::testing::LitFrame lit{memory};
  velmor::testing::FrameEndCounter* counter = nullptr;
  {
    // The block destroys the GPU and its hook before the screens are checked and read.
    std::unique_ptr<gpu::Gpu> gpu = velmor::testing::LitFrame::make_gpu(counter);
    velmor::testing::QuietHook hook;
    const gpu::MemoryContext context{memory, 0x14000000};
    for (const gpu::GpuCommand& c : lit.commands()) gpu->execute(c, context, hook);
  }
  // Checks the software frame on its own first, so that a difference in the window can be put down
  // to the presenter.
  ASSERT_TRUE(lit.screens_match("_presented"));
  const std::vector<std::uint8_t> top = lit.screen_rgba(false);
  const std::vector<std::uint8_t> bottom = lit.screen_rgba(true);
  p->settings.layout_kind = static_cast<std::uint8_t>(LayoutKind::Stacked);
  p->settings.filter = 2;

  Picture want(400, 480);
  const auto pieces =
      gpu::ScreenLayout::pieces(400, 480, LayoutKind::Stacked, 400.0F, false, false, 0, false);
  ASSERT_EQ(pieces.size(), 2U);
  for (const gpu::LayoutPiece& piece : pieces) {
    const bool is_bottom = piece.picture == gpu::PICTURE_BOTTOM;
    const std::uint32_t w = is_bottom ? 320 : 400;
    // Each picture has to be shown at its own size, one texel to a pixel. Only then is a plain
    // copy the right expectation.
    ASSERT_EQ(piece.destination.width, static_cast<float>(w));
    ASSERT_EQ(piece.destination.height, 240.0F);
    const Picture source = as_picture(w, 240, is_bottom ? bottom : top);
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < static_cast<int>(w); ++x) {
        want.at(static_cast<int>(piece.destination.x) + x,
                static_cast<int>(piece.destination.y) + y) =
            source.pixels[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
      }
    }
  }
  // Pixels outside both pieces were not written by the loop; they need the alpha that read_back
  // sets.
  for (std::uint32_t& px : want.pixels) px |= 0xFF000000U;
  Picture got = frame(host(400, 240, top), host(320, 240, bottom));
  EXPECT_TRUE(velmor::testing::pictures_within(got, want, 0, "gl_lit_triangle_window"));
}

// The screen program as the presenter sets it up, drawn into the window's corner at four sizes
// in each mode, against the CPU model of its OpenGL form (shrunk three times, mode 0 averages
// 3 x 3 taps).
TEST_F(GlFrames, TheScreenProgramMatchesTheModel) {
  // As large as the biggest of the sizes drawn below, since the smaller ones use only a corner of
  // it.
  ASSERT_TRUE(make(800, 480));
  // The fixed seed gives the same noise in every run. Neighbouring texels differ in noise, so
  // sampling the wrong one shows, which a flat picture would hide.
  std::mt19937 random(20261216);
  RgbaPicture picture{400, 240, std::vector<std::uint8_t>(400 * 240 * 4)};
  for (std::size_t i = 0; i < picture.rgba.size(); ++i) {
    picture.rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(random() & 0xFF);
  }
  ASSERT_TRUE(p->upload_screen(0, host(400, 240, picture.rgba)));
  GLuint vertex_array = 0;
  // Core OpenGL refuses to draw without a vertex array object, even when no attributes are read
  // from it.
  glGenVertexArrays(1, &vertex_array);
  glBindVertexArray(vertex_array);
  const std::uint32_t program = p->program(GlProgram::screen);
  // Uniforms are set on the program in use, so this has to come before set_screen_uniforms.
  glUseProgram(program);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, p->texture(0));
  struct Size {
    std::uint32_t width, height;
  };
  // The filter setting of each mode: [0, 2, 1] maps it back.
  constexpr std::array<std::uint8_t, 3> FILTER_OF_MODE = {0, 2, 1};
  const std::array<float, 4> whole{0.0F, 0.0F, 1.0F, 1.0F};
  // One to one, enlarged twice, shrunk about three times and shrunk eight times. 133 x 80 gives
  // 400 / 133 = 3.008 texels per pixel across and exactly 3 down.
  for (const Size size : {Size{400, 240}, Size{800, 480}, Size{133, 80}, Size{50, 30}}) {
    for (const int mode : {0, 1, 2}) {
      // The uniforms take the mode from this setting, so it is set before them. Mode 1 needs
      // filter 2, which the table turns back into 1.
      p->settings.filter = FILTER_OF_MODE[static_cast<std::size_t>(mode)];
      glViewport(0, 0, static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height));
      p->set_screen_uniforms(program, {0.0F, 0.0F, 1.0F, 1.0F});
      glDrawArrays(GL_TRIANGLES, 0, 3);
      // The viewport's rows are the bottom ones of the window.
      const Picture all = read_back(800, 480);
      Picture drawn(static_cast<int>(size.width), static_cast<int>(size.height));
      // At a height of 80 the drawing fills rows 400 to 479 counted from the top, so top_row is
      // 400.
      const int top_row = 480 - static_cast<int>(size.height);
      for (int y = 0; y < drawn.height; ++y) {
        for (int x = 0; x < drawn.width; ++x) {
          drawn.at(x, y) =
              all.pixels[static_cast<std::size_t>(top_row + y) * 800 + static_cast<std::size_t>(x)];
        }
      }
      // Where texels per pixel is a whole number the derivatives may land a hair above it.
      const auto exact =
          as_picture(size.width, size.height,
                     velmor::testing::presenter::draw_screen(picture, Form::gl, whole, whole, mode,
                                                             size.width, size.height)
                         .rgba);
      // The same model with texels per pixel raised by a hundredth of a thousandth, enough to pass
      // a whole number such as 8.
      const auto above =
          as_picture(size.width, size.height,
                     velmor::testing::presenter::draw_screen(picture, Form::gl, whole, whole, mode,
                                                             size.width, size.height, 1.00001)
                         .rgba);
      Picture expected = exact;
      // The largest difference in any colour channel; alpha is left out.
      const auto off = [](std::uint32_t a, std::uint32_t b) {
        int most = 0;
        for (int s = 0; s < 24; s += 8) {
          most = std::max(most, std::abs(static_cast<int>((a >> s) & 0xFF) -
                                         static_cast<int>((b >> s) & 0xFF)));
        }
        return most;
      };
      for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
        // Each pixel may follow either model, whichever is nearer to what was drawn; on a tie the
        // exact one stays.
        if (off(drawn.pixels[i], above.pixels[i]) < off(drawn.pixels[i], exact.pixels[i])) {
          expected.pixels[i] = above.pixels[i];
        }
      }
      // At the picture's own size modes 1 and 2 have to match to the bit. Mode 0 and the scaled
      // sizes may differ by two steps in a channel.
      const int tolerance = size.width == 400 && mode != 0 ? 0 : 2;
      EXPECT_TRUE(velmor::testing::pictures_within(
          drawn, expected, tolerance,
          "gl_screen_" + std::to_string(size.width) + "_mode" + std::to_string(mode)));
    }
  }
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &vertex_array);
}

// Both eyes in the top screen, TopOnly in a window of the picture's size: the anaglyph's
// weights, and alternate rows counted from the window's top, either way round.
TEST_F(GlFrames, StereoModesCombineTheEyes) {
  ASSERT_TRUE(make(400, 240));
  const std::array<std::uint8_t, 3> left_rgb = {200, 120, 40};
  const std::array<std::uint8_t, 3> right_rgb = {30, 160, 230};
  const auto left = flat(400, 240, left_rgb);
  const auto right = flat(400, 240, right_rgb);
  const auto bottom = flat(320, 240, {0, 0, 90});
  p->settings.layout_kind = static_cast<std::uint8_t>(LayoutKind::TopOnly);
  const auto pieces =
      gpu::ScreenLayout::pieces(400, 240, LayoutKind::TopOnly, 400.0F, false, false, 1, true);
  ASSERT_EQ(pieces.size(), 1U);
  // The picture has to fill the window one to one, or the window's rows would not be the picture's
  // rows and the check of alternate rows would mean nothing.
  ASSERT_EQ(pieces[0].destination, (gpu::Rect{0, 0, 400, 240}));
  const auto rgb = [](std::array<std::uint8_t, 3> c) {
    return velmor::testing::presenter::Rgb{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0};
  };
  for (const std::uint8_t stereo : {gpu::STEREO_ANAGLYPH, gpu::STEREO_INTERLACED}) {
    for (const bool swap : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "stereo " << int{stereo} << " swap " << swap);
      p->settings.stereo_mode = stereo;
      p->settings.swap_eyes = swap;
      Picture got = frame(host(400, 240, left), host(320, 240, bottom), host(400, 240, right));
      Picture want(400, 240);
      for (std::uint32_t y = 0; y < 240; ++y) {
        // Both eyes are flat colours, so the result depends on the row alone and is worked out
        // once for each y.
        const auto c = velmor::testing::presenter::stereo(rgb(left_rgb), rgb(right_rgb),
                                                          stereo == 1 ? 1 : 2, swap, y);
        const std::array<std::uint8_t, 3> bytes = {
            static_cast<std::uint8_t>(std::lround(c.r * 255)),
            static_cast<std::uint8_t>(std::lround(c.g * 255)),
            static_cast<std::uint8_t>(std::lround(c.b * 255))};
        for (int x = 0; x < 400; ++x) want.at(x, static_cast<int>(y)) = packed(bytes);
      }
      EXPECT_TRUE(velmor::testing::pictures_within(got, want, 2, "gl_stereo"));
      if (stereo == gpu::STEREO_INTERLACED) {
        // States the order of the eyes without the model and without tolerance: row 0 is the left
        // eye and row 1 the right, the other way round when swapped.
        EXPECT_EQ(got.at(0, 0), packed(swap ? right_rgb : left_rgb));
        EXPECT_EQ(got.at(0, 1), packed(swap ? left_rgb : right_rgb));
      }
    }
  }
  // Without a right eye the top screen is drawn with the screen program: the left picture as
  // it is.
  for (const std::uint8_t stereo : {gpu::STEREO_ANAGLYPH, gpu::STEREO_INTERLACED}) {
    p->settings.stereo_mode = stereo;
    p->settings.swap_eyes = false;
    // The frames above did have a right eye, so this also shows that an earlier one is not used
    // again.
    Picture got = frame(host(400, 240, left), host(320, 240, bottom));
    EXPECT_EQ(got.at(10, 10), packed(left_rgb)) << int{stereo};
    // The row next to the one just checked: interlacing would have changed one of the two.
    EXPECT_EQ(got.at(10, 11), packed(left_rgb)) << int{stereo};
  }
}

}  // namespace
}  // namespace velmor::present
