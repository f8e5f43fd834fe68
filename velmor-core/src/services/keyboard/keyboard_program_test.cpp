// The keyboard guest program on the interpreter, in a System: the title starts the keyboard
// and waits; the test answers between frames, as the front end does, and the title reads the
// answer through the real supervisor calls.
#include <gtest/gtest.h>

#include <optional>

#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/services/keyboard/keyboard.hpp"
#include "velmor-core/src/services/keyboard/keyboard_format.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/services/guest_program_test_support.hpp"

namespace velmor::core::services {
namespace {

namespace guest = velmor::testing::guest;

TEST(KeyboardProgram, TheTitleReadsTheAnswerGivenBetweenFrames) {
  auto system = System::create(SystemConfig{});
  std::optional<Request> asked;
  int answered = 1;
  guest_program::FrameFeed feed;
  feed.frame = [&](System& s, std::uint32_t) {
    // The answer comes once the title waits for it.
    if (!s.service_states.keyboard.pending() || s.kernel->current_thread() != nullptr) return;
    asked = s.service_states.keyboard.request;
    answered = Keyboard::answer(s, "h\xC3\xA9llo", 1);
  };

  const auto run = guest_program::run(*system, guest::keyboard_program_image(), &feed);
  EXPECT_TRUE(run.exited) << "after " << run.steps << " steps and " << run.frames << " frames";
  EXPECT_EQ(run.output, "keyboard checks: 47 of 47 passed\n");
  EXPECT_EQ(answered, 0);
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(*asked, (Request{"Your name?", "hi", 2047, {"Cancel", "OK"}, ValidInput::NotEmpty}))
      << debug_string(*asked);
  EXPECT_FALSE(system->service_states.keyboard.pending());
}

}  // namespace
}  // namespace velmor::core::services
