// The front end's rooms over the real services: the program opens a room on a free port, joins
// it through 127.0.0.1 and links the running title; a raw member written in Python then sees
// the exact frames the room sends. The Download Play guest in the seam's form, over an
// in-memory room.
#include "velmor/src/app/room_services.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "velmor-base/src/log_file.hpp"
#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/room/room_messages.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/room/loop_link_test_support.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/room_view.hpp"
#include "velmor/src/app/rooms.hpp"
#include "velmor/testing/app/session_testing.hpp"

namespace velmor::app {
namespace {

// Pasted into a Python literal inside a single-quoted shell argument, so it must hold no quotes or
// backslashes. It is also distinctive enough to search the log for.
constexpr const char* PASSWORD = "amber-heron-17";

// A member that says hello and prints each frame it receives as hex, one a line, until a
// member list names `text` or ten seconds pass.
std::vector<std::string> python_member_frames(std::uint16_t port, const std::string& text) {
  // The script is passed to the shell in single quotes, so it may not contain one itself, and fmt
  // reads its braces as placeholders. Each frame is a four-byte little-endian length followed by
  // that many bytes, and the printed hex includes the length.
  const std::string script = fmt::format(
      R"(
import socket, struct, sys
s = socket.create_connection(("127.0.0.1", {0}), timeout=10)
def put_str(b): return bytes([len(b)]) + b
body = bytes([0, 1]) + put_str(b"py") + put_str(b"{1}")
s.sendall(struct.pack("<I", len(body)) + body)
def exact(n):
    out = b""
    while len(out) < n:
        part = s.recv(n - len(out))
        if not part: sys.exit(1)
        out += part
    return out
while True:
    head = exact(4)
    frame = head + exact(struct.unpack("<I", head)[0])
    print(frame.hex(), flush=True)
    if frame[4] == 2 and b"{2}" in frame: break
)",
      port, PASSWORD, text);
  const std::string command = "python3 -c '" + script + "'";
  std::vector<std::string> lines;
  // A failed popen gives an empty list, which the caller's size check turns into a test failure.
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return lines;
  char buffer[4096];
  // A read takes at most 4095 characters, enough for a frame of 2047 bytes as 4094 hex digits and
  // a newline. A longer frame would be split over two entries.
  while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
    std::string line(buffer);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  (void)::pclose(out);
  return lines;
}

// Builds the expected text of a whole frame from its body. Only the two low length bytes are
// filled in, so the body must stay below 65536 bytes. The welcome below has 7 + 14 = 21 bytes and
// so starts with 15000000.
std::string hex(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> body;
  for (const auto& p : parts) body.insert(body.end(), p.begin(), p.end());
  std::string out =
      fmt::format("{:02x}{:02x}{:02x}{:02x}", body.size() & 0xFF, (body.size() >> 8) & 0xFF, 0, 0);
  for (auto b : body) out += fmt::format("{:02x}", b);
  return out;
}

// One length byte and then the characters, as `put_str` does in the script, so the text can have
// at most 255 bytes.
std::vector<std::uint8_t> str(std::string_view s) {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(s.size())};
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

TEST(RoomServicesThroughTheApp, OpeningARoomJoinsItAndLinksTheRunningTitle) {
  testing::TestApp test_app{std::nullopt};
  App& app = *test_app.app;
  // Port 0 asks for a free port, so the real number has to be read back from `room_host`.
  app.settings.room_port = 0;
  app.ui.room_password = PASSWORD;
  // The title has to be running before the room is opened, since the checks below expect opening
  // to link it.
  test_app.start_session(testing::PORT_TITLE);
  app.session->name = "Cinderwing";

  app.open_room();
  ASSERT_FALSE(app.ui.notice.has_value()) << *app.ui.notice;
  ASSERT_NE(app.room_host, nullptr);
  ASSERT_NE(app.room, nullptr);
  EXPECT_NE(app.room_host->port(), 0);
  EXPECT_TRUE(app.room->connected());
  ASSERT_NE(app.session->system->room, nullptr);
  EXPECT_TRUE(app.session->system->room->connected());
  // The program is the room's first member and gets the address ending in 1; the Python member
  // that joins next gets 2.
  EXPECT_EQ(app.session->system->room->mac(), (core::room::Mac{0x02, 0x56, 0x4D, 0, 0, 1}));

  // Blocks until the script ends, which is normally when a member list with the session's name
  // arrives. That list is therefore the last frame returned.
  const auto frames = python_member_frames(app.room_host->port(), "Cinderwing");
  ASSERT_GE(frames.size(), 2u);
  // Welcome: the second MAC and the room's name.
  EXPECT_EQ(frames.front(), hex({{0x00, 0x02, 0x56, 0x4D, 0, 0, 2}, str("Player's room")}));
  // The list that names the title: the program's member with the session's name, then Python.
  EXPECT_EQ(frames.back(), hex({{0x02, 0x02},
                                str("Player"),
                                {0x02, 0x56, 0x4D, 0, 0, 1},
                                str("Cinderwing"),
                                str("py"),
                                {0x02, 0x56, 0x4D, 0, 0, 2},
                                str("")}));

  // Leaving has to drop both the client and the room that the program hosts.
  app.leave_room();
  EXPECT_EQ(app.room, nullptr);
  EXPECT_EQ(app.room_host, nullptr);
  // The password has been used for hosting and for two joins by now, and no log line may contain
  // it.
  for (const std::string& line : log::log_state().lines()) {
    EXPECT_EQ(line.find(PASSWORD), std::string::npos) << line;
  }
}

TEST(RoomServicesThroughTheApp, TheWindowsViewNamesTheRoomItsMembersAndTheGuestsOffers) {
  testing::TestApp test_app{std::nullopt};
  App& app = *test_app.app;
  EXPECT_FALSE(room_view(app).has_value());
  app.settings.room_port = 0;
  app.settings.room_name = "Lakeside";
  app.settings.nickname = "Tess";
  app.open_room();
  ASSERT_NE(app.room, nullptr) << app.ui.notice.value_or("");
  // The member list comes over the connection: wait for it.
  std::optional<menus::RoomView> view;
  // Tries up to 200 times with 10 ms between, so a list that never arrives fails the test after
  // about two seconds.
  for (int i = 0; i < 200 && (!view || view->members.empty()); ++i) {
    view = room_view(app);
    ::usleep(10'000);
  }
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->room_name, "Lakeside");
  EXPECT_TRUE(view->hosting);
  EXPECT_EQ(view->port, app.room_host->port());
  ASSERT_EQ(view->members.size(), 1u);
  EXPECT_EQ(view->members[0].name, "Tess");
  EXPECT_EQ(view->members[0].game, "");
  // Without a game running the guest lists what the room offers: nothing yet.
  EXPECT_FALSE(view->download_play.has_value());
  // The guest's part of the view is absent until this poll. Afterwards it is present with an empty
  // offer list, which is a different state from having no guest.
  app.poll_room();
  view = room_view(app);
  ASSERT_TRUE(view && view->download_play);
  EXPECT_TRUE(view->download_play->offers.empty());
  EXPECT_FALSE(view->download_play->session_status.has_value());
  app.leave_room();
  EXPECT_FALSE(room_view(app).has_value());
}

TEST(RoomServicesThroughTheApp, JoiningWhereNoRoomListensSaysSo) {
  testing::TestApp test_app{std::nullopt};
  App& app = *test_app.app;
  // The address lacks a port, so the attempt fails on the text itself and the notice carries the
  // reason.
  app.join_room("127.0.0.1");
  EXPECT_EQ(app.ui.notice,
            "Could not join the room, 127.0.0.1 is not an address, it names no port.");
  EXPECT_EQ(app.room, nullptr);
}

using DlpWire = core::room::WirelessMessage;

// Sends a wireless message to one member in the encoded form that the guest receives as a payload.
void host_says(core::RoomLink& host, const core::room::Mac& to, const DlpWire& message) {
  host.send(core::room::ToRoom{
      core::room::ToRoom::Send{to, core::room::encode_wireless_message(message)}});
}

TEST(RoomServicesDlpGuest, OffersCarryTheHostsMacAndTheGameArrivesWithItsHostDetails) {
  auto loop = std::make_shared<core::room::testing::LoopRoom>();
  const std::unique_ptr<seams::DlpGuest> guest = room_services().make_dlp_guest(loop->link());
  ASSERT_NE(guest, nullptr);
  // The guest holds the loop's first link, so this is its address. The second link is made only to
  // use up a number, which gives the host the address ending in 3.
  const core::room::Mac mine{0x02, 0x56, 0x4D, 0, 0, 1};
  (void)loop->link();
  const auto host = loop->link();  // 02:56:4D:00:00:03
  host_says(*host, mine,
            DlpWire{DlpWire::DlpOffer{core::room::Offer{
                .child = 0x0004000100042A00, .smdh = {}, .size = 9, .guests = 1, .most = 3}}});
  guest->poll();
  // An offer alone opens no session, so there is no outcome yet.
  EXPECT_FALSE(guest->outcome().has_value());
  ASSERT_EQ(guest->offers().size(), 1u);
  const seams::DlpOffer& offer = guest->offers()[0];
  EXPECT_EQ(offer.title_id, 0x0004000100042A00u);
  // The MAC's first byte is the lowest: 02 56 4D 00 00 03 reads as 0x0300004D5602.
  EXPECT_EQ(offer_host(offer), 0x030000'4D5602u);
  EXPECT_EQ(offer.guests, 1u);
  EXPECT_EQ(offer.guest_limit, 3u);
  EXPECT_FALSE(offer.decrypted);

  // The node address finds the host again: its room receives the join.
  const seams::NodeInfo node = seams::NodeInfo::make(7, "Wren");
  guest->ask_to_join(offer_host(offer), node, false);
  EXPECT_EQ(guest->outcome(), seams::DlpOutcome{seams::DlpStage::asking});
  const auto joins = host->take_inbox();
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].from, mine);
  EXPECT_EQ(core::room::decode_wireless_message(joins[0].payload),
            (DlpWire{DlpWire::DlpJoin{{node.bytes.begin(), node.bytes.end()}}}));

  // Both messages wait for the same poll, which goes through the start and the first piece. The
  // piece has offset 0, a total of 9 and four bytes, hence the progress 4 of 9.
  host_says(*host, mine, DlpWire{DlpWire::DlpStart{}});
  host_says(*host, mine, DlpWire{DlpWire::DlpPiece{0, 9, {1, 2, 3, 4}}});
  guest->poll();
  EXPECT_EQ(guest->outcome(), seams::DlpOutcome{seams::DlpStage::downloading});
  EXPECT_EQ(guest->progress(), (seams::DlpProgress{4, 9}));
  // Offset 4 continues where the first piece ended, and its five bytes complete the nine. Progress
  // then falls back to zero because it is kept only while downloading.
  host_says(*host, mine, DlpWire{DlpWire::DlpPiece{4, 9, {5, 6, 7, 8, 9}}});
  guest->poll();
  EXPECT_EQ(guest->outcome(), seams::DlpOutcome{seams::DlpStage::ready});
  EXPECT_EQ(guest->progress(), seams::DlpProgress{});
  host_says(*host, mine,
            DlpWire{DlpWire::DlpBegin{{'o', 'p', 'e', 'n', '-', 's', 'e', 's', 'a', 'm', 'e'}}});
  guest->poll();
  // Six MAC bytes, then the passphrase, then a zero. Of its eleven characters only the nine of
  // "open-sesa" arrive.
  const std::array<std::uint8_t, 16> details = {0x02, 0x56, 0x4D, 0,   0,   3,   'o', 'p',
                                                'e',  'n',  '-',  's', 'e', 's', 'a', 0};
  EXPECT_EQ(
      guest->outcome(),
      (seams::DlpOutcome{seams::DlpGameArrived{
          .cia = std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}, .host_details = details}}));
  // Taken once; the next polls have no session to report.
  EXPECT_TRUE(guest->take_outcome().has_value());
  guest->poll();
  EXPECT_FALSE(guest->outcome().has_value());

  // An ended session is reported once with its reason, and stays until it is taken.
  guest->ask_to_join(offer_host(offer), node, true);
  host_says(*host, mine, DlpWire{DlpWire::DlpRefused{}});
  // The first poll records the refusal and gives up the session. The second finds no session and
  // must still keep the untaken end.
  guest->poll();
  guest->poll();
  EXPECT_EQ(guest->take_outcome(),
            seams::DlpOutcome{seams::DlpStopped{"the host turned this console away"}});
  guest->poll();
  EXPECT_FALSE(guest->outcome().has_value());
}

}  // namespace
}  // namespace velmor::app
