// The file-dialog worker's body over a fake picker: each mode's answer, a cancel, a receiver that
// is gone.
#include "velmor/src/app/file_dialog_worker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A namespace of its own: its helpers share a unit with other tests.
namespace velmor::app::file_dialog_worker_test {
namespace {

namespace stdfs = std::filesystem;

// Answers with what it was given, writing down what it was asked.
class FakeDialogs final : public platform::FileDialogs {
 public:
  // Like the other two pickers, it notes the call before answering, so a test can check both which
  // dialog was asked for and what came back.
  std::optional<stdfs::path> pick_file(std::string_view title,
                                       const std::vector<platform::FileFilter>& filters,
                                       platform::ParentWindow /*parent*/) override {
    asked.push_back(fmt_call("file", title, filters));
    return file;
  }
  std::vector<stdfs::path> pick_files(std::string_view title,
                                      const std::vector<platform::FileFilter>& filters,
                                      platform::ParentWindow /*parent*/) override {
    asked.push_back(fmt_call("files", title, filters));
    return files;
  }
  std::optional<stdfs::path> pick_folder(std::string_view title,
                                         platform::ParentWindow /*parent*/) override {
    asked.push_back(fmt_call("folder", title, {}));
    return folder;
  }

  // Left empty, these answers stand for a cancel: no path for the single forms, no entries for the
  // list.
  std::optional<stdfs::path> file;
  std::vector<stdfs::path> files;
  std::optional<stdfs::path> folder;
  std::vector<std::string> asked;

 private:
  // Turns a call into one line that is easy to compare, such as "files 'Select Saves' Saves: sav
  // SAV". A folder call has no filters and so ends after the title.
  static std::string fmt_call(std::string_view kind, std::string_view title,
                              const std::vector<platform::FileFilter>& filters) {
    std::string call = std::string(kind) + " '" + std::string(title) + "'";
    for (const platform::FileFilter& filter : filters) {
      call += " " + filter.name + ":";
      for (const std::string& extension : filter.extensions) call += " " + extension;
    }
    return call;
  }
};

FileDialogAnswer answer_of(FakeDialogs& dialogs, std::uint8_t mode,
                           const FileDialogRequest& request) {
  auto [sender, receiver] = base::channel<FileDialogAnswer>();
  // The body runs on this thread and returns only after sending, so a single try_receive is enough
  // and no waiting is needed.
  run_file_dialog(dialogs, mode, request, std::move(sender));
  auto answer = receiver.try_receive();
  EXPECT_TRUE(answer.has_value()) << "one answer";
  // Closed, not Empty: the sender was moved into the call and ended with it, so no later answer
  // can follow.
  EXPECT_EQ(receiver.try_receive().error(), base::TryReceiveError::Closed) << "and only one";
  // With no answer, the expectation above has already failed; a default one lets the comparison go
  // on without reading an empty result.
  return answer ? std::move(*answer) : FileDialogAnswer{};
}

using Answer = FileDialogAnswer;

TEST(FileDialogWorker, EachModeAnswersInItsFormAndACancelAnswersNone) {
  const FileDialogRequest saves{"Select Saves", {{"Saves", {"sav", "SAV"}}}};
  struct Case {
    const char* what;
    std::uint8_t mode;
    bool cancel;
    const char* asked;
    Answer expected;
  };
  // Each mode appears once answered and once cancelled. The cancelled rows still expect the dialog
  // to have been asked, and an empty answer in the form of their own mode.
  const Case cases[] = {
      {"one file",
       PICK_FILE,
       false,
       "file 'Select Saves' Saves: sav SAV",
       {Answer::Path{"/picked/a.sav"}}},
      {"several files",
       PICK_FILES,
       false,
       "files 'Select Saves' Saves: sav SAV",
       {Answer::Paths{std::vector<stdfs::path>{"/picked/a.sav", "/picked/b.sav"}}}},
      {"a folder", PICK_FOLDER, false, "folder 'Select Saves'", {Answer::Path{"/picked"}}},
      {"one file cancelled",
       PICK_FILE,
       true,
       "file 'Select Saves' Saves: sav SAV",
       {Answer::Path{}}},
      {"several files cancelled",
       PICK_FILES,
       true,
       "files 'Select Saves' Saves: sav SAV",
       {Answer::Paths{}}},
      {"a folder cancelled", PICK_FOLDER, true, "folder 'Select Saves'", {Answer::Path{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDialogs dialogs;
    // All three answers are set whatever the mode, so a mode that asked the wrong dialog would
    // return a value that differs from the expected one.
    if (!c.cancel) {
      dialogs.file = "/picked/a.sav";
      dialogs.files = {"/picked/a.sav", "/picked/b.sav"};
      dialogs.folder = "/picked";
    }
    EXPECT_EQ(answer_of(dialogs, c.mode, saves), c.expected);
    // Comparing the whole list also proves that no second dialog was shown.
    EXPECT_EQ(dialogs.asked, std::vector<std::string>{c.asked});
  }
}

TEST(FileDialogWorker, AnAnswerToAReceiverThatIsGoneIsDropped) {
  FakeDialogs dialogs;
  dialogs.file = "/picked/a.sav";
  auto [sender, receiver] = base::channel<FileDialogAnswer>();
  {
    // Moving the receiver into this inner scope destroys it at the closing brace, before the
    // worker's body starts.
    const base::Receiver<FileDialogAnswer> gone = std::move(receiver);
  }
  run_file_dialog(dialogs, PICK_FILE, {"Pick", {}}, std::move(sender));
  // The body does not look for a receiver beforehand; the loss only shows when it sends.
  EXPECT_EQ(dialogs.asked.size(), 1U) << "the dialog was still shown";
}

}  // namespace
}  // namespace velmor::app::file_dialog_worker_test
