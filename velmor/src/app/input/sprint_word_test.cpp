// The sprint word frame by frame, as the application writes it into a real guest memory's
// mailbox: toggle and hold modes with their dodges, the game taking a dodge, the classic mode,
// and which device's mode applies.
#include "velmor/src/app/input/sprint_word.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmor-core/src/input/console_input.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor/src/app/app.hpp"

namespace velmor::app::input {
namespace {

using memory::HOST_MAILBOX_VADDR;
using settings::SprintMode;

constexpr std::uint32_t SPRINT_WORD_ADDRESS = HOST_MAILBOX_VADDR + 16;

// One frame of the keyboard: the sprint key and whether the circle pad moves.
struct Frame {
  bool sprint;
  bool moving;
};

class AppSprintWord : public ::testing::Test {
 protected:
  std::vector<std::uint32_t> run(const std::vector<Frame>& frames, bool on_foot = true) {
    std::vector<std::uint32_t> words;
    for (const Frame& f : frames) {
      app.held_input.sprint_held = f.sprint;
      core::input::ConsoleInput record;
      record.circle_y = f.moving ? 1.0F : 0.0F;
      app.write_sprint_word(
          mem,
          FrameTerms{.port_title = true, .on_foot = on_foot, .keyboard_stick = record.circle_y},
          record);
      words.push_back(mem.read_u32(SPRINT_WORD_ADDRESS));
    }
    return words;
  }

  App app{AppStart{}, platform::host_platform()};
  memory::GuestMemory mem{0, 0x4000000};
};

std::vector<Frame> repeat(Frame f, std::size_t n) {
  return std::vector<Frame>(n, f);
}

std::vector<std::uint32_t> words_of(std::vector<std::pair<std::uint32_t, std::size_t>> runs) {
  std::vector<std::uint32_t> out;
  for (const auto& [word, n] : runs) out.insert(out.end(), n, word);
  return out;
}

TEST_F(AppSprintWord, ToggleDodgesSixFramesAndEndsAfterEightStillFramesOnceMoved) {
  app.settings.sprint_mode = SprintMode::ToggleButton;
  // Pressed while standing: sprint on with a dodge, kept while standing.
  EXPECT_EQ(run({{true, false}}), words_of({{7, 1}}));
  EXPECT_EQ(run(repeat({true, false}, 7)), words_of({{7, 5}, {5, 2}}));
  // Starting to move dodges again; standing still eight frames then ends it.
  EXPECT_EQ(run(repeat({false, true}, 7)), words_of({{7, 6}, {5, 1}}));
  EXPECT_EQ(run(repeat({false, false}, 9)), words_of({{5, 7}, {1, 2}}));
  // A second press while on turns it off at once.
  EXPECT_EQ(run({{true, true}, {false, true}, {true, true}, {false, true}}),
            (std::vector<std::uint32_t>{7, 7, 1, 1}));
}

TEST_F(AppSprintWord, HoldSprintsWhileHeldAndDodgesOnStartingToMove) {
  app.settings.sprint_mode = SprintMode::HoldButton;
  EXPECT_EQ(run(repeat({true, false}, 8)), words_of({{7, 6}, {5, 2}}));
  EXPECT_EQ(run(repeat({true, true}, 7)), words_of({{7, 6}, {5, 1}}));
  EXPECT_EQ(run({{false, true}, {false, false}}), words_of({{1, 2}}));
}

TEST_F(AppSprintWord, TheGameTakingTheDodgeEndsItsAnnouncement) {
  app.settings.sprint_mode = SprintMode::HoldButton;
  EXPECT_EQ(run({{true, false}, {true, false}}), words_of({{7, 2}}));
  mem.write_u32(SPRINT_WORD_ADDRESS, 7 | SprintWord::DODGE_TAKEN);
  EXPECT_EQ(run({{true, false}, {true, false}}), words_of({{5, 2}}));
}

TEST_F(AppSprintWord, ClassicOrNotOnFootWritesZero) {
  EXPECT_EQ(run({{true, true}, {false, false}}), words_of({{0, 2}}));
  app.settings.sprint_mode = SprintMode::ToggleButton;
  EXPECT_EQ(run({{true, false}, {true, false}}, false), words_of({{0, 2}}));
  // The sprint input was kept: holding on while landing on foot is no new press.
  EXPECT_EQ(run({{true, false}}), words_of({{1, 1}}));
}

TEST(SprintMover, ThePadsModeAppliesWhileThePadsMove) {
  SprintState state;
  SprintInputs in{.sprint_mode = SprintMode::Classic,
                  .pad_sprint_mode = SprintMode::HoldButton,
                  .pad_deadzone = 0.1F,
                  .on_foot = true};
  struct Step {
    std::string what;
    float keyboard_stick, pad_stick;
    bool keyboard_sprint;
    std::uint32_t word;
  };
  const std::vector<Step> steps = {
      {"nobody moved yet: the keyboard's classic mode", 0, 0, false, 0},
      {"below 0.15 the pads do not count", 0, 0.14F, false, 0},
      {"the pads move: their mode", 0, 0.15F, false, SprintWord::CONTROL},
      {"kept while nothing moves", 0, 0, false, SprintWord::CONTROL},
      {"the keyboard moves", 0.2F, 0.5F, false, 0},
      {"kept while nothing moves", 0, 0, false, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    in.keyboard_stick = s.keyboard_stick;
    in.pad_stick = s.pad_stick;
    in.keyboard_sprint = s.keyboard_sprint;
    EXPECT_EQ(step_sprint(state, in), s.word);
  }
  // A pad sprint makes the pads the mover at once.
  in.pad_sprint = true;
  EXPECT_EQ(step_sprint(state, in), SprintWord::CONTROL | SprintWord::HELD | SprintWord::DODGE);
  EXPECT_TRUE(state.pad_moves);
}

}  // namespace
}  // namespace velmor::app::input
