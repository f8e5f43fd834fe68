// File pickers through the application with a stand-in zenity first on PATH: the picker each
// purpose shows, the answer on the channel, cancels and failures, and one picker at a time.
#include "velmor/src/app/file_pickers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/present/presenter.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"
#include "velmor/testing/platform/zenity_testing.hpp"

// A namespace of its own: its helpers share a unit with other tests.
namespace velmor::app::file_pickers_test {
namespace {

using namespace std::chrono_literals;
using platform::testing::StandInZenity;
using testing::TestApp;
using Paths = std::vector<std::filesystem::path>;
using Purpose = FileDialogPurpose;

// The answer of the pending picker; none when its worker ended without one.
std::optional<FileDialogAnswer> await_answer(App& app) {
  // The answer comes from a real worker thread, so it is polled every 2 ms, with a 30 second limit
  // that keeps a stuck worker from hanging the test. The caller must have a picker pending.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto got = app.file_dialog->answer.try_receive();
    if (got) return std::move(*got);
    // The worker has ended and nothing is left in the channel, so waiting longer could bring no
    // answer.
    if (got.error() == base::TryReceiveError::Closed) return std::nullopt;
    std::this_thread::sleep_for(2ms);
  }
  ADD_FAILURE() << "the picker gave no answer";
  return std::nullopt;
}

// Flattens two levels of absence. A cancelled picker gives none quietly, while a missing answer or
// one in the list form also records a failure, so that a test expecting none cannot pass for the
// wrong reason.
std::optional<std::filesystem::path> one_path(const std::optional<FileDialogAnswer>& answer) {
  const auto* path = answer ? std::get_if<FileDialogAnswer::Path>(&answer->value) : nullptr;
  if (path == nullptr) {
    ADD_FAILURE() << "no one-path answer";
    return std::nullopt;
  }
  return path->path;
}

class FilePickers : public ::testing::Test {
 protected:
  StandInZenity zenity;
  TestApp t{std::nullopt};
  App& app = *t.app;

  // Opens the purpose's picker and takes its answer, leaving no picker pending.
  std::optional<FileDialogAnswer> pick(Purpose purpose) {
    app.open_file_picker(purpose);
    if (!app.file_dialog) {
      ADD_FAILURE() << "no picker pending";
      return std::nullopt;
    }
    EXPECT_EQ(app.file_dialog->purpose, purpose);
    EXPECT_TRUE(app.ui.dialog_open);
    auto answer = await_answer(app);
    // Cleared by hand rather than through poll_file_dialog, which would also carry out the
    // purpose, for example by starting a scan of the picked folder. Without this the next pick
    // would be refused.
    app.file_dialog.reset();
    app.ui.dialog_open = false;
    return answer;
  }
};

TEST_F(FilePickers, EachPurposeShowsItsOwnPicker) {
  const std::string dumps =
      "--file-filter=Nintendo 3DS ROMs (.3ds, .cci, .cia) | *.3ds *.cci *.cia *.cxi";
  const std::string pictures = "--file-filter=Pictures | *.png *.jpg *.jpeg *.webp *.bmp";
  const std::string dump_title = "--title=Select Decrypted USA ROM (.3ds / .cci / .cia)";
  const std::string selection = "--file-selection";
  struct Case {
    Purpose purpose;
    std::vector<std::string> arguments;
  };
  // Arguments are compared whole and in order. Only the save files picker asks for several, with a
  // newline between the paths; folder pickers carry no filter, and both dump purposes expect the
  // same picker.
  const std::vector<Case> cases = {
      {Purpose::ImportSaveFiles,
       {selection, "--title=Select Decrypted 3DS Save Files (.SAV)", "--multiple", "--separator=\n",
        "--file-filter=3DS Save Files (.SAV) | *.sav *.SAV"}},
      {Purpose::ImportSaveFolder,
       {selection, "--title=Select 3DS / Checkpoint / Viviz / Switch Save Folder", "--directory"}},
      {Purpose::ExportSaves,
       {selection, "--title=Choose Folder for 3DS Save Backup Export", "--directory"}},
      {Purpose::ImportModArchive,
       {selection, "--title=Import Mod or Texture Pack Archive",
        "--file-filter=Mod Archives & Patches | *.zip *.7z *.tar *.gz *.tgz *.xz *.rar *.ips "
        "*.bps"}},
      {Purpose::ImportModFolder,
       {selection, "--title=Select Extracted Mod or Texture Pack Folder", "--directory"}},
      {Purpose::SetupDump, {selection, dump_title, dumps}},
      {Purpose::ChangeDump, {selection, dump_title, dumps}},
      {Purpose::GamesFolder, {selection, "--title=Where your games are", "--directory"}},
      {Purpose::CameraPicture, {selection, "--title=A picture for the cameras", pictures}},
      {Purpose::LibraryPicture, {selection, "--title=A picture for the library", pictures}},
  };
  for (const Case& c : cases) {
    // The enumeration is turned into a number so that a failure message can print it.
    const auto purpose = static_cast<int>(c.purpose);
    // The answer ends in a newline, as a program's output does; the expected paths below have
    // none, so it must be stripped.
    zenity.answer("/home/me/picked\n");
    const auto answer = pick(c.purpose);
    EXPECT_EQ(zenity.arguments(), c.arguments) << purpose;
    ASSERT_TRUE(answer) << purpose;
    // This is the one purpose that answers with a list, even when just one file was picked.
    if (c.purpose == Purpose::ImportSaveFiles) {
      const auto* paths = std::get_if<FileDialogAnswer::Paths>(&answer->value);
      ASSERT_NE(paths, nullptr);
      EXPECT_EQ(paths->paths, Paths{"/home/me/picked"});
    } else {
      EXPECT_EQ(one_path(answer), std::filesystem::path("/home/me/picked")) << purpose;
    }
  }
  // One run for each purpose shows that no picker was opened twice.
  EXPECT_EQ(zenity.runs(), cases.size());
}

TEST_F(FilePickers, CancelsAndFailuresAnswerNothing) {
  // Status 1 with no output is how zenity reports a cancel.
  zenity.answer("", 1);
  EXPECT_EQ(one_path(pick(Purpose::SetupDump)), std::nullopt);
  const auto several = pick(Purpose::ImportSaveFiles);
  ASSERT_TRUE(several);
  const auto* paths = std::get_if<FileDialogAnswer::Paths>(&several->value);
  ASSERT_NE(paths, nullptr);
  // The list form is kept but holds no list, unlike a list with no entries.
  EXPECT_EQ(paths->paths, std::nullopt);

  // The program succeeds here, but a path that is not absolute is not taken as an answer.
  zenity.answer("relative/dump.3ds\n", 0);
  EXPECT_EQ(one_path(pick(Purpose::ChangeDump)), std::nullopt);
  // A good path does not count when the status reports a failure.
  zenity.answer("/x/dump.3ds\n", 3);
  EXPECT_EQ(one_path(pick(Purpose::ChangeDump)), std::nullopt);

  zenity.remove();
  // The answer is read straight from the channel here, so the notice that poll_file_dialog would
  // raise plays no part.
  EXPECT_EQ(one_path(pick(Purpose::GamesFolder)), std::nullopt);
  // Opening a picker writes this status only when the worker thread cannot be started, and that
  // did not happen.
  EXPECT_EQ(app.ui.saves_status, std::nullopt);
}

TEST_F(FilePickers, APickerWhileOneIsPendingIsDroppedAndHeldInputIsLetGo) {
  zenity.answer("/home/me/first.sav\n");
  // Both kinds of held input are set first, so that finding them empty afterwards proves they were
  // cleared.
  app.held_input.held_buttons = 0x41;
  app.held_input.circle_dirs[0] = true;
  app.open_file_picker(Purpose::ImportSaveFiles);
  ASSERT_TRUE(app.file_dialog);
  EXPECT_EQ(app.held_input.held_buttons, 0U);
  EXPECT_FALSE(app.held_input.circle_dirs[0]);

  // The second in the same frame is lost without a word, and lets go of nothing.
  app.held_input.held_buttons = 0x2;
  // The pending check comes first in spawn_file_dialog, so neither the stored purpose nor the
  // newly held button changes.
  app.open_file_picker(Purpose::GamesFolder);
  EXPECT_EQ(app.file_dialog->purpose, Purpose::ImportSaveFiles);
  EXPECT_EQ(app.held_input.held_buttons, 0x2U);
  EXPECT_EQ(app.ui.saves_status, std::nullopt);

  const auto answer = await_answer(app);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(std::holds_alternative<FileDialogAnswer::Paths>(answer->value));
  // The worker is gone after its one answer.
  EXPECT_FALSE(await_answer(app).has_value());
  // The refused request never reached the program.
  EXPECT_EQ(zenity.runs(), 1U);
  // The title follows --file-selection, and it is that of the first request.
  EXPECT_EQ(zenity.arguments()->at(1), "--title=Select Decrypted 3DS Save Files (.SAV)");
}

// Without zenity on PATH no picker is tried: a message says what to install, and on the setup
// screen that the dump may be dropped on the window instead.
TEST_F(FilePickers, WithoutZenityAMessageTellsWhatToInstall) {
  zenity.remove();
  struct Case {
    Purpose purpose;
    bool drop;
  };
  for (const Case& c : {Case{Purpose::SetupDump, true}, Case{Purpose::GamesFolder, false},
                        Case{Purpose::ImportSaveFiles, false}}) {
    const auto purpose = static_cast<int>(c.purpose);
    // A notice left by the case before would satisfy the checks below.
    app.ui.notice.reset();
    app.open_file_picker(c.purpose);
    ASSERT_TRUE(app.file_dialog) << purpose;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The answer goes through the application's own poll this time, since that is where the notice
    // is written. The loop ends when the poll clears the pending picker or the time runs out.
    while (app.file_dialog && std::chrono::steady_clock::now() < deadline) {
      app.poll_file_dialog(std::chrono::steady_clock::now());
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_FALSE(app.ui.dialog_open) << purpose;
    ASSERT_TRUE(app.ui.notice) << purpose;
    EXPECT_NE(app.ui.notice->find("sudo apt install zenity"), std::string::npos) << *app.ui.notice;
    // Compares presence with the flag, so the hint about dropping the dump must appear for
    // SetupDump and must be missing for the other two.
    EXPECT_EQ(app.ui.notice->find("drop the game dump on this window") != std::string::npos, c.drop)
        << *app.ui.notice;
  }
  // The worker found no picker available and answered without running anything.
  EXPECT_EQ(zenity.runs(), 0U);
  EXPECT_EQ(app.ui.saves_status, std::nullopt);
}

// The picker belongs to the window: zenity is told the window's X11 id.
TEST_F(FilePickers, TheWindowIsThePickersParent) {
  // Video has to be running before an event loop and a window can be made.
  ASSERT_TRUE(platform::sdl::testing::start_test_video());
  platform::sdl::EventLoop loop;
  platform::sdl::WindowAttributes attributes;
  attributes.title = "picker parent test";
  attributes.inner_size = {320, 240};
  auto made = present::Presenter::create(loop, attributes, present::PresenterKind::software);
  ASSERT_TRUE(made) << made.error();
  // With a presenter in place the application has a window to name as the picker's parent; the
  // other tests run without one and expect no --attach argument.
  app.presenter = std::move(*made);
  const auto handle = app.presenter->window().native_handle();
  ASSERT_TRUE(handle) << handle.error();

  zenity.answer("/home/me/games\n");
  EXPECT_EQ(one_path(pick(Purpose::GamesFolder)), std::filesystem::path("/home/me/games"));
  // The id comes from the window itself, so the check holds whatever number the X server gave it.
  EXPECT_EQ(zenity.arguments(),
            (std::vector<std::string>{"--file-selection", "--title=Where your games are",
                                      "--directory", fmt::format("--attach={}", handle->window)}));
  // The window tells the loop of redraws until it goes: it goes before the loop.
  app.presenter.reset();
}

}  // namespace
}  // namespace velmor::app::file_pickers_test
