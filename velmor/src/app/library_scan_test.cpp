// The program's library scanner over a folder of test dumps, as the shell's readers see it:
// the neighbours' scanner, the library state's threads, the Download Play join and the boot.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/fixtures/temp_folder.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/library_state.hpp"
#include "velmor/src/app/neighbours.hpp"
#include "velmor/src/app/rooms.hpp"
#include "velmor/src/library/scan_library.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/library/library_folder_test_fixture.hpp"

namespace velmor::app {
namespace {

namespace stdfs = std::filesystem;
namespace lt = velmor::library::testing;

// Runs the library scanner over dumps written to temporary folders and checks what its users get
// from the result: the neighbours' scan call, a library state with overlapping or abandoned scans,
// a Download Play join and a boot with an update. Scans through a library state finish in the
// background, so those tests start one, wait until the state has polled it in, and only then read
// the entries. Title checks leave out entries that carry a problem.
std::vector<std::string> scanned_game_titles(const std::vector<seams::LibraryEntry>& entries) {
  std::vector<std::string> titles;
  for (const seams::LibraryEntry& e : entries) {
    if (!e.problem) titles.push_back(e.title);
  }
  return titles;
}

// Polling is what moves a finished scan into the state and clears scan, so waiting without it
// would not end. The yield gives the scanning thread a chance to run between polls.
void wait_for_scan(LibraryState& state) {
  while (state.scan) {
    state.poll();
    sched_yield();
  }
}

// The two file names differ in the case of their extensions, and both must be found. Alpha is
// written second yet expected first, so the result follows the titles and not the order of
// writing.
TEST(LibraryScanNeighbours, TheProgramsScannerFindsTheFoldersGames) {
  velmor::testing::TempFolder scratch;
  lt::write_file(scratch.path() / "GAME.3DS",
                 velmor::testing::ncsd_image(
                     {velmor::testing::ncch_image(
                          lt::game_fields(lt::BETA_TITLE, lt::smdh_titled("beta", "Bee")))
                          .bytes})
                     .bytes);
  lt::write_file(scratch.path() / "game.Cia",
                 lt::game_cia(lt::game_fields(lt::ALPHA_TITLE, lt::smdh_titled("Alpha", "Ay")),
                              lt::ALPHA_TITLE));
  const seams::LibraryScan scan =
      neighbours_without_updater().scan_library(scratch.path(), std::nullopt);
  EXPECT_EQ(scanned_game_titles(scan.entries), (std::vector<std::string>{"Alpha", "beta"}));
}

TEST(LibraryStateThreads, RealScansOnlyTheSecondIsTakenAndADroppedReceiverIsQuiet) {
  velmor::testing::TempFolder scratch;
  lt::write_library_folder(scratch.path() / "first");
  // Written without title data, so the expected title "plain" can only match the file's name.
  lt::write_file(scratch.path() / "second" / "plain.cxi",
                 velmor::testing::ncch_image(lt::game_fields(lt::PLAIN_TITLE, std::nullopt)).bytes);
  const seams::ScanLibrary scanner = [](const stdfs::path& folder,
                                        const std::optional<stdfs::path>& data) {
    return library::scan_library(folder, data);
  };
  LibraryState state(std::nullopt, scanner);
  state.start_scan(scratch.path() / "first");
  // Nothing polls between the two starts, so the first scan's result is still untaken when the
  // second replaces it. Entries from the first folder must not turn up afterwards.
  state.start_scan(scratch.path() / "second");
  wait_for_scan(state);
  EXPECT_EQ(scanned_game_titles(state.entries), (std::vector<std::string>{"plain"}));
  // The title list skips entries with a problem; the plain size shows that none of those slipped
  // in either.
  EXPECT_EQ(state.entries.size(), 1U);
  EXPECT_TRUE(state.skipped.empty());

  // A state dropped while its scan runs: the thread's send finds no receiver.
  {
    LibraryState dropped(std::nullopt, scanner);
    dropped.start_scan(scratch.path() / "first");
  }
  // A fresh state scanning to the end shows that the abandoned scan did not disturb later ones.
  LibraryState after(std::nullopt, scanner);
  after.start_scan(scratch.path() / "second");
  wait_for_scan(after);
  EXPECT_EQ(after.entries.size(), 1U);
}

// A guest that offers games and records the join it is asked for.
class ScanOfferGuest final : public seams::DlpGuest {
 public:
  explicit ScanOfferGuest(std::vector<seams::DlpOffer> offers) : offers_(std::move(offers)) {}
  void poll() override {}
  [[nodiscard]] const std::optional<seams::DlpOutcome>& outcome() const override {
    return outcome_;
  }
  // Hands the outcome over and leaves the member empty, so a second call would return nothing.
  std::optional<seams::DlpOutcome> take_outcome() override { return std::exchange(outcome_, {}); }
  [[nodiscard]] const std::vector<seams::DlpOffer>& offers() const override { return offers_; }
  void ask_to_join(std::uint64_t /*host*/, const seams::NodeInfo& /*node*/,
                   bool has_local_copy) override {
    // Only the local-copy flag is kept, one element per call, so the list also shows how often a
    // join was asked for.
    asked.push_back(has_local_copy);
  }
  void leave() override {}

  std::vector<bool> asked;

 private:
  std::vector<seams::DlpOffer> offers_;
  std::optional<seams::DlpOutcome> outcome_;
};

// Each test starts with the games folder already scanned by the real scanner, through the
// application's own library state.
class ScannedLibrary : public ::testing::Test {
 protected:
  ScannedLibrary() {
    lt::write_library_folder(games());
    app.port_mode = false;
    // The state is replaced before the scan starts, so that scan runs with this scanner and data
    // folder.
    app.library = LibraryState(
        data(), [](const stdfs::path& folder, const std::optional<stdfs::path>& data_dir) {
          return library::scan_library(folder, data_dir);
        });
    app.library.start_scan(games());
    wait_for_scan(app.library);
  }
  [[nodiscard]] stdfs::path games() const { return scratch_.path() / "games"; }
  [[nodiscard]] stdfs::path data() const { return scratch_.path() / "data"; }

  // Declaration order matters: data() reads scratch_ while t is being built, and app refers into
  // t.
  velmor::testing::TempFolder scratch_;
  testing::TestApp t{data()};
  App& app = *t.app;
};

TEST_F(ScannedLibrary, TheOrphanDownloadPlayChildIsTheLocalCopyOfItsOffer) {
  std::vector<seams::DlpOffer> offers = {{.title_id = lt::CHILD_TITLE, .guest_limit = 4}};
  const std::vector<DlpOfferRow> rows = dlp_offer_rows(app.library, offers, {});
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_TRUE(rows[0].joinable);

  auto guest = std::make_unique<ScanOfferGuest>(offers);
  // Taken before the move below, which empties guest. The object itself stays where it is, so the
  // reference holds while the application keeps the guest.
  ScanOfferGuest& seen = *guest;
  app.dlp_guest = std::move(guest);
  // Index 0 names the single offer, and the flag recorded by the guest must say that a local copy
  // exists.
  app.dispatch_action(action::JoinDownloadPlay{0});
  EXPECT_EQ(seen.asked, std::vector<bool>{true});
  EXPECT_EQ(app.dlp_pending_path, games() / "child.cia");
}

TEST_F(ScannedLibrary, BootingAScannedGameHandsItsUpdateToTheBoot) {
  // A runnable title program with its update beside it, scanned anew.
  const base::Bytes code = velmor::testing::guest::title_program_image();
  velmor::testing::NcchFields fields =
      velmor::testing::title_program_fields(velmor::testing::Bytes(code.begin(), code.end()));
  lt::write_file(games() / "runnable.cxi", velmor::testing::ncch_image(fields).bytes);
  // Keeps the low 32 bits of the game's ID under the update's high word: a game 0x0004000000123400
  // would get 0x0004000E00123400. That shared low half ties the update to its game.
  const std::uint64_t update_title = 0x0004000E00000000 | (velmor::testing::TITLE_ID & 0xFFFFFFFF);
  fields.program_id = update_title;
  fields.exheader.program_id = update_title;
  lt::write_file(games() / "runnable_update.cia", lt::game_cia(fields, update_title, 16));
  // The fixture's scan ran before these two files existed, so the boot would find no update
  // without another one.
  app.library.start_scan(games());
  wait_for_scan(app.library);

  // Both assertions stop the test before the session is dereferenced below.
  ASSERT_TRUE(app.boot_path(games() / "runnable.cxi"));
  ASSERT_TRUE(app.session);
  EXPECT_EQ(app.session->system->config.update_path, games() / "runnable_update.cia");
}

}  // namespace
}  // namespace velmor::app
