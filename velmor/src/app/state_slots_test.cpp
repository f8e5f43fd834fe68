// Save-state slots over a real data folder with snapshot operations that answer given bytes:
// where the slots live, what a save leaves on disk, and what a load changes.
#include "velmor/src/app/state_slots.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "velmor/testing/app/log_lines_testing.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using storage::testing::ScratchFolder;
using testing::PORT_TITLE;
using testing::TestApp;

// Counts `clear` calls and ignores the rest. The count lives outside the object because the
// application owns the output through a unique_ptr, and the test still has to read the number; the
// referenced int must stay alive while the output is in use.
class ClearCountingAudio final : public seams::AudioOutput {
 public:
  explicit ClearCountingAudio(int& clears) : clears_(clears) {}
  void set_gain(float /*gain*/) override {}
  void push_frame(std::span<const std::int16_t> /*samples*/) override {}
  void clear() override { ++clears_; }
  void rebuffer() override {}

 private:
  int& clears_;
};

// Snapshots that save `next` (or fail with its text) and take or refuse what they load.
struct GivenSnapshots {
  std::string next = "snapshot";
  bool save_fails = false;
  // When set, a load fails with this text and records nothing.
  std::optional<std::string> refuse;
  // The bytes of each accepted load, in call order.
  std::vector<std::string> loaded;

  // Both lambdas hold `this`, so the object must outlive the operations it hands out, and a later
  // change to `next` or `refuse` takes effect in them. The System is ignored, which leaves only
  // the slot handling under test.
  Snapshots ops() {
    return {
        .save = [this](core::System& /*system*/)
            -> base::Result<std::vector<std::uint8_t>, std::string> {
          if (save_fails) return std::unexpected(next);
          return std::vector<std::uint8_t>(next.begin(), next.end());
        },
        .load = [this](core::System& /*system*/, base::Bytes bytes) -> base::Status<std::string> {
          if (refuse) return std::unexpected(*refuse);
          loaded.emplace_back(bytes.begin(), bytes.end());
          return {};
        },
    };
  }
};

// Folder iteration has no fixed order, so the names go into a set. Comparing the whole set also
// catches a temporary left beside the slot.
std::set<std::string> slot_folder_names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class StateSlots : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the application in `t` is gone before the scratch
  // folder it works in.
  ScratchFolder dir;
  fs::path data = dir / "data";
  TestApp t{data};
  App& app = *t.app;
  GivenSnapshots snapshots;
  int audio_clears = 0;

  // The title ID appears as sixteen upper-case hex digits, as `state_slot_path` formats it.
  fs::path title_folder() const { return data / "states" / "00040000000F7E00"; }
  // Puts the clock ahead and empties the next frame time, so a later match between the two proves
  // that the call under test set it.
  void move_clock() {
    *t.now += 5s;
    app.next_frame_at = {};
  }
};

TEST_F(StateSlots, PathsNeedASessionWithATitleAndADataFolder) {
  EXPECT_EQ(app.ui.state_slot, 1U);                  // a fresh record starts on the first slot
  EXPECT_EQ(state_slot_path(app, 3), std::nullopt);  // no session
  t.start_session(std::nullopt);
  EXPECT_EQ(state_slot_path(app, 3), std::nullopt);  // the test pattern
  t.start_session(PORT_TITLE);
  EXPECT_EQ(state_slot_path(app, 3), title_folder() / "3.state");
  // The slot number is written without padding, unlike the title ID, which is filled with zeros to
  // sixteen digits.
  EXPECT_EQ(state_slot_path(app, 12), title_folder() / "12.state");
  t.start_session(0x0004000000001200);
  EXPECT_EQ(state_slot_path(app, 0), data / "states" / "0004000000001200" / "0.state");
  app.data_dir.reset();
  EXPECT_EQ(state_slot_path(app, 3), std::nullopt);
  // Working out a path must not create folders, even after several calls.
  EXPECT_FALSE(fs::exists(data));
}

TEST_F(StateSlots, SavesMakeTheTitleFolderAndReplaceTheSlotWhole) {
  const testing::VelmorLines lines;
  t.start_session(PORT_TITLE);
  app.ui.state_slot = 3;
  // A success reports through the toast, so this older notice has to survive the save.
  app.ui.notice = "earlier";
  move_clock();

  save_state_slot(app, snapshots.ops());
  EXPECT_EQ(storage::testing::read_file(title_folder() / "3.state"), "snapshot");
  EXPECT_EQ(app.ui.toast, "Saved to slot 3");
  EXPECT_EQ(app.ui.toast_at, *t.now);
  EXPECT_EQ(app.next_frame_at, *t.now);
  EXPECT_EQ(app.ui.notice, "earlier");
  const std::vector<std::string> logged = testing::VelmorLines::take();
  ASSERT_EQ(logged.size(), 1U);
  // The test clock stands still during the save, so the start and end times are equal and the
  // duration is 0ns.
  EXPECT_EQ(logged[0], "saved the state to " + (title_folder() / "3.state").string() + " in 0ns");

  // The second snapshot is shorter than the first on purpose. Writing over the old bytes without
  // truncating would leave "secondot" in the slot.
  snapshots.next = "second";
  save_state_slot(app, snapshots.ops());
  EXPECT_EQ(storage::testing::read_file(title_folder() / "3.state"), "second");
  // The temporary `state.new` was renamed over the slot, so it must not remain in the folder.
  EXPECT_EQ(slot_folder_names(title_folder()), std::set<std::string>{"3.state"});
}

TEST_F(StateSlots, AFailedSaveKeepsTheOldSlotFile) {
  t.start_session(PORT_TITLE);
  app.ui.state_slot = 3;
  // The length is given because the text holds a zero byte: 3 + 1 + 5 = 9 bytes, where a plain
  // literal would stop after "old".
  storage::testing::write_file(title_folder() / "3.state", std::string("old\0bytes", 9));
  snapshots.next = "no memory for the snapshot";
  // The failure comes from the snapshot itself, before `write_slot` is reached, so neither the
  // slot nor a temporary is touched.
  snapshots.save_fails = true;
  move_clock();

  const testing::VelmorLines lines;
  save_state_slot(app, snapshots.ops());
  EXPECT_EQ(app.ui.notice, "The state could not be saved, no memory for the snapshot");
  EXPECT_EQ(testing::VelmorLines::take(),
            std::vector<std::string>{"could not save the state to " +
                                     (title_folder() / "3.state").string() +
                                     ", no memory for the snapshot"});
  EXPECT_EQ(storage::testing::read_file(title_folder() / "3.state"), std::string("old\0bytes", 9));
  EXPECT_EQ(slot_folder_names(title_folder()), std::set<std::string>{"3.state"});
  EXPECT_EQ(app.ui.toast, std::nullopt);
  // The next frame time moves on after a failure too, so the time spent is not made up with extra
  // frames.
  EXPECT_EQ(app.next_frame_at, *t.now);
}

TEST_F(StateSlots, AFolderInTheWayIsTheSystemsError) {
  t.start_session(PORT_TITLE);
  // A regular file takes the place of the `states` folder, so creating the title's folder fails
  // and no slot is written.
  storage::testing::write_file(data / "states", "a file");
  save_state_slot(app, snapshots.ops());
  ASSERT_TRUE(app.ui.notice);
  EXPECT_TRUE(app.ui.notice->starts_with("The state could not be saved, ")) << *app.ui.notice;
  // The wording of the error belongs to the system, so the test asks only that some text follows
  // the prefix.
  EXPECT_GT(app.ui.notice->size(), std::string("The state could not be saved, ").size());
}

TEST_F(StateSlots, LoadingRestoresAndResetsTheGameState) {
  const testing::VelmorLines lines;
  t.start_session(PORT_TITLE);
  app.audio = std::make_unique<ClearCountingAudio>(audio_clears);
  app.ui.state_slot = 3;
  storage::testing::write_file(title_folder() / "3.state", "saved bytes");
  app.session->aim = {};
  // Each value differs from what a load leaves behind. The load sets this counter to its maximum
  // and the mode to 0, while `mode_age` must keep its 7.
  app.session->aim.frames_since_mode = 5;
  app.session->aim.mode_age = 7;
  app.session->aim.game_mode = 2;
  app.sprint_state.sprint_on = true;
  // Clearing the sprint state turns `sprint_on` off but keeps `pad_moves`, so both start as true
  // to show the difference.
  app.sprint_state.pad_moves = true;
  app.ui.paused = true;
  app.ui.notice = "earlier";
  move_clock();

  load_state_slot(app, snapshots.ops());
  EXPECT_EQ(snapshots.loaded, std::vector<std::string>{"saved bytes"});
  EXPECT_EQ(app.session->aim.frames_since_mode, 0xFFFFFFFF);
  EXPECT_EQ(app.session->aim.game_mode, 0U);
  EXPECT_EQ(app.session->aim.mode_age, 7U);
  EXPECT_FALSE(app.sprint_state.sprint_on);
  EXPECT_TRUE(app.sprint_state.pad_moves);
  EXPECT_FALSE(app.ui.paused);
  // One clear drops the sound queued before the load, so it does not play on into the restored
  // state.
  EXPECT_EQ(audio_clears, 1);
  EXPECT_EQ(app.ui.toast, "Loaded slot 3");
  EXPECT_EQ(app.ui.toast_at, *t.now);
  EXPECT_EQ(app.ui.notice, "earlier");
  EXPECT_EQ(app.next_frame_at, *t.now);
  EXPECT_EQ(
      testing::VelmorLines::take(),
      std::vector<std::string>{"loaded the state from " + (title_folder() / "3.state").string()});
}

TEST_F(StateSlots, FailedLoadsSayWhyAndLeaveTheGameAsItWas) {
  struct Case {
    const char* what;
    // Tried both ways, because a successful load unpauses and a failed one must leave the flag as
    // it found it.
    bool paused;
    // A plain function pointer is enough because the preparing lambdas capture nothing.
    void (*prepare)(const fs::path& slot, GivenSnapshots& snapshots);
    std::string notice;
    std::string logged;  // after the slot's path; empty: nothing logged
  };
  // The cases follow the order of the checks in `load_state_slot`: no file, an unreadable or
  // oversized file, then bytes the System refuses. An empty slot is an ordinary situation, so it
  // gives a notice but no log line.
  const std::vector<Case> cases = {
      {"never saved", true, [](const fs::path&, GivenSnapshots&) {}, "Slot 4 has no state saved.",
       ""},
      {"never saved, running", false, [](const fs::path&, GivenSnapshots&) {},
       "Slot 4 has no state saved.", ""},
      {"a folder", true,
       [](const fs::path& slot, GivenSnapshots&) { fs::create_directories(slot); },
       "The state could not be read, Invalid argument",
       "could not read the state in {}, Invalid argument"},
      {"above 512 MiB (sparse)", true,
       [](const fs::path& slot, GivenSnapshots&) {
         storage::testing::write_file(slot, "VELMORST");
         // One byte over the limit, 536,870,913 bytes. Exactly 512 MiB would pass the size check.
         // Resizing makes a sparse file, and `read_slot` refuses it before allocating a buffer.
         fs::resize_file(slot, (std::uintmax_t{512} << 20) + 1);
       },
       "The state could not be read, File too large",
       "could not read the state in {}, File too large"},
      {"refused", true,
       [](const fs::path& slot, GivenSnapshots& s) {
         storage::testing::write_file(slot, "bytes");
         // The file reads well here, so the refusal comes from the load operation.
         s.refuse = "the snapshot is from another title";
       },
       "The state could not be loaded, the snapshot is from another title.",
       "could not load the state from {}, the snapshot is from another title"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder and application for each case, so a notice or file from one cannot satisfy the
    // next.
    ScratchFolder scratch;
    TestApp fresh(scratch / "data");
    GivenSnapshots fakes;
    int clears = 0;
    fresh.start_session(PORT_TITLE);
    App& a = *fresh.app;
    a.audio = std::make_unique<ClearCountingAudio>(clears);
    a.ui.state_slot = 4;
    a.ui.paused = c.paused;
    a.session->aim.game_mode = 2;
    a.next_frame_at = {};
    // The path is known because the session has a title and the application a data folder.
    // Preparation has to come after the session starts.
    c.prepare(*state_slot_path(a, 4), fakes);

    const testing::VelmorLines lines;
    load_state_slot(a, fakes.ops());
    EXPECT_EQ(a.ui.notice, c.notice);
    const std::vector<std::string> logged = testing::VelmorLines::take();
    if (c.logged.empty()) {
      EXPECT_TRUE(logged.empty());
    } else {
      // The expected text is chosen at run time, so fmt needs `fmt::runtime`; its `{}` takes this
      // case's slot path.
      EXPECT_EQ(logged, std::vector<std::string>{
                            fmt::format(fmt::runtime(c.logged), state_slot_path(a, 4)->string())});
    }
    EXPECT_EQ(a.ui.paused, c.paused);
    EXPECT_EQ(a.session->aim.game_mode, 2U);
    EXPECT_EQ(clears, 0);
    EXPECT_EQ(a.ui.toast, std::nullopt);
    EXPECT_EQ(a.next_frame_at, *fresh.now);
  }
}

TEST_F(StateSlots, WithoutSlotPathsNothingHappens) {
  // The first pass has no session and the second has one without a title ID. The order matters,
  // since the started session stays.
  for (const bool pattern_session : {false, true}) {
    if (pattern_session) t.start_session(std::nullopt);
    app.ui.paused = true;
    app.next_frame_at = {};
    save_state_slot(app, snapshots.ops());
    load_state_slot(app, snapshots.ops());
    EXPECT_FALSE(fs::exists(data));
    EXPECT_EQ(app.ui.notice, std::nullopt);
    EXPECT_EQ(app.ui.toast, std::nullopt);
    EXPECT_TRUE(app.ui.paused);
    // Both functions return before they read the clock, so even the frame time stays empty.
    EXPECT_EQ(app.next_frame_at, std::chrono::steady_clock::time_point{});
  }
}

TEST_F(StateSlots, TheApplicationSavesAndLoadsTheSystemsState) {
  t.start_session(PORT_TITLE);
  // Removes any notice left by the start, so the check after the save speaks for the save alone.
  app.ui.notice.reset();
  app.save_state_slot();
  EXPECT_EQ(app.ui.notice, std::nullopt);
  EXPECT_EQ(app.ui.toast, "Saved to slot 1");
  std::ifstream slot(title_folder() / "1.state", std::ios::binary);
  // Only the leading eight bytes are compared. A shorter file would leave zeros in the buffer and
  // fail the match.
  std::string magic(8, '\0');
  slot.read(magic.data(), 8);
  EXPECT_EQ(magic, "VELMORST");
  // Loads the file just written, so the real save and load operations are checked against each
  // other.
  app.load_state_slot();
  EXPECT_EQ(app.ui.notice, std::nullopt);
  EXPECT_EQ(app.ui.toast, "Loaded slot 1");
}

}  // namespace
}  // namespace velmor::app
