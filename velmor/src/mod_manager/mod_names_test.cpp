// Display names from package paths, ids from display names against the manifest and the
// library folder, and the process-wide unique suffix.
#include "velmor/src/mod_manager/mod_names.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::mod_manager {
namespace {

namespace fs = std::filesystem;
using storage::testing::ScratchFolder;
using storage::testing::write_file;
// Checks the naming functions through tables of inputs and expected results, real entries in
// scratch folders, and several threads at once. The id cases run the whole path from display name
// to free id, while the taken check is also tested alone against a list and a folder. The
// time-based texts change from run to run, so their form, uniqueness and lower bound are tested
// instead of exact values.
constexpr std::uint64_t TITLE = 0x00040000000F7E00;

TEST(ModNames, IdsAreLowerCaseSlugsMadeUniqueAgainstTheManifestAndTheLibrary) {
  const std::string sixty(60, 'Q');
  // In the non-ASCII case the leading two-byte letter adds no dash because the slug is still
  // empty, while the one after "n" adds a single dash for both its bytes.
  const struct {
    const char* name;
    std::string display;
    std::vector<std::string> ids;
    const char* stray;  // a folder left in the library, or null
    std::string id;
  } cases[] = {
      {"punctuation", "Cool Mod!!", {}, nullptr, "cool-mod"},
      {"nothing left", "!!!", {}, nullptr, "mod"},
      {"empty", "", {}, nullptr, "mod"},
      {"non-ASCII letters", "Ünïcode Mod", {}, nullptr, "n-code-mod"},
      {"a four-byte character between words",
       "a\xf0\x9f\x98\x80"
       "b",
       {},
       nullptr,
       "a-b"},
      {"digits kept, runs of separators once", "  V2 -- Final__Cut ", {}, nullptr, "v2-final-cut"},
      {"60 letters", sixty, {}, nullptr, std::string(48, 'q')},
      {"cut at 48 then no trailing dash",
       std::string(47, 'a') + " b",
       {},
       nullptr,
       std::string(47, 'a')},
      {"taken ids", "Cool Mod", {"cool-mod", "cool-mod-2"}, nullptr, "cool-mod-3"},
      {"a stray library folder", "Cool Mod", {}, "cool-mod", "cool-mod-2"},
      {"ids compare exactly", "Cool Mod", {"Cool-Mod"}, nullptr, "cool-mod"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case: the stray "cool-mod" folder of one case would otherwise turn the
    // last case's expected "cool-mod" into "cool-mod-2".
    ScratchFolder dir;
    const fs::path data = dir / "data";
    if (c.stray != nullptr) {
      // Built with the same mods_library_dir call that choose_mod_id uses, so the stray lies
      // exactly where the function looks.
      fs::create_directories(core::mods::mods_library_dir(data, TITLE) / c.stray);
    }
    EXPECT_EQ(choose_mod_id(data, TITLE, c.display, c.ids), c.id);
  }
}

TEST(ModNames, TakenMeansAnIdOrAnyEntryOfTheLibraryEvenADanglingLink) {
  ScratchFolder dir;
  const fs::path library = dir / "library";
  write_file(library / "file", "x");
  // The target is never created, so a check that followed the link would report the name as free.
  fs::create_symlink(dir / "nowhere", library / "dangling");
  const std::vector<std::string> ids{"listed"};
  for (const char* taken : {"listed", "file", "dangling"}) {
    EXPECT_TRUE(mod_id_taken(taken, ids, library)) << taken;
  }
  EXPECT_FALSE(mod_id_taken("free", ids, library));
  EXPECT_FALSE(mod_id_taken("Listed", ids, library));
}

TEST(ModNames, DefaultNamesCutOneKnownExtensionFromFilesOnly) {
  ScratchFolder dir;
  // The only source in the table made on disk as a folder, hence the one that keeps its ".zip".
  // The other scratch paths do not exist and are handled as files.
  fs::create_directories(dir / "Cool_Pack.zip");
  const struct {
    fs::path source;
    const char* name;
  } cases[] = {
      {dir / "My_Mod.tar.gz", "My Mod"},
      {dir / "My Mod_Deluxe.zip", "My Mod_Deluxe"},
      {dir / ".zip", ".zip"},
      {dir / "___.zip", "Imported Mod"},
      {dir / "Cool_Pack.zip", "Cool Pack.zip"},
      {dir / "Pack.ZIP", "Pack"},
      {dir / "x.tar.gz", "x"},
      {dir / ".tar.gz", ".tar.gz"},  // ".gz" alone is no extension
      {dir / "a.7z", "a"},
      {dir / "fix.IPS", "fix"},
      {dir / "two.zip.zip", "two.zip"},
      {dir / "\xe3\x80\x80Wide\xe3\x80\x80.rar", "Wide"},
      {dir / "bad\xff.zip", "Imported Mod"},
      {fs::path("/"), "Imported Mod"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_mod_name(c.source), c.name) << c.source;
  }
}

TEST(ModNames, SuffixesFromManyThreadsAllDiffer) {
  // Sized before any thread starts, so the references the threads hold stay valid; each thread
  // fills only its own list and needs no lock.
  std::vector<std::vector<std::string>> made(4);
  std::vector<std::thread> threads;
  for (auto& list : made) {
    threads.emplace_back([&list] {
      for (int i = 0; i < 250; ++i) list.push_back(unique_suffix());
    });
  }
  // The lists may be read only after every thread has finished.
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& list : made) all.insert(list.begin(), list.end());
  // 4 threads with 250 suffixes each; a repeated one would make the set smaller.
  EXPECT_EQ(all.size(), 1000u);
  const std::string one = unique_suffix();
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(one.rfind(std::to_string(::getpid()) + "-", 0), 0u) << one;
  EXPECT_EQ(std::count(one.begin(), one.end(), '-'), 2) << one;
  // A lower bound also rules out the 0 returned for a clock before 1970.
  EXPECT_GT(unix_now_secs(), 1'600'000'000u);
}

}  // namespace
}  // namespace velmor::mod_manager
