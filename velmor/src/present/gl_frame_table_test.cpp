// The OpenGL presenter's frames in the cases that decide what is drawn: no pictures yet, a game
// screen without its bottom picture, texture sizes, short pictures and the wide layout's fills.
#include <SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "testing/presenter/overlay_scene.hpp"
#include "testing/presenter/screen_pictures.hpp"
#include "velmor-gpu/src/screen_layout.hpp"
#include "velmor-present/src/frame_rules.hpp"
#include "velmor-present/src/gl/gl_presenter.hpp"
#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/present/presenter.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"

namespace velmor::present {
namespace {

// Draws frames with the OpenGL presenter in a 400 x 480 test window and checks the pixels for
// missing, resized and short pictures and for layouts made of plain fills. SetUp makes the window
// and a white overlay square; each test then sets the layout and calls frame(), which draws and
// reads back without a swap. The presenter lives for the whole test, so its textures carry over
// from one frame to the next, and some tests rely on that.
constexpr auto host = velmor::testing::presenter::host_picture;
constexpr auto flat = velmor::testing::presenter::flat_rgba;

using gpu::LayoutKind;
using velmor::present::OverlayOutput;
using velmor::present::ScreenPicture;
using velmor::present::gl::TextureSize;

constexpr std::uint32_t W = 400;
constexpr std::uint32_t H = 480;
// Doubles as a mask: OR-ing it into a pixel sets alpha to 255 and leaves the colour alone.
constexpr std::uint32_t BLACK = 0xFF000000U;
constexpr std::uint32_t WHITE = 0xFFFFFFFFU;

// GoogleTest builds a new fixture for each test, so settings changed by one test do not reach
// another.
class GlFrameTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::sdl::testing::start_test_video()) << SDL_GetError();
    platform::sdl::WindowAttributes a;
    a.title = "opengl frame table";
    a.inner_size = {W, H};
    auto made = Presenter::create(loop, a, PresenterKind::opengl);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use p without
    // checking it.
    ASSERT_TRUE(made.has_value()) << made.error();
    presenter.emplace(std::move(*made));
    p = presenter->gl();
    // The pixel positions in the tests hold only for this exact size.
    ASSERT_EQ(p->width(), W);
    ASSERT_EQ(p->height(), H);
    p->settings.filter = 2;
    // A white 20 x 20 square of the overlay in the top-left corner.
    overlay.texture_updates = {
        velmor::testing::presenter::solid_texture(7, 1, 1, {255, 255, 255, 255})};
    overlay.meshes = {velmor::testing::presenter::overlay_quad(0, 0, 20, 20, {255, 255, 255, 255},
                                                               7, {0, 0, W, H})};
  }
  void TearDown() override {
    if (presenter) {
      // Needs the context, so it is read before the presenter is reset. TearDown also runs after a
      // failed SetUp, when there may be no presenter.
      EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
    }
    presenter.reset();
  }

  // The back buffer after the frame, rows from the top, as 0xAABBGGRR with alpha 255.
  std::vector<std::uint32_t> frame(const ScreenPicture& top, const ScreenPicture& bottom,
                                   const ScreenPicture& right_eye = {}) {
    p->draw_frame(top, bottom, right_eye, overlay);
    overlay.texture_updates.clear();  // defined once, kept
    std::vector<std::uint32_t> rows(std::size_t{W} * H);
    // A row is 400 * 4 = 1600 bytes, a multiple of the default pack alignment of 4, so GL adds no
    // padding between rows.
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    std::vector<std::uint32_t> out(rows.size());
    for (std::size_t y = 0; y < H; ++y) {
      // GL's first row is the bottom one: y = 0 takes row 479.
      for (std::size_t x = 0; x < W; ++x) out[y * W + x] = rows[(H - 1 - y) * W + x] | BLACK;
    }
    return out;
  }

  // Every pixel black but the overlay's square.
  static ::testing::AssertionResult black_with_overlay(const std::vector<std::uint32_t>& px) {
    for (std::size_t y = 0; y < H; ++y) {
      for (std::size_t x = 0; x < W; ++x) {
        const std::uint32_t want = x < 20 && y < 20 ? WHITE : BLACK;
        if (px[y * W + x] != want) {
          return ::testing::AssertionFailure()
                 << "at " << x << ", " << y << ": " << std::hex << px[y * W + x];
        }
      }
    }
    return ::testing::AssertionSuccess();
  }

  // The top texture's level 0, read back from GL.
  std::vector<std::uint8_t> top_texture() {
    // GL writes as much as the texture holds, so the size the presenter recorded has to be the
    // texture's real size.
    const TextureSize size = p->texture_size(0);
    std::vector<std::uint8_t> out(std::size_t{size.width} * size.height * 4);
    glBindTexture(GL_TEXTURE_2D, p->texture(0));
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
  }

  // Declared before the presenter that is created with it, so it is destroyed after it.
  platform::sdl::EventLoop loop;
  std::optional<Presenter> presenter;
  // Points into presenter and is valid only until that is reset.
  velmor::present::gl::GlPresenter* p = nullptr;
  OverlayOutput overlay;
};

TEST_F(GlFrameTable, BeforeAnyPictureEveryLayoutIsBlackWithTheOverlay) {
  for (const LayoutKind kind :
       {LayoutKind::Stacked, LayoutKind::SideBySide, LayoutKind::TopOnly, LayoutKind::Split,
        LayoutKind::WardensCrucible, LayoutKind::ChapterSelect, LayoutKind::WeaponSelect,
        LayoutKind::Pause}) {
    p->settings.layout_kind = static_cast<std::uint8_t>(kind);
    // Only the first frame defines the overlay's texture; the later layouts also show that the
    // presenter keeps it.
    EXPECT_TRUE(black_with_overlay(frame({}, {}))) << static_cast<int>(kind);
  }
}

TEST_F(GlFrameTable, AGameScreenWithoutItsBottomPictureShowsNoScreen) {
  const auto top = flat(400, 240, {100, 100, 100});
  const auto bottom = flat(320, 240, {200, 40, 40});
  for (const LayoutKind kind : {LayoutKind::ModeSelect, LayoutKind::Pause}) {
    SCOPED_TRACE(static_cast<int>(kind));
    p->settings.layout_kind = static_cast<std::uint8_t>(kind);
    const auto both = frame(host(400, 240, top), host(320, 240, bottom));
    // Shows that this layout does draw something in the centre, so the black frames below come
    // from the missing picture.
    EXPECT_NE(both[std::size_t{H / 2} * W + W / 2], BLACK);
    // The textures keep their pictures, yet without this frame's bottom nothing is drawn.
    EXPECT_TRUE(black_with_overlay(frame(host(400, 240, top), {})));
    EXPECT_TRUE(black_with_overlay(frame({}, host(320, 240, bottom))));
  }
}

TEST_F(GlFrameTable, ANewSizeRedefinesAndTheSameSizeReplaces) {
  p->settings.layout_kind = static_cast<std::uint8_t>(LayoutKind::TopOnly);
  const auto grey = flat(400, 240, {90, 90, 90});
  (void)frame(host(400, 240, grey), {});
  EXPECT_EQ(p->texture_size(0), (TextureSize{400, 240}));
  // Kept to show at the end that the new size went into the same GL texture and not into a new
  // one.
  const std::uint32_t name = p->texture(0);

  const auto large = flat(800, 480, {10, 20, 30});
  (void)frame(host(800, 480, large), {});
  EXPECT_EQ(p->texture_size(0), (TextureSize{800, 480}));
  GLint width = 0;
  glBindTexture(GL_TEXTURE_2D, p->texture(0));
  // Asks GL itself, since texture_size gives only the presenter's own record.
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(top_texture(), large);

  const auto other = flat(800, 480, {40, 50, 60});
  (void)frame(host(800, 480, other), {});
  EXPECT_EQ(p->texture_size(0), (TextureSize{800, 480}));
  EXPECT_EQ(top_texture(), other);
  EXPECT_EQ(p->texture(0), name);

  // Short data is skipped: the texture keeps its picture and its size, and is still drawn.
  std::vector<std::uint8_t> short_data = flat(400, 240, {250, 0, 0});
  // One byte less than the 400 * 240 * 4 = 384000 that the size calls for.
  short_data.pop_back();
  EXPECT_FALSE(p->upload_screen(0, host(400, 240, short_data)));
  const auto shown = frame(host(400, 240, short_data), {});
  EXPECT_EQ(p->texture_size(0), (TextureSize{800, 480}));
  EXPECT_EQ(top_texture(), other);
  // The {40, 50, 60} picture from before: 0x28, 0x32 and 0x3C with red in the low byte.
  EXPECT_EQ(shown[std::size_t{H / 2} * W + W / 2], 0xFF3C3228U);
}

TEST_F(GlFrameTable, AShortRightEyeIsNoRightEye) {
  p->settings.layout_kind = static_cast<std::uint8_t>(LayoutKind::TopOnly);
  p->settings.stereo_mode = gpu::STEREO_INTERLACED;
  const auto left = flat(400, 240, {200, 0, 0});
  auto right = flat(400, 240, {0, 200, 0});
  // One pixel short: 383996 bytes in place of 384000.
  right.resize(right.size() - 4);
  const auto px = frame(host(400, 240, left), {}, host(400, 240, right));
  const auto pieces =
      gpu::ScreenLayout::pieces(W, H, LayoutKind::TopOnly, 400.0F, false, false, 4, false);
  ASSERT_EQ(pieces.size(), 1U);
  const auto& d = pieces[0].destination;
  const auto cy = static_cast<std::size_t>(d.y + d.height / 2);
  const auto cx = static_cast<std::size_t>(d.x + d.width / 2);
  EXPECT_EQ(px[cy * W + cx], 0xFF0000C8U);
  // Interlacing takes neighbouring rows from different eyes, so one of these two would be green if
  // the right picture were used. Both are the left one's red, 200 or 0xC8.
  EXPECT_EQ(px[(cy + 1) * W + cx], 0xFF0000C8U);
  EXPECT_EQ(p->texture_size(2), (TextureSize{0, 0}));
}

// The wide layout without pictures: its boxes cleared in order, cut to the window.
TEST_F(GlFrameTable, TheWideLayoutsFillsAreClearedInOrder) {
  p->settings.layout_kind = static_cast<std::uint8_t>(LayoutKind::Fuse);
  // The overlay's square would cover part of the fills.
  overlay.meshes.clear();
  const auto px = frame({}, {});
  // The expected picture is painted in the same order as the boxes, so a later box covers an
  // earlier one where they overlap.
  std::vector<std::uint32_t> want(std::size_t{W} * H, BLACK);
  for (const gpu::LayoutBox& box : gpu::ScreenLayout::wide_pieces(W, H, false)) {
    const auto area = velmor::present::fill_box(box.rect, W, H);
    if (!area) continue;
    std::uint32_t colour = BLACK;
    for (int c = 0; c < 3; ++c) {
      // Channel c goes to bits 8 * c, red lowest. A value of 0.5 gives 127.5, which lround takes
      // to 128.
      colour |=
          static_cast<std::uint32_t>(std::lround(box.colour[static_cast<std::size_t>(c)] * 255))
          << (8 * c);
    }
    for (std::uint32_t y = area->y; y < area->y + area->height; ++y) {
      for (std::uint32_t x = area->x; x < area->x + area->width; ++x) want[y * W + x] = colour;
    }
  }
  std::size_t off = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    for (int s = 0; s < 24; s += 8) {
      const int a = static_cast<int>((px[i] >> s) & 0xFF);
      const int b = static_cast<int>((want[i] >> s) & 0xFF);
      // One step is allowed for each channel, since GL may round a value such as 127.5 the other
      // way.
      if (std::abs(a - b) > 1) ++off;
    }
  }
  EXPECT_EQ(off, 0U);
  // Two wholly black pictures would match as well; this shows that a fill reached the centre.
  EXPECT_NE(px[std::size_t{H / 2} * W + W / 2], BLACK);
}

}  // namespace
}  // namespace velmor::present
