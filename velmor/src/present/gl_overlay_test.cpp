// The OpenGL overlay painter on llvmpipe, in the OpenGL presenter's EGL context under the shared
// Xvfb, drawing into a framebuffer that starts from a known screen picture.
#include "velmor-present/src/gl/gl_overlay.hpp"

#include <SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "testing/presenter/overlay_scene.hpp"
#include "velmor-present/src/gl/gl_program.hpp"
#include "velmor-present/src/shaders/shaders.hpp"
#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/present/presenter.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"

namespace velmor::present {
namespace {

using velmor::present::OverlayClip;
using velmor::present::OverlayOutput;
using velmor::present::OverlayPosition;
using velmor::present::OverlayTextureUpdate;
using velmor::present::gl::GlOverlayPainter;
using velmor::testing::presenter::overlay_quad;
using velmor::testing::presenter::Rgba8;
using velmor::testing::presenter::SCENE_HEIGHT;
using velmor::testing::presenter::SCENE_WIDTH;
using velmor::testing::presenter::solid_texture;

// Draws overlay output through GlOverlayPainter and checks the pixels that come out. The fixture
// opens an OpenGL presenter for its current context, attaches a scene-sized texture to a
// framebuffer and leaves that bound; frame() then uploads a background, lets the painter draw over
// it and reads the result back. One painter serves all the frames of a test, so a test can follow
// a texture from its update to its free. The last test builds programs directly to look at error
// texts, then checks the names in the painter's own program.
class GlOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::sdl::testing::start_test_video()) << SDL_GetError();
    platform::sdl::WindowAttributes a;
    a.title = "overlay test";
    a.inner_size = {400, 300};
    auto made = Presenter::create(loop, a, PresenterKind::opengl);
    ASSERT_TRUE(made.has_value()) << made.error();
    // The GL calls below need a current context, so the presenter has to exist before them.
    presenter.emplace(std::move(*made));
    // A framebuffer of the scene's size stands for the window.
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    // Null data only allocates the storage; frame() fills it later with glTexSubImage2D, which
    // cannot create or enlarge a texture.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, SCENE_WIDTH, SCENE_HEIGHT, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    // Stays bound for the rest of the test: frame() does not bind it again, yet its glReadPixels
    // reads from this binding.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum{GL_FRAMEBUFFER_COMPLETE});
    auto painter_made = GlOverlayPainter::create();
    ASSERT_TRUE(painter_made.has_value()) << painter_made.error();
    painter = std::move(*painter_made);
  }

  void TearDown() override {
    // TearDown also runs after an ASSERT in SetUp has failed, hence the tests for what was made.
    // The painter's GL objects have to go while the context still exists.
    if (painter) painter->destroy();
    if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
    if (target != 0) glDeleteTextures(1, &target);
    EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
    // Last, because the context goes with the presenter and the deletions and the error check
    // above need it.
    presenter.reset();
  }

  // One frame over `screen` (rows from the top; uniform grey when empty): the pixels after it,
  // rows from the top.
  std::vector<std::uint8_t> frame(const OverlayOutput& output,
                                  std::vector<std::uint8_t> screen = {}) {
    const std::size_t row = std::size_t{SCENE_WIDTH} * 4;
    if (screen.empty()) screen.assign(row * SCENE_HEIGHT, 0x40);
    // GL keeps the bottom row first.
    std::vector<std::uint8_t> flipped(screen.size());
    for (std::size_t y = 0; y < SCENE_HEIGHT; ++y) {
      // The top row 0 lands in row SCENE_HEIGHT - 1, the last one in memory, and the last row
      // lands in row 0.
      std::copy_n(&screen[y * row], row, &flipped[(SCENE_HEIGHT - 1 - y) * row]);
    }
    glBindTexture(GL_TEXTURE_2D, target);
    // Writing to the attached texture sets the framebuffer's picture directly, so the background
    // is in place without a draw of its own.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, SCENE_WIDTH, SCENE_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE,
                    flipped.data());
    painter->draw(output, SCENE_WIDTH, SCENE_HEIGHT);
    // Blending or scissoring left on would change whatever is drawn next in the same context.
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    glReadPixels(0, 0, SCENE_WIDTH, SCENE_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
    std::vector<std::uint8_t> out(screen.size());
    for (std::size_t y = 0; y < SCENE_HEIGHT; ++y) {
      // The same flip undoes itself, so callers count y from the top in both pictures.
      std::copy_n(&flipped[y * row], row, &out[(SCENE_HEIGHT - 1 - y) * row]);
    }
    return out;
  }

  static Rgba8 at(const std::vector<std::uint8_t>& picture, std::uint32_t x, std::uint32_t y) {
    // Four bytes per pixel: (9, 12) starts at byte (12 * SCENE_WIDTH + 9) * 4. An x of SCENE_WIDTH
    // or more would read from a later row.
    const std::uint8_t* p = &picture[(std::size_t{y} * SCENE_WIDTH + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }

  // Declared before the presenter and so destroyed after it, since the presenter's window was
  // created from this loop.
  platform::sdl::EventLoop loop;
  std::optional<Presenter> presenter;
  GLuint target = 0;
  GLuint framebuffer = 0;
  std::unique_ptr<GlOverlayPainter> painter;
};

// Reaches far past the 64 x 48 quads below, so it cuts nothing off them.
constexpr OverlayClip ALL{0, 0, 1000, 1000};
constexpr Rgba8 WHITE{255, 255, 255, 255};
// Alpha is 0x40 too, because frame() fills all four bytes of its default background with that
// value.
constexpr Rgba8 GREY{0x40, 0x40, 0x40, 0x40};

TEST_F(GlOverlay, ClippedMeshesBlendOverTheScreen) {
  const auto scene = velmor::testing::presenter::overlay_scene();
  const auto drawn = frame(scene.output, scene.screen);
  // One step per channel is allowed for rounding in the 8-bit blend.
  EXPECT_LE(velmor::testing::presenter::largest_difference(drawn, scene.expected), 1);
  // Exact, unlike the check above: the background has to survive here untouched.
  EXPECT_EQ(at(drawn, 9, 12), at(scene.screen, 9, 12));
  // The half-alpha grey over a half-alpha texel.
  for (std::size_t c = 0; c < 4; ++c) {
    EXPECT_NEAR(at(drawn, 40, 20)[c], at(scene.expected, 40, 20)[c], 1) << c;
  }
  // Shows that the pixel really changed, so the match above is not just background compared with
  // background.
  EXPECT_NE(at(drawn, 40, 20), at(scene.screen, 40, 20));
}

TEST_F(GlOverlay, TexturesLiveFromTheirDefinitionToTheirFree) {
  const Rgba8 red{255, 0, 0, 255};
  const Rgba8 blue{0, 0, 255, 255};
  OverlayOutput meshes;
  // White vertices over the whole 64 x 48 area, so the pixels show the colours of texture 1
  // unchanged.
  meshes.meshes = {overlay_quad(0, 0, 64, 48, WHITE, 1, ALL)};

  // While no texture exists no mesh is drawn.
  EXPECT_EQ(at(frame(meshes), 10, 10), GREY);

  // Without meshes the updates are applied; a partial update of an unknown id and short data
  // are not.
  OverlayOutput first;
  // Only id 1 is acceptable: id 2 is a partial update at (0, 0) of a texture never defined, and id
  // 3 is cut short below.
  first.texture_updates = {solid_texture(1, 2, 2, red), solid_texture(2, 1, 1, red, {{0, 0}}),
                           solid_texture(3, 2, 2, red)};
  // 2 x 2 texels of 4 bytes need 16 bytes; this is one short.
  first.texture_updates.back().pixels.resize(15);
  (void)frame(first);
  ASSERT_EQ(painter->textures().size(), 1U);
  // Kept to tell later whether a full definition replaces the GL texture or writes into it.
  const GLuint old = painter->textures().at(1);

  OverlayOutput second = meshes;
  // Overwrites the bottom right texel of the 2 x 2 texture and leaves the other three red.
  second.texture_updates = {solid_texture(1, 1, 1, blue, {{1, 1}})};
  auto drawn = frame(second);
  EXPECT_EQ(at(drawn, 0, 0), red);
  // The two extreme corners lie farthest from the borders between texels, so filtering does not
  // mix red and blue there.
  EXPECT_EQ(at(drawn, 63, 47), blue);

  // Redefined: the old texture is deleted at once.
  OverlayOutput third = meshes;
  third.texture_updates = {solid_texture(1, 1, 1, blue)};
  drawn = frame(third);
  EXPECT_EQ(at(drawn, 0, 0), blue);
  // A different GL name means a new texture was made, not new contents put into the old one.
  EXPECT_NE(painter->textures().at(1), old);
  EXPECT_FALSE(glIsTexture(old));

  // Freed after the frame that still draws with it; unknown ids are ignored.
  OverlayOutput fourth = meshes;
  // Id 99 was never defined, so its free must pass without effect.
  fourth.texture_frees = {1, 99};
  const GLuint current = painter->textures().at(1);
  // Still blue: the free takes effect only after this frame's meshes are drawn, and the map is
  // empty afterwards.
  EXPECT_EQ(at(frame(fourth), 5, 5), blue);
  EXPECT_TRUE(painter->textures().empty());
  EXPECT_FALSE(glIsTexture(current));
}

TEST_F(GlOverlay, SkippedMeshesLeaveTheOthersTheirOwnData) {
  const Rgba8 green{0, 255, 0, 255};
  const Rgba8 red{255, 0, 0, 255};
  OverlayOutput output;
  output.texture_updates = {solid_texture(5, 1, 1, WHITE)};
  // Keeps its vertices but has no indices, so there is nothing to draw while vertex data is still
  // present.
  auto no_indices = overlay_quad(0, 0, 64, 48, red, 5, ALL);
  no_indices.indices.clear();
  // Three of the five must be skipped: the unknown texture 404, the mesh without indices, and the
  // one whose clip runs from x 10 to x 10 and is empty. They sit before and between the two good
  // meshes, so a wrong offset into the vertex or index data would show in those.
  output.meshes = {overlay_quad(0, 0, 32, 48, red, 404, ALL), no_indices,
                   overlay_quad(32, 0, 64, 24, green, 5, ALL),
                   overlay_quad(0, 0, 64, 48, red, 5, {10, 10, 10, 40}),
                   overlay_quad(32, 24, 64, 48, WHITE, 5, ALL)};
  const auto drawn = frame(output);
  // All three skipped red quads cover this point and neither good one does, so red here means that
  // one was drawn.
  EXPECT_EQ(at(drawn, 10, 20), GREY);
  EXPECT_EQ(at(drawn, 40, 10), green);
  EXPECT_EQ(at(drawn, 40, 30), WHITE);
}

TEST_F(GlOverlay, ProgramFailuresCarryTheDriversLog) {
  // The vertex shader is the painter's own, so the failure comes from the undeclared name in the
  // fragment shader.
  const auto broken =
      velmor::present::gl::gl_build_program(velmor::present::shaders::overlay_330_vert(),
                                            "#version 330 core\nvoid main() { nonsense; }\n");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("shader failed to compile: ")) << broken.error();
  // Longer than the prefix alone, so some log text follows it.
  EXPECT_GT(broken.error().size(), std::string_view("shader failed to compile: ").size());
  // A function declared but never defined compiles and fails the link.
  const auto unlinked = velmor::present::gl::gl_build_program(
      "#version 330 core\nvoid helper();\nvoid main() { helper(); gl_Position = vec4(0.0); }\n",
      velmor::present::shaders::overlay_330_frag());
  ASSERT_FALSE(unlinked.has_value());
  EXPECT_TRUE(unlinked.error().starts_with("program failed to link: ")) << unlinked.error();
  (void)glGetError();
  // The painter's own program has the names the presenter's frame relies on.
  for (const char* name : {"size", "image"}) {
    // GL answers -1 for a uniform the linked program does not have.
    EXPECT_GE(glGetUniformLocation(painter->program(), name), 0) << name;
  }
  // Vertex attributes are set up by number, so these locations must stay 0, 1 and 2.
  EXPECT_EQ(glGetAttribLocation(painter->program(), "position"), 0);
  EXPECT_EQ(glGetAttribLocation(painter->program(), "uv"), 1);
  EXPECT_EQ(glGetAttribLocation(painter->program(), "color"), 2);
}

}  // namespace
}  // namespace velmor::present
