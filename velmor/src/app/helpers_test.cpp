// The front end's small helpers.
#include "velmor/src/app/helpers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/present/gl_presenter.hpp"
#include "velmor/src/present/presenter.hpp"
#include "velmor/testing/gamepad/pad_test_support.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

using storage::testing::ScratchFolder;

// Checks the helpers mostly through tables of inputs and expected results, with real folders, a
// simulated pad and a live OpenGL context where a helper needs them. The folder tests work inside
// a ScratchFolder. The pad test puts a state into the rig's XInput slot and polls before it asks
// for held buttons. The OpenGL test has to start video and create a presenter before it looks up a
// function.
TEST(FrontEndHelpers, NonblankLinesAreTrimmedWithoutCarriageReturns) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"  one \r\n\r\n\ttwo\n \n\u00A0three\u3000\r\n", {"one", "two", "three"}},
      {"a\rb\r\n", {"a\rb"}},  // a carriage return inside a line stays
      {"last line without a feed", {"last line without a feed"}},
      {"", {}},
      {"\r\n \n\t\r\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(nonblank_lines(c.text), c.lines) << c.text;
}

TEST(FrontEndHelpers, ParentFolders) {
  EXPECT_EQ(parent_folder("/data/cheats/X.txt"), std::filesystem::path("/data/cheats"));
  EXPECT_EQ(parent_folder("X.txt"), std::nullopt);
  EXPECT_EQ(parent_folder("/"), std::nullopt);
}

TEST(FrontEndHelpers, MissingDownloadText) {
  EXPECT_EQ(missing_download_error(), "the game to download went missing");
}

// The number in each entry is its identity: it shows which entries are left and that they kept
// their order. Removing "CODE.bin" takes 1, 2 and 7, while "code.bin " and "code.bi" stay because
// their lengths differ.
TEST(FrontEndHelpers, EntriesAreRemovedByNameOfTheSameLengthIgnoringAsciiCase) {
  using Entry = std::pair<std::string, int>;
  struct Case {
    const char* name;
    std::vector<int> kept;
  };
  // Entry 5 is É, t, é as UTF-8 bytes. A name of é, t, é differs from it in a byte past ASCII and
  // removes nothing; É, T, é differs only in the case of the ASCII letter and removes it.
  const std::vector<Entry> entries = {{"Code.BIN", 1}, {"code.bin", 2},          {"code.bin ", 3},
                                      {"code.bi", 4},  {"\xC3\x89t\xC3\xA9", 5}, {"x", 6},
                                      {"CODE.BIN", 7}};
  const Case cases[] = {
      {"CODE.bin", {3, 4, 5, 6}},
      {"\xC3\xA9t\xC3\xA9", {1, 2, 3, 4, 5, 6, 7}},  // bytes past ASCII compare exactly
      {"\xC3\x89T\xC3\xA9", {1, 2, 3, 4, 6, 7}},
      {"", {1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    // Removal works in place, so each case starts from a fresh copy.
    std::vector<Entry> list = entries;
    // A pointer to member serves as name_of because the helper calls it through std::invoke.
    remove_entry_ignore_case(list, c.name, &Entry::first);
    std::vector<int> kept;
    for (const Entry& e : list) kept.push_back(e.second);
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}

TEST(FrontEndHelpers, ModSubFoldersAreMadeWithTheirParents) {
  const ScratchFolder dir;
  // None of these three levels exists yet, so the first call has to make them all and the second
  // finds them there.
  const std::filesystem::path mod = dir / "mods" / "library" / "deep mod";
  ASSERT_TRUE(ensure_romfs_folder(mod).has_value());
  ASSERT_TRUE(ensure_textures_folder(mod).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(mod / "romfs"));
  EXPECT_TRUE(std::filesystem::is_directory(mod / "textures"));
  // Both are there already: nothing to do, no error.
  EXPECT_TRUE(ensure_romfs_folder(mod).has_value());
  EXPECT_TRUE(ensure_textures_folder(mod).has_value());
}

TEST(FrontEndHelpers, ModSubFolderBlockedByAFileGivesTheSystemsError) {
  // A plain file where a folder must go fails for root too, unlike a read-only folder.
  const ScratchFolder dir;
  // A file takes the sub-folder's name under a and b, and the mod folder's own name at c, so
  // creation is blocked once at the last level and once at the level above.
  storage::testing::write_file(dir / "a" / "romfs", "not a folder");
  storage::testing::write_file(dir / "b" / "textures", "not a folder");
  storage::testing::write_file(dir / "c", "not a folder");
  // The wording of system errors differs between platforms, so the expected text is made at run
  // time from the same error.
  const std::string not_a_folder = std::make_error_code(std::errc::not_a_directory).message();
  struct Case {
    std::filesystem::path mod;
    base::Status<std::string> (*ensure)(const std::filesystem::path&);
  };
  const Case cases[] = {
      {dir / "a", &ensure_romfs_folder},
      {dir / "b", &ensure_textures_folder},
      {dir / "c", &ensure_romfs_folder},  // the mod folder itself is a file
      {dir / "c", &ensure_textures_folder},
  };
  for (const Case& c : cases) {
    const base::Status<std::string> made = c.ensure(c.mod);
    // Has to stop the test on success, as error() may be read only from a failed result.
    ASSERT_FALSE(made.has_value()) << c.mod;
    EXPECT_EQ(made.error(), not_a_folder) << c.mod;
  }
}

// The fixture's name is also the suite's name; PadRig brings the simulated slots and make().
class HeldPadButtons : public gamepad::testing::PadRig {};

TEST_F(HeldPadButtons, KeepsTheHeldCodesInOrder) {
  // Must be in the slot before the poll, which is when the state is read.
  xinput->pads[0] = gamepad::testing::xinput_with_buttons(0x1000 | 0x8000);  // A (1) and Y (4)
  auto pads = make();
  (void)pads->poll();  // reads the XInput slots
  using Codes = std::vector<std::uint16_t>;
  struct Case {
    Codes codes;
    Codes held;
  };
  // The result follows the order of the codes asked for, not of the pad: {4, 2, 1} gives {4, 1}. A
  // code asked for twice is given twice.
  const Case cases[] = {
      {{}, {}},
      {{4, 2, 1}, {4, 1}},
      {{1, 1, 0}, {1, 1}},  // 0 is no button
      {{2, 3}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(held_pad_buttons(c.codes, *pads), c.held);
}

TEST(GlSymbolLoader, FindsFunctionsOfTheCurrentContext) {
  ASSERT_TRUE(platform::sdl::testing::start_test_video()) << SDL_GetError();
  platform::sdl::EventLoop loop;
  platform::sdl::WindowAttributes attributes;
  attributes.title = "gl symbol loader";
  attributes.inner_size = {320, 240};
  // The lookups below need this presenter's context, so it has to stay alive until the loop is
  // done.
  auto made = present::Presenter::create(loop, attributes, present::PresenterKind::opengl);
  ASSERT_TRUE(made.has_value()) << made.error();
  // The first two functions date from OpenGL 1.0 and the third from 3.0. On Windows
  // wglGetProcAddress does not give the oldest ones, so both kinds are worth asking for.
  for (const char* name : {"glGetString", "glClear", "glGenVertexArrays"}) {
    void* address = gl_symbol_loader(name);
    EXPECT_NE(address, nullptr) << name;
    EXPECT_EQ(address, present::GlPresenter::load_functions(name)) << name;
  }
}

}  // namespace
}  // namespace velmor::app
