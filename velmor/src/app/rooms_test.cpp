// Opening, joining and leaving rooms over recording room services, and the Download Play offer
// rows. The room password is typed for every case and checked to reach no log line or notice.
#include "velmor/src/app/rooms.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/fixtures/title_writer.hpp"
#include "velmor-base/src/log_file.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor/testing/app/room_fakes_testing.hpp"
#include "velmor/testing/app/session_testing.hpp"

namespace velmor::app::rooms_test {
namespace {

using Events = std::vector<std::string>;

constexpr const char* PASSWORD = "crimson-lantern-42";

class Rooms : public ::testing::Test {
 protected:
  Rooms() {
    app.room_services = testing::recorded_room_services(record);
    app.ui.room_password = PASSWORD;
  }

  // Whatever a case did, the password went only to the room services.
  void TearDown() override {
    for (const std::string& line : log::log_state().lines()) {
      EXPECT_EQ(line.find(PASSWORD), std::string::npos) << line;
    }
    EXPECT_EQ(app.ui.notice.value_or("").find(PASSWORD), std::string::npos);
  }

  Events take_events() { return std::exchange(record.events, {}); }

  testing::RoomRecord record;
  testing::TestApp test_app{std::nullopt};
  App& app = *test_app.app;
};

TEST_F(Rooms, TheRoomIsNamedAndJoinedWithTheDisplayNickname) {
  struct Case {
    const char* nickname;
    const char* room_name;
    const char* opened_as;
    const char* joined_as;
  };
  const std::vector<Case> cases = {
      {"", "", "Player's room", "Player"},
      {"   ", " \t ", "Player's room", "Player"},
      {"  Kestrel  ", "", "Kestrel's room", "Kestrel"},
      {"Kestrel", "  Night Den  ", "Night Den", "Kestrel"},
      // Fifteen accented letters: ten are kept, each one a character of two bytes.
      {"ÉéÈèÊêËëÀàÂâÄäÇ", "", "ÉéÈèÊêËëÀà's room", "ÉéÈèÊêËëÀà"},
  };
  app.settings.room_port = 24873;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nickname);
    app.settings.nickname = c.nickname;
    app.settings.room_name = c.room_name;
    app.leave_room();
    record.next_port = 5000;
    (void)take_events();
    app.open_room();
    EXPECT_EQ(take_events(),
              (Events{fmt::format("open 24873 '{}' '{}' 16", c.opened_as, PASSWORD),
                      fmt::format("join '127.0.0.1:5000' '{}' '{}'", c.joined_as, PASSWORD)}));
    EXPECT_NE(app.room_host, nullptr);
    EXPECT_NE(app.room, nullptr);
    EXPECT_FALSE(app.ui.notice.has_value());
  }
}

TEST_F(Rooms, OpeningWhileHostingReplacesTheRoomAndItsMember) {
  app.open_room();
  (void)take_events();
  app.open_room();
  // The new room is open before the old one closes; its member replaces the old member.
  EXPECT_EQ(
      take_events(),
      (Events{fmt::format("open 24873 'Player's room' '{}' 16", PASSWORD), "host 1 closed",
              fmt::format("join '127.0.0.1:5001' 'Player' '{}'", PASSWORD), "client 2 left"}));
  EXPECT_EQ(app.room_host->port(), 5001);
}

TEST_F(Rooms, AFailedSelfJoinClosesTheNewRoomAndKeepsTheClientBefore) {
  app.join_room("10.0.0.7:24873");
  ASSERT_NE(app.room, nullptr);
  const seams::RoomClient* remote = app.room.get();
  (void)take_events();

  record.refuse_join = "the room did not answer";
  app.open_room();
  EXPECT_EQ(take_events(), (Events{fmt::format("open 24873 'Player's room' '{}' 16", PASSWORD),
                                   fmt::format("join '127.0.0.1:5000' 'Player' '{}'", PASSWORD),
                                   "host 2 closed"}));
  EXPECT_EQ(app.room_host, nullptr);
  EXPECT_EQ(app.room.get(), remote);
  EXPECT_EQ(app.ui.notice, "Could not join the room, the room did not answer.");
}

TEST_F(Rooms, AListenerThatCannotOpenChangesNothing) {
  app.open_room();
  (void)take_events();
  record.refuse_open = "Address already in use";
  app.settings.room_port = 24999;
  app.open_room();
  EXPECT_EQ(take_events(), (Events{fmt::format("open 24999 'Player's room' '{}' 16", PASSWORD)}));
  EXPECT_EQ(app.ui.notice, "The room could not be opened on port 24999, Address already in use");
  EXPECT_NE(app.room_host, nullptr);
  EXPECT_NE(app.room, nullptr);
}

TEST_F(Rooms, AJoinTrimsTheAddressAndLinksTheRunningTitle) {
  test_app.start_session(testing::PORT_TITLE);
  app.session->name = "Cinderwing";
  app.join_room("  10.0.0.7:24873 \n");
  EXPECT_EQ(take_events(), (Events{fmt::format("join '10.0.0.7:24873' 'Player' '{}'", PASSWORD)}));
  EXPECT_NE(app.session->system->room, nullptr);
  EXPECT_EQ(record.texts, (std::vector<std::string>{"Cinderwing"}));

  // A second room: the old link goes before the new client links again.
  app.join_room("10.0.0.8:24873");
  EXPECT_EQ(take_events(), (Events{fmt::format("join '10.0.0.8:24873' 'Player' '{}'", PASSWORD),
                                   "client 1 left", "link 2 dropped"}));
  EXPECT_EQ(record.texts, (std::vector<std::string>{"Cinderwing", "Cinderwing"}));
}

TEST_F(Rooms, LeavingDropsTheGuestTheClientTheHostThenTheLink) {
  test_app.start_session(testing::PORT_TITLE);
  app.open_room();
  app.dlp_guest = app.room_services.make_dlp_guest(app.room->link());
  (void)take_events();
  // host 1, client 2, the session's link 3, the guest's link 4, guest 5.
  app.leave_room();
  EXPECT_EQ(take_events(), (Events{"guest 5 dropped", "link 4 dropped", "client 2 left",
                                   "host 1 closed", "link 3 dropped"}));
  EXPECT_EQ(app.dlp_guest, nullptr);
  EXPECT_EQ(app.room, nullptr);
  EXPECT_EQ(app.room_host, nullptr);
  EXPECT_EQ(app.session->system->room, nullptr);
}

seams::DlpOffer offer(std::uint64_t title, std::uint32_t node_low, std::uint32_t guests,
                      std::uint32_t limit, bool decrypted, velmor::testing::Bytes smdh = {}) {
  return {.title_id = title,
          .node = {node_low, 0x0000ABCD},
          .guests = guests,
          .guest_limit = limit,
          .smdh = std::move(smdh),
          .decrypted = decrypted};
}

TEST(DlpOfferRows, NameHostAndAvailabilityOfEachOffer) {
  constexpr std::uint64_t LOCAL = 0x0004000100042A00;
  constexpr std::uint64_t REMOTE = 0x0004000100031300;
  LibraryState library;
  library.skipped = {{"/games/notes.txt", "no game", 0}, {"/games/child.cia", "no game", LOCAL}};
  const std::vector<RoomMember> members = {{"Kestrel", 0x0000ABCD00000001},
                                           {"Wren", 0x0000ABCD00000002},
                                           {"Second Wren", 0x0000ABCD00000002}};
  velmor::testing::SmdhFields banner;
  banner.short_title = "Ember Run";
  const std::vector<seams::DlpOffer> offers = {
      // Full, although the library holds a copy.
      offer(LOCAL, 1, 3, 3, false),
      // A host that left the room; the game is in the library.
      offer(LOCAL, 9, 0, 3, false),
      // Encrypted on the card, nobody has a copy; its banner names it.
      offer(REMOTE, 2, 1, 4, false, velmor::testing::smdh_image(banner)),
      // The host has a decrypted copy.
      offer(REMOTE, 2, 0, 2, true),
  };
  const std::string encrypted(OFFER_ENCRYPTED);
  const std::vector<DlpOfferRow> expected = {
      {"0004000100042A00", "Kestrel", false, std::string(OFFER_FULL), LOCAL, 3, 3},
      {"0004000100042A00", "", true, std::nullopt, LOCAL, 0, 3},
      {"Ember Run", "Wren", false, encrypted, REMOTE, 1, 4},
      {"0004000100031300", "Wren", true, std::nullopt, REMOTE, 0, 2},
  };
  EXPECT_EQ(dlp_offer_rows(library, offers, members), expected);
}

}  // namespace
}  // namespace velmor::app::rooms_test
