// Joining a Download Play offer over a recording guest.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/seams/node_info.hpp"
#include "velmor/testing/app/session_testing.hpp"

namespace velmor::app {
namespace {

// Checks what App::join_download_play asks of its guest, and the layout of the node record it
// sends along. The fixture fills the settings and the skipped files, then give_offers puts a
// RecordingGuest into the app, which notes each request instead of contacting a host. The tests
// read those requests back together with the app's pending path.
constexpr std::uint64_t OFFERED = 0x0004000100042A00;
constexpr std::uint64_t OTHER = 0x0004000100031300;

struct JoinRequest {
  std::uint64_t host = 0;
  seams::NodeInfo node;
  bool has_local_copy = false;
};

class RecordingGuest final : public seams::DlpGuest {
 public:
  RecordingGuest(std::vector<seams::DlpOffer> offers, std::vector<JoinRequest>& requests)
      : offers_(std::move(offers)), requests_(requests) {}
  void poll() override {}
  [[nodiscard]] const std::optional<seams::DlpOutcome>& outcome() const override {
    return outcome_;
  }
  std::optional<seams::DlpOutcome> take_outcome() override { return std::exchange(outcome_, {}); }
  [[nodiscard]] const std::vector<seams::DlpOffer>& offers() const override { return offers_; }
  void ask_to_join(std::uint64_t host, const seams::NodeInfo& node, bool has_local_copy) override {
    requests_.push_back({host, node, has_local_copy});
  }
  void leave() override {}

 private:
  std::vector<seams::DlpOffer> offers_;
  // The app owns the guest, so the record is kept in the fixture and only referred to here; tests
  // read it without reaching into the guest.
  std::vector<JoinRequest>& requests_;
  std::optional<seams::DlpOutcome> outcome_;
};

// The nickname a node record carries, up to its first zero unit.
std::string nickname_of(const seams::NodeInfo& node) {
  std::vector<std::uint16_t> units;
  // A nickname that fills the whole field has no zero unit after it, so the field's length has to
  // end the loop too.
  for (std::size_t i = 0; i < seams::NodeInfo::NICKNAME_UNITS; ++i) {
    const auto unit = base::load_le<std::uint16_t>(node.bytes.data() +
                                                   seams::NodeInfo::NICKNAME_OFFSET + (2 * i));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return base::utf16_to_string(units);
}

class JoiningDownloadPlay : public ::testing::Test {
 protected:
  JoiningDownloadPlay() {
    app.settings.console_id = 0x0123456789ABCDEF;
    app.settings.nickname = "Kestrel";
    // The unrelated title comes first, so taking the first entry blindly would fail; the offered
    // title is listed twice to show that the earlier file wins.
    app.library.skipped = {{"/games/other.cia", "no game", OTHER},
                           {"/games/first.cia", "no game", OFFERED},
                           {"/games/second.cia", "no game", OFFERED}};
  }

  void give_offers(std::vector<seams::DlpOffer> offers) {
    app.dlp_guest = std::make_unique<RecordingGuest>(std::move(offers), requests);
  }

  testing::TestApp test_app{std::nullopt};
  App& app = *test_app.app;
  std::vector<JoinRequest> requests;
};

TEST_F(JoiningDownloadPlay, AnIndexPastTheOffersOrNoGuestAsksNothing) {
  // A path set beforehand shows that the early returns leave it alone rather than clearing it.
  app.dlp_pending_path = "/games/kept.cia";
  app.join_download_play(0);  // no guest
  give_offers({});
  app.join_download_play(0);
  give_offers({{.title_id = OFFERED}, {.title_id = OTHER}});
  // With two offers, 2 is the first index out of range, and the largest value would expose a
  // comparison done in a narrower or signed type.
  app.join_download_play(2);
  app.join_download_play(UINT64_MAX);
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(app.dlp_pending_path, std::filesystem::path("/games/kept.cia"));
}

TEST_F(JoiningDownloadPlay, TheHostIsAskedWithItsAddressAndTheFirstLocalCopy) {
  // The other offer has an address too, 0x0000000200000001, so joining the wrong index would show
  // in the host.
  give_offers({{.title_id = OTHER, .node = {1, 2}},
               {.title_id = OFFERED, .node = {0x89ABCDEF, 0x00001234}}});
  app.join_download_play(1);
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].host, 0x0000123489ABCDEFU);  // the second half is the high one
  EXPECT_TRUE(requests[0].has_local_copy);
  EXPECT_EQ(app.dlp_pending_path, std::filesystem::path("/games/first.cia"));
  // The record opens with the console identifier, eight bytes with the lowest first.
  EXPECT_EQ(base::load_le<std::uint64_t>(requests[0].node.bytes.data()), 0x0123456789ABCDEFU);
  EXPECT_EQ(requests[0].node, seams::NodeInfo::make(0x0123456789ABCDEF, "Kestrel"));

  // An offer the library holds no copy of: the pending path is dropped.
  app.library.skipped.pop_back();
  // Both copies of the offered title are now gone and only other.cia remains, which must not count
  // as a match.
  app.library.skipped.pop_back();
  app.join_download_play(1);
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_FALSE(requests[1].has_local_copy);
  EXPECT_EQ(app.dlp_pending_path, std::nullopt);
}

TEST_F(JoiningDownloadPlay, TheNicknameIsTrimmedCutAndNeverEmpty) {
  give_offers({{.title_id = OFFERED}});
  struct Case {
    const char* setting;
    const char* sent;
  };
  // Twelve letters are cut to ten units, and blank or empty settings become Player. The accented
  // letter is two bytes in UTF-8 but one UTF-16 unit. Each bird takes two units, so five of them
  // fill the ten exactly and nothing is cut.
  const Case cases[] = {
      {"Abcdefghijkl", "Abcdefghij"},
      {"   ", "Player"},
      {"", "Player"},
      {"  \xC3\x89lodie  ", "\xC3\x89lodie"},
      {"\xF0\x9F\x90\xA6\xF0\x9F\x90\xA6\xF0\x9F\x90\xA6\xF0\x9F\x90\xA6\xF0\x9F\x90\xA6",
       "\xF0\x9F\x90\xA6\xF0\x9F\x90\xA6\xF0\x9F\x90\xA6\xF0\x9F\x90\xA6\xF0\x9F\x90\xA6"},
  };
  for (const Case& c : cases) {
    requests.clear();
    app.settings.nickname = c.setting;
    app.join_download_play(0);
    ASSERT_EQ(requests.size(), 1U) << c.setting;
    EXPECT_EQ(nickname_of(requests[0].node), c.sent) << c.setting;
  }
}

TEST(NodeRecord, IdentifierThenTenUtf16UnitsThenZeros) {
  // Eleven units: the tenth is the high half of a surrogate pair, and the cut keeps it.
  const seams::NodeInfo node =
      seams::NodeInfo::make(0x1122334455667788, "abcdefghi\xF0\x9F\x90\xA6z");
  std::array<std::uint8_t, seams::NodeInfo::SIZE> expected{};
  base::store_le<std::uint64_t>(expected.data(), 0x1122334455667788);
  const char* letters = "abcdefghi";
  for (std::size_t i = 0; i < 9; ++i) {
    base::store_le<std::uint16_t>(expected.data() + 8 + (2 * i), letters[i]);
  }
  // The nine letters fill bytes 8 to 25, so the tenth unit starts at 8 + 2 * 9 = 26. It takes the
  // bird's high half, 0xD83D; the low half and the z find no room.
  base::store_le<std::uint16_t>(expected.data() + 26, 0xD83D);
  EXPECT_EQ(node.bytes, expected);
  // The record itself puts in no default name: Player comes from console_nickname, which the join
  // applies before making the record.
  EXPECT_EQ(seams::NodeInfo::make(7, "").bytes[8], 0);
}

}  // namespace
}  // namespace velmor::app
