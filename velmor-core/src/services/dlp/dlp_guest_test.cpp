// The Download Play guest over an in-memory room and a clock the tests move: the offers it keeps
// and forgets, a session from the join to the start, the pieces it refuses, leaving, and the
// room's loss.
#include "velmor-core/src/services/dlp/dlp_guest.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmor-core/src/room/room_messages.hpp"
#include "velmor-core/testing/room/loop_link_test_support.hpp"

namespace velmor::core::services {
namespace {

using Wire = room::WirelessMessage;
using Stage = DlpGuestStage;
using std::chrono::milliseconds;

// What the guest sent, to whom.
struct Sent {
  room::Mac to{};
  Wire message;
  bool operator==(const Sent&) const = default;
};

// Drives a DlpGuest through an in-memory room in which the hosts are plain links and time moves by
// hand. A test queues messages with from or offer, calls at to set the clock and poll once, then
// compares the stage, the offers kept and everything the guest sent. Queued messages have no
// effect on the guest until that poll, so several can be handled in one step. Tests that need a
// new room for each case build their own in place of the fixture's.
class DlpGuestTest : public ::testing::Test {
 protected:
  std::shared_ptr<room::testing::LoopRoom> loop = std::make_shared<room::testing::LoopRoom>();
  // Shared with the lambda the guest holds, so that moving the time here changes what the guest
  // reads.
  std::shared_ptr<std::chrono::steady_clock::time_point> clock =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(2));
  // Members are initialised in the order declared, so the room and the clock must stand above the
  // guest, and guest_mac below it.
  DlpGuest guest{loop->link(), [c = clock] { return *c; }};
  const room::Mac guest_mac = guest.link().mac();
  std::unique_ptr<RoomLink> host = loop->link();
  std::unique_ptr<RoomLink> other = loop->link();
  const std::vector<std::uint8_t> node = std::vector<std::uint8_t>(40, 0x4E);

  void from(RoomLink& link, const Wire& message) {
    link.send(room::ToRoom{room::ToRoom::Send{guest_mac, room::encode_wireless_message(message)}});
  }
  void offer(RoomLink& link, std::uint64_t child, std::uint8_t guests) {
    from(link, Wire{Wire::DlpOffer{room::Offer{.child = child,
                                               .smdh = {1, 2, 3},
                                               .size = 0x9000,
                                               .guests = guests,
                                               .most = 4,
                                               .sends_child = true}}});
  }
  // Times count from the fixture's starting point and not from the previous call, so a test passes
  // growing values.
  void at(milliseconds since_start) {
    *clock = std::chrono::steady_clock::time_point(std::chrono::hours(2)) + since_start;
    guest.poll();
  }
  // Returns the whole history since the test began, which is why the expectations list the join
  // first. A message that does not decode fails the test and is left out.
  [[nodiscard]] std::vector<Sent> sent() const {
    std::vector<Sent> out;
    for (const room::ToRoom& item : loop->sent_by(guest_mac)) {
      const auto& send = std::get<room::ToRoom::Send>(item.value);
      auto decoded = room::decode_wireless_message(send.payload);
      EXPECT_TRUE(decoded.has_value());
      if (decoded) out.push_back({send.to, std::move(*decoded)});
    }
    return out;
  }
  // Needs a session, since the optional is read without a check.
  [[nodiscard]] const Stage& stage() const { return guest.session()->stage; }
  // Identifies offers by their child ID alone, in the order their hosts were first seen.
  [[nodiscard]] std::vector<std::uint64_t> offered() const {
    std::vector<std::uint64_t> out;
    for (const DlpOfferSeen& o : guest.offers()) out.push_back(o.offer.child);
    return out;
  }
};

TEST_F(DlpGuestTest, OffersStayWhileRepeatedOnePerHostAndGoFourSecondsAfterTheLast) {
  for (int s = 0; s <= 3; ++s) {
    // The guest count rises with each repeat, so finding 3 afterwards shows that the entry was
    // updated and not merely kept.
    offer(*host, 0xA, static_cast<std::uint8_t>(s));
    at(milliseconds(1000 * s));
    EXPECT_EQ(offered(), std::vector<std::uint64_t>{0xA}) << s;
  }
  // The repeated offer replaced the first; a second host is a second entry, whatever the
  // session.
  EXPECT_EQ(guest.offers()[0].offer.guests, 3u);
  EXPECT_EQ(guest.offers()[0].host, host->mac());
  // Joining the other host shows that offers are collected from all members, not only from the
  // session's host.
  guest.ask_to_join(other->mac(), node, false);
  offer(*other, 0xB, 0);
  at(milliseconds(5000));
  EXPECT_EQ(offered(), (std::vector<std::uint64_t>{0xA, 0xB}));
  // The first host was last seen at 3000 ms, so its offer is 3999 ms old here, and exactly 4000 ms
  // old at the next step, where it goes.
  at(milliseconds(6999));
  EXPECT_EQ(offered(), (std::vector<std::uint64_t>{0xA, 0xB}));
  at(milliseconds(7000));
  EXPECT_EQ(offered(), std::vector<std::uint64_t>{0xB});
  // The second offer was seen at 5000 ms and reaches the same limit now.
  at(milliseconds(9000));
  EXPECT_TRUE(guest.offers().empty());
}

TEST_F(DlpGuestTest, AGuestWithTheChildNeedsNothingAndStartsWithoutBytes) {
  guest.ask_to_join(host->mac(), node, true);
  EXPECT_EQ(stage(), Stage{Stage::Asking{}});
  from(*host, Wire{Wire::DlpTaken{2}});
  // The taken and the start are handled in one poll. As the guest has the child, the start leads
  // straight to Ready without Downloading.
  from(*host, Wire{Wire::DlpStart{}});
  at(milliseconds(0));
  EXPECT_EQ(stage(), Stage{Stage::Ready{}});
  // A begin of another member is not the host's.
  from(*other, Wire{Wire::DlpBegin{{'x'}}});
  // Had the sender not been compared with the session's host, this begin would have moved the
  // stage to Starting.
  at(milliseconds(10));
  EXPECT_EQ(stage(), Stage{Stage::Ready{}});
  // Eleven bytes are sent and nine kept, so the "e" and the "!" are cut and the tenth byte stays
  // zero.
  from(*host, Wire{Wire::DlpBegin{{'p', 'a', 's', 's', 'p', 'h', 'r', 'a', 's', 'e', '!'}}});
  at(milliseconds(20));
  EXPECT_EQ(
      stage(),
      (Stage{Stage::Starting{.child = std::nullopt,
                             .host = host->mac(),
                             .passphrase = {'p', 'a', 's', 's', 'p', 'h', 'r', 'a', 's', 0}}}));
  // No DlpReady appears, because only a piece that completes the child sends one; here the need of
  // false already tells the host.
  EXPECT_EQ(sent(), (std::vector<Sent>{{host->mac(), Wire{Wire::DlpJoin{node}}},
                                       {host->mac(), Wire{Wire::DlpNeed{false}}}}));
}

TEST_F(DlpGuestTest, PiecesAreTakenOnlyInOrderWithinTheAnnouncedTotal) {
  guest.ask_to_join(host->mac(), node, false);
  from(*host, Wire{Wire::DlpTaken{2}});
  at(milliseconds(0));
  EXPECT_EQ(stage(), Stage{Stage::Joined{}});
  // This second taken finds the guest joined already and changes nothing.
  from(*host, Wire{Wire::DlpTaken{3}});
  // Not a message at all, then a piece before the start.
  host->send(room::ToRoom{room::ToRoom::Send{guest_mac, {0xFF, 0xFF}}});
  // Dropped because the guest is not downloading yet. Were it kept, the received bytes would not
  // start from zero after the start.
  from(*host, Wire{Wire::DlpPiece{0, 0x10000, std::vector<std::uint8_t>(0x8000, 1)}});
  from(*host, Wire{Wire::DlpStart{}});
  at(milliseconds(10));
  EXPECT_EQ(stage(), (Stage{Stage::Downloading{0, 0}}));

  const std::vector<std::uint8_t> first(0x8000, 0x11);
  const std::vector<std::uint8_t> second(0x7000, 0x22);
  struct Dropped {
    const char* name;
    Wire::DlpPiece piece;
  };
  // The first piece starts at 0x8000 while nothing is held, the second announces one byte more
  // than the limit, and the third brings 0x8000 bytes for a total of 0x7FFF.
  const std::vector<Dropped> dropped = {
      {"past what was received", {0x8000, 0xF000, first}},
      {"a total over 64 MiB", {0, 0x4000001, first}},
      {"past its own total", {0, 0x7FFF, first}},
  };
  for (const Dropped& d : dropped) {
    SCOPED_TRACE(d.name);
    from(*host, Wire{d.piece});
    at(milliseconds(20));
    EXPECT_EQ(stage(), (Stage{Stage::Downloading{0, 0}}));
    EXPECT_TRUE(guest.session()->received.empty());
  }
  // That this piece is taken also shows that the refused ones left no total behind, since a
  // remembered one would clash with 0xF000.
  from(*host, Wire{Wire::DlpPiece{0, 0xF000, first}});
  at(milliseconds(30));
  EXPECT_EQ(stage(), (Stage{Stage::Downloading{0x8000, 0xF000}}));
  // The total may not change once announced, and a taken console stays where it is.
  from(*host, Wire{Wire::DlpPiece{0x8000, 0x10000, std::vector<std::uint8_t>(0x8000, 0x33)}});
  from(*host, Wire{Wire::DlpTaken{2}});
  // The refused piece fits its own total of 0x10000 exactly, so only the change from 0xF000 turns
  // it away.
  at(milliseconds(40));
  EXPECT_EQ(stage(), (Stage{Stage::Downloading{0x8000, 0xF000}}));
  // Brings the bytes to 0x8000 + 0x7000 = 0xF000, the announced total, which ends the download.
  // The taken that follows in the same poll must not undo Ready.
  from(*host, Wire{Wire::DlpPiece{0x8000, 0xF000, second}});
  from(*host, Wire{Wire::DlpTaken{2}});
  at(milliseconds(50));
  EXPECT_EQ(stage(), Stage{Stage::Ready{}});

  from(*host, Wire{Wire::DlpBegin{{'d', 'l'}}});
  at(milliseconds(60));
  // The child handed over has to be both pieces joined in order, 0xF000 bytes in all.
  std::vector<std::uint8_t> whole = first;
  whole.insert(whole.end(), second.begin(), second.end());
  const auto* starting = std::get_if<Stage::Starting>(&stage().value);
  ASSERT_NE(starting, nullptr);
  EXPECT_TRUE(starting->child == whole);
  // The eight bytes after "dl" are zero in both arrays.
  EXPECT_EQ(starting->passphrase, (std::array<std::uint8_t, 10>{'d', 'l'}));
  // The refused pieces were answered with nothing, and the finished child is reported once.
  EXPECT_EQ(sent(), (std::vector<Sent>{{host->mac(), Wire{Wire::DlpJoin{node}}},
                                       {host->mac(), Wire{Wire::DlpNeed{true}}},
                                       {host->mac(), Wire{Wire::DlpReady{}}}}));
}

TEST_F(DlpGuestTest, LeavingTellsTheHostOnlyWhileTheSessionIsUnderWay) {
  struct Case {
    const char* name;
    std::vector<Wire> before;  // what the host sent first
    bool told;
  };
  // The messages bring the session to the stage in question before it is left. A begin with an
  // empty passphrase is enough to start.
  const std::vector<Case> cases = {
      {"asking", {}, true},
      {"downloading", {Wire{Wire::DlpTaken{2}}, Wire{Wire::DlpStart{}}}, true},
      {"turned away", {Wire{Wire::DlpRefused{}}}, false},
      {"ended by the host", {Wire{Wire::DlpStart{}}, Wire{Wire::DlpLeave{}}}, false},
      {"starting", {Wire{Wire::DlpStart{}}, Wire{Wire::DlpBegin{{}}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new room for each case keeps the counts of sent messages apart.
    auto fresh = std::make_shared<room::testing::LoopRoom>();
    DlpGuest g{fresh->link()};
    auto h = fresh->link();
    const room::Mac mine = g.link().mac();
    // The guest has the child, so a start alone makes it Ready and a begin can follow without any
    // pieces.
    g.ask_to_join(h->mac(), node, true);
    for (const Wire& w : c.before) {
      h->send(room::ToRoom{room::ToRoom::Send{mine, room::encode_wireless_message(w)}});
    }
    g.poll();
    // Counted after the poll, because handling a start already sends a DlpNeed that must not be
    // taken for the leave.
    const std::size_t before = fresh->sent_by(mine).size();
    g.leave();
    EXPECT_FALSE(g.session().has_value());
    const auto after = fresh->sent_by(mine);
    // Asserted and not just expected, as the check below reads the last element.
    ASSERT_EQ(after.size(), before + (c.told ? 1 : 0));
    if (c.told) {
      EXPECT_EQ(after.back(),
                (room::ToRoom{room::ToRoom::Send{
                    h->mac(), room::encode_wireless_message(Wire{Wire::DlpLeave{}})}}));
    }
    g.leave();  // without a session: nothing
    EXPECT_EQ(fresh->sent_by(mine).size(), after.size());
  }
  // A second join leaves the first host before asking the next.
  guest.ask_to_join(host->mac(), node, false);
  guest.ask_to_join(other->mac(), node, false);
  EXPECT_EQ(sent(), (std::vector<Sent>{{host->mac(), Wire{Wire::DlpJoin{node}}},
                                       {host->mac(), Wire{Wire::DlpLeave{}}},
                                       {other->mac(), Wire{Wire::DlpJoin{node}}}}));
}

TEST_F(DlpGuestTest, TheRoomsLossFailsEverySessionButOneThatStarts) {
  guest.ask_to_join(host->mac(), node, false);
  from(*host, Wire{Wire::DlpStart{}});
  // Only 0x8000 of 0x9000 bytes arrive, so the room is lost in the middle of the download.
  from(*host, Wire{Wire::DlpPiece{0, 0x9000, std::vector<std::uint8_t>(0x8000, 7)}});
  at(milliseconds(0));
  EXPECT_EQ(stage(), (Stage{Stage::Downloading{0x8000, 0x9000}}));
  loop->cut();
  // The loss takes effect in the poll and not at the cut, so the stage changes only here.
  at(milliseconds(10));
  EXPECT_EQ(stage(), Stage{Stage::Failed{"the room closed"}});

  // A reason already given yields to the room's loss; a start does not.
  for (const bool starts : {false, true}) {
    auto fresh = std::make_shared<room::testing::LoopRoom>();
    DlpGuest g{fresh->link()};
    auto h = fresh->link();
    g.ask_to_join(h->mac(), node, true);
    // The guest has the child, so a start and a begin reach Starting; a refusal alone gives Failed
    // with the reason that the host turned it away.
    for (const Wire& w : starts ? std::vector<Wire>{Wire{Wire::DlpStart{}}, Wire{Wire::DlpBegin{}}}
                                : std::vector<Wire>{Wire{Wire::DlpRefused{}}}) {
      h->send(room::ToRoom{room::ToRoom::Send{g.link().mac(), room::encode_wireless_message(w)}});
    }
    // Polled once before the cut so that the stage under test is reached while the room still
    // stands.
    g.poll();
    fresh->cut();
    g.poll();
    if (starts) {
      // The child and the passphrase are already in hand, so losing the room no longer matters.
      EXPECT_TRUE(std::holds_alternative<Stage::Starting>(g.session()->stage.value));
    } else {
      EXPECT_EQ(g.session()->stage, Stage{Stage::Failed{"the room closed"}});
    }
  }
}

}  // namespace
}  // namespace velmor::core::services
