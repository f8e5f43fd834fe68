// The input guest program on the interpreter, in a System, with the frames fed by the test:
// the HID block and its pad event, the ir:rst ring and the ir:USER receive ring.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/input/console_input.hpp"
#include "velmor-core/src/services/hid/hid.hpp"
#include "velmor-core/src/services/ir/ir_user.hpp"
#include "velmor-core/src/services/ir_rst/ir_rst.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/services/guest_program_test_support.hpp"

namespace velmor::core::services {
namespace {

namespace guest = velmor::testing::guest;

using input::BUTTON_A;
using input::BUTTON_B;

struct PadFrame {
  std::uint32_t buttons = 0;
  float circle_x = 0;
};

// The pad over the frames after the title maps the HID block; the frames after these hold
// nothing.
constexpr std::array<PadFrame, 4> PAD_SCRIPT = {{
    {BUTTON_A, 0},
    {BUTTON_A | BUTTON_B, 0},
    {BUTTON_B, 0.8F},
    {0, 0},
}};

TEST(InputProgram, GuestReadsPadFramesAndTheExtraStick) {
  auto system = System::create(SystemConfig{});
  std::uint32_t pad_frames = 0;
  guest_program::FrameFeed feed;
  feed.frame = [&](System& s, std::uint32_t) {
    input::ConsoleInput pads;
    pads.buttons = input::BUTTON_ZR;
    pads.cstick_x = 0.7F;
    // The script starts with the first frame the block receives.
    if (s.service_states.hid.shared_memory_physical != 0) {
      if (pad_frames < PAD_SCRIPT.size()) {
        pads.buttons |= PAD_SCRIPT[pad_frames].buttons;
        pads.circle_x = PAD_SCRIPT[pad_frames].circle_x;
      }
      ++pad_frames;
    }
    s.service_states.console_input = pads;
    Hid::update_shared_memory(s, pads);
    IrRst::update_shared_memory(s);
    IrUser::tick(s);
  };

  const auto run = guest_program::run(*system, guest::input_program_image(), &feed);
  EXPECT_TRUE(run.exited) << "after " << run.steps << " steps and " << run.frames << " frames";
  // Pad entries: state, newly pressed, newly released, circle x and y (x 0.8 gives 120 and
  // the right direction, bit 28).
  EXPECT_EQ(run.output,
            "pad 1 0x00000001 0x00000001 0x00000000 0x00000000\n"
            "pad 2 0x00000003 0x00000002 0x00000000 0x00000000\n"
            "pad 3 0x10000002 0x10000000 0x00000001 0x00000078\n"
            "pad 4 0x00000000 0x00000000 0x10000002 0x00000000\n"
            "input checks: 66 of 66 passed\n");
  EXPECT_TRUE(system->service_states.ir_user.connected);
  EXPECT_TRUE(system->service_states.ir_user.reporting);
}

}  // namespace
}  // namespace velmor::core::services
