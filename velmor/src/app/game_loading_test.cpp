// The imported dump's name and search, and dump path comparison.
#include "velmor/src/app/game_loading.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmor/src/app/startup.hpp"
#include "velmor/src/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

namespace stdfs = std::filesystem;
using storage::testing::ScratchFolder;
using storage::testing::write_file;

TEST(GameLoading, ImportedGamePathsAndTheirSearch) {
  const stdfs::path data = "/data";
  const stdfs::path game = data / "game";
  struct Case {
    stdfs::path source;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"/dumps/game.3ds", "cinderwing_vigilant.3ds"},
      {"/dumps/GAME.CIA", "cinderwing_vigilant.cia"},
      {"/dumps/game.Cxi", "cinderwing_vigilant.cxi"},
      {"/dumps/game.cci", "cinderwing_vigilant.cci"},
      {"/dumps/game.zip", "cinderwing_vigilant.cci"},
      {"/dumps/game", "cinderwing_vigilant.cci"},
      {"/dumps/.3ds", "cinderwing_vigilant.cci"},
      {"/dumps/a.b.3ds", "cinderwing_vigilant.3ds"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(imported_game_path(data, c.source), game / c.name) << c.source;

  const ScratchFolder scratch;
  EXPECT_EQ(find_imported_game(scratch.path()), std::nullopt);
  write_file(scratch / "game" / "cinderwing_vigilant.3ds", "3ds");
  EXPECT_EQ(find_imported_game(scratch.path()), scratch / "game" / "cinderwing_vigilant.3ds");
  write_file(scratch / "game" / "cinderwing_vigilant.cci", "cci");
  EXPECT_EQ(find_imported_game(scratch.path()), scratch / "game" / "cinderwing_vigilant.cci");

  stdfs::create_symlink(scratch / "game" / "cinderwing_vigilant.cci", scratch / "link.cci");
  struct Same {
    stdfs::path a;
    stdfs::path b;
    bool same;
  };
  const std::vector<Same> same = {
      {"/missing/a//b", "/missing/a/b", true},
      {"/missing/a/b", "/missing/a/c", false},
      {scratch / "link.cci", scratch / "game" / "." / "cinderwing_vigilant.cci", true},
      {scratch / "game" / "cinderwing_vigilant.3ds", scratch / "link.cci", false},
  };
  for (const Same& s : same) EXPECT_EQ(same_file_path(s.a, s.b), s.same) << s.a << " " << s.b;
}

}  // namespace
}  // namespace velmor::app
