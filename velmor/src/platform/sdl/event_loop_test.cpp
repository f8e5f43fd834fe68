// The SDL event loop in the shared Xvfb: pushed SDL events and real X input from xdotool
// arrive as window and device events, in order, and the pads' events stay in the queue.
#include "velmor/src/platform/sdl/event_loop.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "testing/display/own_display.hpp"
#include "velmor/src/platform/sdl/scancodes.hpp"
#include "velmor/src/platform/sdl/sdl_event.hpp"
#include "velmor/src/platform/sdl/translate_event.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"

// Drives SdlWindowSystem::run with a Recorder as its handler and compares what was recorded with
// what went in. Some tests push hand-made SDL events from the resumed callback, so these already
// wait in the queue when the loop takes its first one; another counts redraws, and the xdotool
// pair sends real X input step by step from about_to_wait. The recorder ends a run through
// exit_requested, on a close, a test's own condition or a time bound. Pushed input is picked out
// of the recorded events by its window id or a marker motion.
extern char** environ;

namespace velmor::platform::sdl {
namespace {

// Pushed events name this window, so that the window's own events (shown, exposed, the
// pointer of another test's input) are told apart.
constexpr Uint32 PUSHED = 0xBEEF;

// Looks the program up in the PATH and blocks until it ends, which holds up the event loop when
// called from about_to_wait. Gives the exit code, or -1 when the program could not start or was
// ended by a signal. The child gets this process's environment, and with it the same DISPLAY.
int run_command(std::vector<std::string> args) {
  // The pointers refer into args, taken by value so that the strings are writable and live until
  // the call returns; the list must end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Records what the loop hands over until `finished` says so; a generous bound keeps a broken
// loop from hanging the test run.
struct Recorder final : WindowHandler {
  WindowAttributes attributes = [] {
    WindowAttributes a;
    a.title = "event loop test";
    a.inner_size = {320, 240};
    return a;
  }();
  std::function<void(Recorder&)> on_resumed;
  std::function<void(Recorder&)> on_wait;
  std::function<bool(const Recorder&)> finished;
  std::unique_ptr<Window> window;
  std::vector<LoopEvent> events;
  int waits = 0;
  bool closed = false;
  // Counted from the recorder's construction. Reaching it ends run() normally, so a stuck test
  // shows in the checks that follow and not in run()'s result.
  std::chrono::steady_clock::time_point give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);

  void resumed(EventLoop& loop) override {
    auto made = loop.create_window(attributes);
    // ASSERT leaves only resumed(), not the test: without a window on_resumed is skipped, and the
    // loop still turns until an end condition holds.
    ASSERT_TRUE(made.has_value()) << made.error();
    window = std::move(*made);
    if (on_resumed) on_resumed(*this);
  }
  void window_event(EventLoop& /*loop*/, const WindowEvent& event) override {
    events.emplace_back(event);
    // exit_requested() is true from here on, so run() hands over nothing after the close, not even
    // events still queued.
    if (std::holds_alternative<CloseRequested>(event.kind)) closed = true;
  }
  void device_event(EventLoop& /*loop*/, const DeviceEvent& event) override {
    events.emplace_back(event);
  }
  void about_to_wait(EventLoop& /*loop*/) override {
    ++waits;
    if (on_wait) on_wait(*this);
    // Keeps the loop turning while the test waits for X input.
    if (window) window->request_redraw();
  }
  bool exit_requested() const override {
    return closed || (finished && finished(*this)) || std::chrono::steady_clock::now() > give_up;
  }

  // The window events of pushed SDL events, and raw motion of the pushed sizes.
  [[nodiscard]] std::vector<LoopEvent> pushed() const {
    std::vector<LoopEvent> out;
    for (const auto& e : events) {
      // A device event carries no SDL event, so pushed motions are recognised by their dx of 1234.
      if (const auto* d = std::get_if<DeviceEvent>(&e)) {
        if (std::get<MouseMotion>(d->kind).dx == 1234) out.push_back(e);
        continue;
      }
      // SDL's key, mouse and window events hold windowID at the same offset, so it can be read
      // through the window member for each of them. SDL_QUIT has no window and is let through by
      // its type.
      const SDL_Event sdl = to_sdl_event(std::get<WindowEvent>(e).native);
      if (sdl.type == SDL_QUIT || sdl.window.windowID == PUSHED) out.push_back(e);
    }
    return out;
  }
};

class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testing::start_test_video()) << SDL_GetError(); }
};

// SDL copies the event into its queue, so a caller may change the same variable and push it again.
// A result of 0 means an event filter dropped it, and fails the check as -1 does.
void push(SDL_Event event) {
  ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

// The press state follows from the type, while mod is given by hand: the translator takes the
// modifiers from the event, not from SDL's current keyboard state.
SDL_Event key(Uint32 type, SDL_Scancode scancode, Uint16 mod = 0, Uint8 repeat = 0) {
  SDL_Event e{};
  e.type = type;
  e.key.windowID = PUSHED;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat;
  e.key.keysym.scancode = scancode;
  e.key.keysym.mod = mod;
  return e;
}

// xrel has to be 1234 for Recorder::pushed() to keep the raw motion; x and y matter only while the
// pointer is not locked.
SDL_Event motion(Sint32 x, Sint32 y, Sint32 xrel, Sint32 yrel) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = PUSHED;
  e.motion.x = x;
  e.motion.y = y;
  e.motion.xrel = xrel;
  e.motion.yrel = yrel;
  return e;
}

SDL_Event quit() {
  SDL_Event e{};
  e.type = SDL_QUIT;
  return e;
}

// An expected event without SDL bytes, which is enough because expect_kinds does not compare them.
WindowEvent w(decltype(WindowEvent::kind) kind) {
  return WindowEvent{std::move(kind), {}};
}

// Events compared by their kind alone.
void expect_kinds(const std::vector<LoopEvent>& got, const std::vector<LoopEvent>& expected) {
  // Leaves on a difference, so that the loop below can index both lists with i.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Both variants must hold the same alternative before the std::get calls below, which would
    // throw otherwise.
    ASSERT_EQ(got[i].index(), expected[i].index()) << i;
    if (const auto* d = std::get_if<DeviceEvent>(&got[i])) {
      EXPECT_EQ(d->kind, std::get<DeviceEvent>(expected[i]).kind) << i;
    } else {
      EXPECT_EQ(std::get<WindowEvent>(got[i]).kind, std::get<WindowEvent>(expected[i]).kind) << i;
    }
  }
}

// Modifiers are 0 in each pushed key and in a new TranslateState, so no ModifiersChanged is
// expected between the keys.
TEST_F(EventLoopTest, EveryScancodeRowArrivesAsItsKeyWithRepeats) {
  const auto rows = scancode_rows();
  Recorder r;
  r.on_resumed = [&](Recorder&) {
    for (const auto& [scancode, code] : rows) {
      push(key(SDL_KEYDOWN, static_cast<SDL_Scancode>(scancode)));
    }
    push(key(SDL_KEYDOWN, SDL_SCANCODE_A, 0, 1));
    push(key(SDL_KEYUP, SDL_SCANCODE_A));
    // No key of ours: the scancode alone.
    push(key(SDL_KEYDOWN, SDL_SCANCODE_KP_000));
    push(quit());
  };
  SdlWindowSystem windows;
  ASSERT_TRUE(windows.run(r).has_value());

  std::vector<LoopEvent> expected;
  for (const auto& [scancode, code] : rows) {
    expected.emplace_back(w(KeyboardInput{code, scancode, true, false}));
  }
  expected.emplace_back(w(KeyboardInput{settings::KeyCode::KeyA, SDL_SCANCODE_A, true, true}));
  expected.emplace_back(w(KeyboardInput{settings::KeyCode::KeyA, SDL_SCANCODE_A, false, false}));
  expected.emplace_back(w(KeyboardInput{std::nullopt, SDL_SCANCODE_KP_000, true, false}));
  expected.emplace_back(w(CloseRequested{}));
  expect_kinds(r.pushed(), expected);
}

// The two pad events sit in the middle of the queue, so the loop has to step over them to reach
// the motion behind them.
TEST_F(EventLoopTest, ModifiersPointerAndWindowEventsInOrderAndPadEventsStayQueued) {
  Recorder r;
  r.on_resumed = [](Recorder&) {
    const Uint16 all = KMOD_LSHIFT | KMOD_RCTRL | KMOD_LALT | KMOD_RGUI;
    push(key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT));
    // Over the four key events the modifier bits go from 0 to shift, to all four, and back to 0.
    // F's release has the same bits as its press and so gives no ModifiersChanged.
    push(key(SDL_KEYDOWN, SDL_SCANCODE_F, all));
    push(key(SDL_KEYUP, SDL_SCANCODE_F, all));
    push(key(SDL_KEYUP, SDL_SCANCODE_LSHIFT, 0));
    SDL_Event pad{};
    pad.type = SDL_JOYBUTTONDOWN;
    pad.jbutton.button = 3;
    push(pad);
    SDL_Event controller{};
    controller.type = SDL_CONTROLLERBUTTONDOWN;
    push(controller);
    push(motion(10, 20, 1234, -5));
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = PUSHED;
    wheel.wheel.preciseX = 0.5F;
    wheel.wheel.preciseY = 1.5F;
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    push(wheel);
    SDL_Event button{};
    button.type = SDL_MOUSEBUTTONDOWN;
    button.button.windowID = PUSHED;
    button.button.button = SDL_BUTTON_RIGHT;
    button.button.state = SDL_PRESSED;
    push(button);
    button.type = SDL_MOUSEBUTTONUP;
    // A button without a name of its own: it arrives as MouseButton::other with the 7 kept.
    button.button.button = 7;
    button.button.state = SDL_RELEASED;
    push(button);
    // data1 and data2 are set on each change but read only for SIZE_CHANGED. The close comes last
    // and ends the run, so no quit() is pushed.
    for (const Uint8 change : {SDL_WINDOWEVENT_FOCUS_LOST, SDL_WINDOWEVENT_LEAVE,
                               SDL_WINDOWEVENT_SIZE_CHANGED, SDL_WINDOWEVENT_CLOSE}) {
      SDL_Event e{};
      e.type = SDL_WINDOWEVENT;
      e.window.windowID = PUSHED;
      e.window.event = change;
      e.window.data1 = 640;
      e.window.data2 = 360;
      push(e);
    }
  };
  SdlWindowSystem windows;
  ASSERT_TRUE(windows.run(r).has_value());

  const std::uint32_t all = MODIFIER_SHIFT | MODIFIER_CONTROL | MODIFIER_ALT | MODIFIER_SUPER;
  using settings::KeyCode;
  expect_kinds(r.pushed(),
               {
                   w(ModifiersChanged{MODIFIER_SHIFT}),
                   w(KeyboardInput{KeyCode::ShiftLeft, SDL_SCANCODE_LSHIFT, true, false}),
                   w(ModifiersChanged{all}),
                   w(KeyboardInput{KeyCode::KeyF, SDL_SCANCODE_F, true, false}),
                   w(KeyboardInput{KeyCode::KeyF, SDL_SCANCODE_F, false, false}),
                   w(ModifiersChanged{0}),
                   w(KeyboardInput{KeyCode::ShiftLeft, SDL_SCANCODE_LSHIFT, false, false}),
                   DeviceEvent{MouseMotion{1234, -5}},
                   w(CursorMoved{10, 20}),
                   w(MouseWheel{-0.5, -1.5}),
                   w(MouseInput{MouseButton::right, SDL_BUTTON_RIGHT, true}),
                   w(MouseInput{MouseButton::other, 7, false}),
                   w(Focused{false}),
                   w(CursorLeft{}),
                   w(Resized{640, 360}),
                   w(CloseRequested{}),
               });
  // The window event keeps its SDL event for the menus.
  const auto pushed = r.pushed();
  // Index 3 is F's press, after two ModifiersChanged and the shift key.
  EXPECT_EQ(to_sdl_event(std::get<WindowEvent>(pushed[3]).native).key.keysym.scancode,
            SDL_SCANCODE_F);
  // The gamepad input drains the pads' events.
  SDL_Event left[2];
  // This range is the gap between the two that take_event reads.
  EXPECT_EQ(SDL_PeepEvents(left, 2, SDL_GETEVENT, SDL_JOYAXISMOTION, SDL_FINGERDOWN - 1), 2);
  EXPECT_EQ(left[0].type, SDL_JOYBUTTONDOWN);
  EXPECT_EQ(left[1].type, SDL_CONTROLLERBUTTONDOWN);
}

TEST_F(EventLoopTest, RelativeModeGivesRawMotionOnly) {
  Recorder r;
  r.on_resumed = [](Recorder& self) {
    // Locked before the motion is pushed. run() reads SDL's relative mode for each event it takes,
    // so the motion is translated with the lock on and gives no CursorMoved{10, 20}.
    ASSERT_TRUE(self.window->set_cursor_grab(CursorGrab::locked).has_value());
    push(motion(10, 20, 1234, 7));
    push(quit());
  };
  SdlWindowSystem windows;
  ASSERT_TRUE(windows.run(r).has_value());
  expect_kinds(r.pushed(), {DeviceEvent{MouseMotion{1234, 7}}, w(CloseRequested{})});
}

// Each turn delivers the pending redraw, then calls about_to_wait, which asks for the next. Three
// turns give three redraws and raise waits to 3; the run then ends before the third wait's request
// is delivered.
TEST_F(EventLoopTest, RedrawsComeWhenAskedAndTheLoopEndsWhenTheHandlerSays) {
  Recorder r;
  r.on_resumed = [](Recorder& self) { self.window->request_redraw(); };
  r.finished = [](const Recorder& self) { return self.waits >= 3; };
  SdlWindowSystem windows;
  ASSERT_TRUE(windows.run(r).has_value());
  // The resume's request, then one after each wait's request.
  EXPECT_EQ(r.waits, 3);
  int redraws = 0;
  for (const auto& e : r.events) {
    if (const auto* we = std::get_if<WindowEvent>(&e)) {
      redraws += std::holds_alternative<RedrawRequested>(we->kind) ? 1 : 0;
    }
  }
  EXPECT_EQ(redraws, 3);
}

// B's release is the last key event of the xdotool sequence, so seeing it means the whole sequence
// has arrived. A key without a key code is empty and does not equal KeyB.
bool is_b_release(const LoopEvent& e) {
  const auto* we = std::get_if<WindowEvent>(&e);
  const auto* k = we != nullptr ? std::get_if<KeyboardInput>(&we->kind) : nullptr;
  return k != nullptr && k->key == settings::KeyCode::KeyB && !k->pressed;
}

// Real X input, one step after the other: the pointer moved onto the window and keys sent to it,
// then, with the pointer locked, relative motion. On an X server of its own: the pointer and the
// focus are shared with every window of a display, and other tests' windows come and go on the
// shared one.
TEST_F(EventLoopTest, XdotoolInputArrivesAsWindowEventsAndLockedMotionAsRawMotion) {
  const velmor::testing::OwnDisplay display("1920x1080x24", false);
  ASSERT_FALSE(display.display().empty());
  // The DISABLED_ prefix keeps gtest from running the inner test by default; the name here must
  // match the one below.
  EXPECT_TRUE(display.run_test("EventLoopTest.DISABLED_XdotoolInputOnTheOwnDisplay"));
}

// Run by the test above, on its display.
TEST_F(EventLoopTest, DISABLED_XdotoolInputOnTheOwnDisplay) {
  Recorder r;
  // At the position set below, 1560 + 300 = 1860 and 840 + 200 = 1040 keep the window inside the
  // 1920x1080 screen.
  r.attributes.inner_size = {300, 200};
  std::string id;
  r.on_resumed = [&id](Recorder& self) {
    // Away from where other tests' windows open.
    self.window->set_outer_position({1560, 840});
    const auto handle = self.window->native_handle();
    ASSERT_TRUE(handle.has_value()) << handle.error();
    id = std::to_string(handle->window);
  };
  // 0 is nothing sent, 1 is pointer and keys sent, 2 is pointer locked and relative motion sent.
  int step = 0;
  // Both results stay -1 if their step is not reached, which fails the checks after the run.
  int keys_result = -1;
  int motion_result = -1;
  std::size_t locked_from = 0;
  // A command blocks the loop, and its input is recorded only once the loop goes on. So step 1
  // waits for B's release before it locks the pointer; locking at once could lose the cursor
  // position checked below.
  r.on_wait = [&](Recorder& self) {
    if (step == 0) {
      keys_result = run_command({"xdotool", "mousemove", "--sync", "--window", id, "40", "50",
                                 "key", "--window", id, "a", "shift+b"});
      step = 1;
    } else if (step == 1 && std::any_of(self.events.begin(), self.events.end(), is_b_release)) {
      // If locking fails, ASSERT leaves only this callback with step still 1, so the next turn
      // tries again.
      ASSERT_TRUE(self.window->set_cursor_grab(CursorGrab::locked).has_value());
      // Taken before the command, so that all of its motion counts as locked.
      locked_from = self.events.size();
      motion_result = run_command({"xdotool", "mousemove_relative", "--", "12", "7"});
      step = 2;
    }
  };
  const auto raw_motion = [&](const Recorder& self) {
    MouseMotion sum;
    // Until step 2 the sum stays 0: locked_from is still 0 then, and the pointer's earlier move
    // onto the window would be counted too.
    for (std::size_t i = locked_from; step == 2 && i < self.events.size(); ++i) {
      if (const auto* d = std::get_if<DeviceEvent>(&self.events[i])) {
        sum.dx += std::get<MouseMotion>(d->kind).dx;
        sum.dy += std::get<MouseMotion>(d->kind).dy;
      }
    }
    return sum;
  };
  r.finished = [&](const Recorder& self) {
    const MouseMotion sum = raw_motion(self);
    // The move may arrive in pieces, say 5, 3 and 7, 4, which add up to 12, 7. Reaching both
    // values ends the run; the exact sum is checked afterwards.
    return step == 2 && sum.dx >= 12 && sum.dy >= 7;
  };
  SdlWindowSystem windows;
  ASSERT_TRUE(windows.run(r).has_value());
  ASSERT_EQ(keys_result, 0) << "xdotool failed";
  ASSERT_EQ(motion_result, 0) << "xdotool failed";

  std::vector<WindowEvent> keys;
  bool cursor_at_spot = false;
  for (std::size_t i = 0; i < locked_from; ++i) {
    const auto* we = std::get_if<WindowEvent>(&r.events[i]);
    if (we == nullptr) continue;
    if (std::holds_alternative<KeyboardInput>(we->kind) ||
        std::holds_alternative<ModifiersChanged>(we->kind)) {
      keys.push_back(*we);
    }
    if (const auto* c = std::get_if<CursorMoved>(&we->kind)) {
      // Other positions on the way are allowed; one exact hit is enough.
      cursor_at_spot = cursor_at_spot || (c->x == 40 && c->y == 50);
    }
  }
  EXPECT_TRUE(cursor_at_spot);
  using settings::KeyCode;
  const std::vector<decltype(WindowEvent::kind)> expected = {
      KeyboardInput{KeyCode::KeyA, SDL_SCANCODE_A, true, false},
      KeyboardInput{KeyCode::KeyA, SDL_SCANCODE_A, false, false},
      ModifiersChanged{MODIFIER_SHIFT},
      KeyboardInput{KeyCode::ShiftLeft, SDL_SCANCODE_LSHIFT, true, false},
      KeyboardInput{KeyCode::KeyB, SDL_SCANCODE_B, true, false},
      // xdotool lets go of the modifier first.
      ModifiersChanged{0},
      KeyboardInput{KeyCode::ShiftLeft, SDL_SCANCODE_LSHIFT, false, false},
      KeyboardInput{KeyCode::KeyB, SDL_SCANCODE_B, false, false},
  };
  ASSERT_EQ(keys.size(), expected.size());
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i].kind, expected[i]) << i;

  // Locked: the motion comes raw, and no cursor positions.
  const MouseMotion sum = raw_motion(r);
  EXPECT_EQ(sum, (MouseMotion{12, 7}));
  // One cursor position after the lock fails the test; raw motion is a DeviceEvent and is passed
  // over.
  for (std::size_t i = locked_from; i < r.events.size(); ++i) {
    const auto* we = std::get_if<WindowEvent>(&r.events[i]);
    EXPECT_FALSE(we != nullptr && std::holds_alternative<CursorMoved>(we->kind)) << i;
  }
}

}  // namespace
}  // namespace velmor::platform::sdl
