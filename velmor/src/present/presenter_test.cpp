// Window and presenter creation in the shared Xvfb, with OpenGL on llvmpipe.
#include "velmor/src/present/presenter.hpp"

#include <SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "velmor-present/src/gl/gl_presenter.hpp"
#include "velmor-present/src/gl_port.hpp"
#include "velmor-present/src/shaders/shaders.hpp"
#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/present/gl_presenter.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"

namespace velmor::present {
namespace {

// Makes windows through Presenter::create in the test display and checks what the result offers:
// size, title, native handle, GL context and function loader. Tests that need a window share a
// fixture that starts video first and holds the event loop and the attributes handed to create.
// The OpenGL tests rely on create leaving a context current, so their direct GL calls belong
// inside the lifetime of the presenter they made. One of them compiles and links the ported shader
// programs in that context; the size and death tests need no window.
class PresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no window is tried without
    // video.
    ASSERT_TRUE(platform::sdl::testing::start_test_video()) << SDL_GetError();
  }

  platform::sdl::EventLoop loop;
  platform::sdl::WindowAttributes attributes = [] {
    platform::sdl::WindowAttributes a;
    a.title = "presenter test";
    a.inner_size = {400, 300};
    a.min_inner_size = platform::sdl::Size{320, 240};
    return a;
  }();
};

// Asks through the presenter's own loader, not epoxy, so that a test can compare the two routes. A
// missing function or a null answer both become an empty string, which callers can search or print
// without a null check.
std::string gl_string(GLenum name) {
  using GetString = const GLubyte* (*)(GLenum);
  auto* get = reinterpret_cast<GetString>(GlPresenter::load_functions("glGetString"));
  if (get == nullptr) return {};
  const GLubyte* text = get(name);
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// The sides are raised to 1 independently: {0, 240} becomes {1, 240}, and a size with no zero side
// comes back unchanged.
TEST(PresenterSize, EachSideIsAtLeastOne) {
  struct Case {
    platform::sdl::Size inner;
    platform::sdl::Size expected;
  };
  const Case cases[] = {
      {{0, 0}, {1, 1}}, {{0, 240}, {1, 240}}, {{320, 0}, {320, 1}}, {{1281, 720}, {1281, 720}}};
  for (const auto& c : cases) EXPECT_EQ(presenter_size(c.inner), c.expected);
}

TEST_F(PresenterTest, SoftwareKindIsThePlainWindow) {
  auto made = Presenter::create(loop, attributes, PresenterKind::software);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->kind(), PresenterKind::software);
  EXPECT_EQ(made->name(), "none");
  EXPECT_EQ(made->gl(), nullptr);
  EXPECT_EQ(made->vulkan(), nullptr);
  EXPECT_EQ(made->window().title(), "presenter test");
  EXPECT_EQ(made->window().inner_size(), (platform::sdl::Size{400, 300}));
  EXPECT_EQ(made->window().min_inner_size(), (platform::sdl::Size{320, 240}));
  const auto handle = made->window().native_handle();
  ASSERT_TRUE(handle.has_value()) << handle.error();
  EXPECT_EQ(handle->kind, velmor::present::NativeWindow::Kind::xlib);
  EXPECT_NE(handle->window, 0U);
  // Neither a GL nor a Vulkan presenter exists here, so the call only has to return.
  made->set_vsync(false);
}

TEST_F(PresenterTest, OpenGlKindGivesACurrentContextOnLlvmpipe) {
  auto made = Presenter::create(loop, attributes, PresenterKind::opengl);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->kind(), PresenterKind::opengl);
  EXPECT_EQ(made->name(), "opengl");
  ASSERT_NE(made->gl(), nullptr);
  EXPECT_EQ(made->gl()->width(), 400U);
  EXPECT_EQ(made->gl()->height(), 300U);

  // An empty string fails here too, since find then gives npos.
  EXPECT_NE(gl_string(GL_RENDERER).find("llvmpipe"), std::string::npos) << gl_string(GL_RENDERER);
  // At least the 3.3 asked for.
  int major = 0;
  int minor = 0;
  // sscanf returns how many numbers it read, and the text after them is ignored. A version string
  // starting "4.5" gives 4 and 5, compared below as 45 against 33.
  ASSERT_EQ(std::sscanf(gl_string(GL_VERSION).c_str(), "%d.%d", &major, &minor), 2);
  EXPECT_GE(major * 10 + minor, 33) << gl_string(GL_VERSION);
  // Every GL call of the presenter goes through epoxy on the same context.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(glGetString(GL_RENDERER))),
            gl_string(GL_RENDERER));

  // Vsync off and on again: a refused swap interval is no error.
  made->set_vsync(false);
  made->set_vsync(true);
}

TEST_F(PresenterTest, AWindowAfterAnotherGetsItsOwnContext) {
  // The presenter dies at the end of each round, so the second one is created after the first has
  // gone, and the renderer string must then come from the new context.
  for (int round = 0; round < 2; ++round) {
    auto made = Presenter::create(loop, attributes, PresenterKind::opengl);
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_NE(gl_string(GL_RENDERER).find("llvmpipe"), std::string::npos) << round;
  }
}

TEST_F(PresenterTest, LoadFunctionsFindsKnownNames) {
  auto made = Presenter::create(loop, attributes, PresenterKind::opengl);
  ASSERT_TRUE(made.has_value()) << made.error();
  for (const char* name : {"glClear", "glDrawArrays", "glGenVertexArrays", "glBufferData",
                           "glTexImage2D", "glGetString"}) {
    EXPECT_NE(GlPresenter::load_functions(name), nullptr) << name;
  }
}

// The shader's info log when it did not compile, else empty.
std::string compile_errors(GLuint shader, std::string_view text) {
  // A string_view need not end in a zero byte, so the length is passed along with the pointer.
  const char* source = text.data();
  const auto length = static_cast<GLint>(text.size());
  glShaderSource(shader, 1, &source, &length);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return {};
  std::vector<char> log(4096);
  glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
  return log.data();
}

// The special-screen programs, ported to GLSL 330, compile and link on llvmpipe, and the fields
// they read are uniforms found by their names.
TEST_F(PresenterTest, TheSpecialProgramsCompileInTheirGlForm) {
  auto made = Presenter::create(loop, attributes, PresenterKind::opengl);
  ASSERT_TRUE(made.has_value()) << made.error();
  // The block name goes to the porting function with the text; the uniforms are those checked
  // beyond the common list.
  struct Program {
    std::string_view text;
    const char* block;
    std::vector<const char*> uniforms;
  };
  const std::vector<const char*> common = {"crop.top_area", "crop.top_bounds", "crop.bot_area",
                                           "crop.bot_bounds", "crop.mode"};
  const Program programs[] = {
      {velmor::present::shaders::crucible_frag_text(),
       "CrucibleCrop",
       {"crop.cursor_x", "crop.cursor_opacity", "crop.hud_visible"}},
      {velmor::present::shaders::chapter_frag_text(), "ChapterCrop", {"crop.title_right"}},
      {velmor::present::shaders::hub_frag_text(),
       "HubCrop",
       {"crop.pad0", "crop.pad1", "crop.layout_kind"}},
  };
  for (const Program& p : programs) {
    SCOPED_TRACE(p.block);
    const GLuint vertex = glCreateShader(GL_VERTEX_SHADER);
    const GLuint fragment = glCreateShader(GL_FRAGMENT_SHADER);
    EXPECT_EQ(compile_errors(vertex, velmor::present::shaders::screen_330_vert()), "");
    // The port has to come before the compile, and the name of the block must match the text it is
    // given with.
    const std::string ported = velmor::present::gl_port_screen_shader(p.text, p.block);
    EXPECT_EQ(compile_errors(fragment, ported), "");
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    for (const auto* names : {&common, &p.uniforms}) {
      // GL answers -1 for a name that is not an active uniform, so this fails for a misspelt field
      // and also for one the linker dropped as unread.
      for (const char* name : *names) EXPECT_GE(glGetUniformLocation(program, name), 0) << name;
    }
    EXPECT_GE(glGetUniformLocation(program, "top_screen"), 0);
    EXPECT_GE(glGetUniformLocation(program, "bot_screen"), 0);
    glDeleteProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
  }
}

TEST(GlPresenterDeathTest, ANameThatIsNotUtf8StopsTheProgram) {
  // The threadsafe style runs the test binary afresh for the dying child instead of carrying on
  // from a bare fork, which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The byte 0xff occurs in no valid UTF-8 text, and the second argument is matched against what
  // the child wrote to stderr.
  EXPECT_DEATH((void)GlPresenter::load_functions("glClear\xff"), "not valid UTF-8");
}

}  // namespace
}  // namespace velmor::present
