// The zenity pickers against a stand-in zenity: the argument list of each kind, what its answer
// and exit code give, and a missing program.
#include "velmor/src/platform/zenity_dialogs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "velmor/testing/platform/zenity_testing.hpp"

// A namespace of its own: its helpers share a unit with other tests.
namespace velmor::platform::zenity_dialogs_test {
namespace {

using Paths = std::vector<std::filesystem::path>;
using testing::StandInZenity;

struct Picker {
  ZenityPick kind = ZenityPick::File;
  std::string title;
  std::vector<FileFilter> filters{};
  ParentWindow parent{};
};

// The picker through the facility's own calls; none for a cancel.
std::optional<Paths> pick(FileDialogs& dialogs, const Picker& p) {
  switch (p.kind) {
    case ZenityPick::File:
      if (auto one = dialogs.pick_file(p.title, p.filters, p.parent)) return Paths{*one};
      return std::nullopt;
    case ZenityPick::Files:
      // pick_files reports a cancel as an empty list and not as an empty optional; it is turned
      // into nullopt here so that the three kinds compare alike.
      if (auto several = dialogs.pick_files(p.title, p.filters, p.parent); !several.empty()) {
        return several;
      }
      return std::nullopt;
    case ZenityPick::Folder:
      if (auto one = dialogs.pick_folder(p.title, p.parent)) return Paths{*one};
      return std::nullopt;
  }
  return std::nullopt;
}

TEST(ZenityDialogs, EachKindsArgumentsReachZenityAsTheyAre) {
  const StandInZenity zenity;
  ZenityDialogs dialogs;
  struct Case {
    Picker picker;
    std::vector<std::string> arguments;
  };
  // The first title would be split or expanded if it went through a shell unquoted, and has to
  // arrive as one argument. The parent window is passed in decimal: 0x1a00007 becomes 27262983.
  const std::vector<Case> cases = {
      {{ZenityPick::Files,
        "Saves; $(rm -rf ~) *",
        {{"3DS Save Files (.SAV)", {"sav", "SAV"}}},
        0x1a00007},
       {"--file-selection", "--title=Saves; $(rm -rf ~) *", "--multiple", "--separator=\n",
        "--file-filter=3DS Save Files (.SAV) | *.sav *.SAV", "--attach=27262983"}},
      {{ZenityPick::File, "One", {{"Pictures", {"png", "jpg"}}}},
       {"--file-selection", "--title=One", "--file-filter=Pictures | *.png *.jpg"}},
      {{ZenityPick::Folder, "Where", {}, 7},
       {"--file-selection", "--title=Where", "--directory", "--attach=7"}},
      // A filter without extensions filters nothing.
      {{ZenityPick::File, "Any", {{"Nothing", {}}}}, {"--file-selection", "--title=Any"}},
  };
  for (const Case& c : cases) {
    const Picker& p = c.picker;
    // The closing line feed belongs to the answer's format and must not end up in the path.
    zenity.answer("/home/me/a\n");
    EXPECT_EQ(pick(dialogs, p), (Paths{"/home/me/a"})) << p.title;
    EXPECT_EQ(zenity.arguments(), c.arguments) << p.title;
    // The same list is checked twice, as the program received it and as zenity_arguments builds
    // it, so a change made on the way to the process shows up.
    EXPECT_EQ(zenity_arguments(p.kind, p.title, p.filters, p.parent), c.arguments) << p.title;
  }
}

TEST(ZenityDialogs, AnswersAndEndingsGivePathsOrACancel) {
  const StandInZenity zenity;
  ZenityDialogs dialogs;
  struct Case {
    const char* what;
    ZenityPick kind;
    const char* output;
    int code;
    std::optional<Paths> picked;
  };
  // A non-zero exit code outweighs whatever was printed. One relative or blank line spoils the
  // whole answer, not just that entry, and a pick of a single path refuses two lines.
  const std::vector<Case> cases = {
      {"several files", ZenityPick::Files, "/a b/x.sav\n/c/y.SAV\n", 0,
       Paths{"/a b/x.sav", "/c/y.SAV"}},
      {"one without a line feed", ZenityPick::File, "/c/dump.3ds", 0, Paths{"/c/dump.3ds"}},
      {"cancel", ZenityPick::File, "", 1, std::nullopt},
      {"cancel with text", ZenityPick::Folder, "/c\n", 1, std::nullopt},
      {"another failure", ZenityPick::File, "/c/dump.3ds\n", 255, std::nullopt},
      {"a relative answer", ZenityPick::File, "dump.3ds\n", 0, std::nullopt},
      {"one relative line of several", ZenityPick::Files, "/a/x.sav\ny.sav\n", 0, std::nullopt},
      {"a blank line between", ZenityPick::Files, "/a/x.sav\n\n/b/y.sav\n", 0, std::nullopt},
      {"no answer", ZenityPick::Files, "", 0, std::nullopt},
      {"two for one", ZenityPick::Folder, "/a\n/b\n", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    zenity.answer(c.output, c.code);
    EXPECT_EQ(pick(dialogs, {.kind = c.kind, .title = "t"}), c.picked) << c.what;
  }
  // One launch for each row in total: a refused answer is not asked for a second time.
  EXPECT_EQ(zenity.runs(), cases.size());
}

// The picker counts as there only as an executable file in a folder of PATH; the stand-in is one.
TEST(ZenityDialogs, AvailableOnlyAsAnExecutableFileOnPath) {
  StandInZenity zenity;
  EXPECT_TRUE(ZenityDialogs().available());
  const std::filesystem::path dir = zenity.bin().parent_path() / "path";
  // A folder named zenity has the right name and usually the execute permission too, so only a
  // test for a regular file turns it down.
  std::filesystem::create_directories(dir / "as_folder" / "zenity");
  std::filesystem::create_directories(dir / "plain");
  std::ofstream(dir / "plain" / "zenity") << "#!/bin/sh\n";
  std::filesystem::permissions(dir / "plain" / "zenity", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
  struct Case {
    std::string path_list;
    bool found;
  };
  const std::string bin = zenity.bin().string();
  // An unsuitable entry does not end the search: in the row with "::" the plain file and the empty
  // entry are passed over and bin is still found.
  const std::vector<Case> cases = {
      {"", false},
      {(dir / "as_folder").string(), false},
      {(dir / "plain").string(), false},
      {(dir / "plain").string() + ":" + (dir / "as_folder").string(), false},
      {(dir / "plain").string() + "::" + bin, true},
      {bin, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(program_on_path("zenity", c.path_list), c.found) << c.path_list;
  zenity.remove();
  // A new ZenityDialogs is made for this check, so it looks for the program after the removal.
  EXPECT_FALSE(ZenityDialogs().available());
}

// A caller cannot tell a missing program from a dismissed dialog: the single picks give nullopt
// and the multiple pick gives an empty list.
TEST(ZenityDialogs, AMissingProgramIsACancel) {
  StandInZenity zenity;
  zenity.remove();
  ZenityDialogs dialogs;
  EXPECT_EQ(dialogs.pick_file("t", {}, std::nullopt), std::nullopt);
  EXPECT_TRUE(dialogs.pick_files("t", {}, std::nullopt).empty());
  EXPECT_EQ(dialogs.pick_folder("t", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace velmor::platform::zenity_dialogs_test
