// The Download Play host over an in-memory room: its commands, guests joining and being
// accepted, the distribution of the child in pieces, the records the title reads, the offers
// and the lack of a room.
#include "velmor-core/src/services/dlp/dlp.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testing/fixtures/temp_folder.hpp"
#include "velmor-core/src/kernel/ticks.hpp"
#include "velmor-core/src/room/room_messages.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/room/loop_link_test_support.hpp"
#include "velmor-core/testing/services/dlp/dlp_test_support.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"
#include "velmor-fs/src/game_image.hpp"

namespace velmor::core::services {
namespace {

using HostWire = room::WirelessMessage;
using dlp_test::CHILD_TITLE;

// Guest address that the guest-list test maps as scratch memory; command 0x000B writes its ids
// there.
constexpr std::uint32_t LIST_AT = 0x08000000;
constexpr std::uint32_t RESULT_BAD_CHANNEL = 0xD8E0AFFD;
// Answers the passphrase command 0x0008 while the child is still being sent, or while a guest has
// not got ready.
constexpr std::uint32_t RESULT_NOT_READY = 0xC8A0AFEA;
// An unknown id gives this code from 0x0009 and 0x000A, which act on a guest, while the reading
// commands 0x000C and 0x000D give RESULT_NO_CLIENT for the same mistake.
constexpr std::uint32_t RESULT_NO_GUEST = 0xC880AFFA;
constexpr std::uint32_t RESULT_NO_CLIENT = 0xC880AFEF;
// Expected in two cases: a request made with no room before the host is initialised, and a command
// id outside 0x01 to 0x10.
constexpr std::uint32_t RESULT_OFF = 0xC9411002;

// Byte i holds 0x10 + i, so a value read back tells which offset it came from: the word 0x13121110
// is bytes 0 to 3.
std::vector<std::uint8_t> node_record(std::uint8_t size) {
  std::vector<std::uint8_t> node(size);
  for (std::uint8_t i = 0; i < size; ++i) node[i] = static_cast<std::uint8_t>(0x10 + i);
  return node;
}

// The System under test holds one link to the in-memory room and is the host; each guest is
// another link that a test opens by hand. Nothing runs by itself: commands go in through call,
// guest messages reach the host only when deliver empties its inbox, and offers and pieces leave
// only on Dlp::tick. A test therefore controls the exact order of events.
class DlpHost : public ServiceFixture {
 protected:
  std::shared_ptr<room::testing::LoopRoom> loop = std::make_shared<room::testing::LoopRoom>();
  velmor::testing::TempFolder folder;

  void SetUp() override {
    ServiceFixture::SetUp();
    system->room = loop->link();
  }
  [[nodiscard]] Dlp& dlp() const { return system->service_states.dlp; }
  void call(std::initializer_list<std::uint32_t> words) { send("dlp:SRVR", words); }
  // Sends command 0x0001 and expects result 0. A failed ASSERT in a helper ends only the helper,
  // so the test itself goes on after it.
  void initialise(std::uint8_t most) {
    call({0x00010183, 0x1000, most});
    ASSERT_EQ(word(1), 0u);
  }
  // Command 0x0005 takes the manual flag and then the channel. Channel 1 is accepted here, while
  // channel 3 is the refused case in the joining test.
  void accept_guests(bool manual = false) {
    call({0x00050080, manual ? 1u : 0u, 1});
    ASSERT_EQ(word(1), 0u);
  }
  // The card with its child in the System, and a decrypted child file of that many bytes.
  void load_card(std::uint64_t program_id = velmor::testing::TITLE_ID,
                 std::size_t content_size = 0x100) {
    system->image = dlp_test::open_card(dlp_test::dlp_card(program_id, content_size).bytes);
  }
  // The pattern must differ between pieces. With i * 7 alone the bytes would repeat every 256, and
  // every 0x8000 piece would look the same; i / 251 adds 130 or 131 more from one piece to the
  // next, so a piece sent from the wrong offset fails the comparison.
  std::vector<std::uint8_t> child_file(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    const auto path = folder.path() / "child.cia";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the host can open the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    system->config.dlp_child_path = path;
    return bytes;
  }
  // The host reacting to what the guest sent since.
  void deliver() {
    // Taking the inbox empties it, so each message is handled once. item.from is the sender's MAC,
    // by which the host finds the guest.
    for (room::RoomInbound& item : system->room->take_inbox()) {
      auto message = room::decode_wireless_message(item.payload);
      ASSERT_TRUE(message.has_value());
      Dlp::react(*system, item.from, *message);
    }
  }
  // Addresses the host's own MAC and lets the host react at once, so any reply is already in the
  // guest's inbox when this returns.
  void from(RoomLink& guest, const HostWire& message) {
    guest.send(room::ToRoom{
        room::ToRoom::Send{system->room->mac(), room::encode_wireless_message(message)}});
    deliver();
  }
  // Drains the guest's inbox: the result holds only what arrived since the previous call. Tests
  // also call it just to discard messages, so that a later exact comparison sees nothing older. A
  // payload that does not decode fails the test and is left out.
  static std::vector<HostWire> received(RoomLink& guest) {
    std::vector<HostWire> out;
    for (const room::RoomInbound& item : guest.take_inbox()) {
      auto message = room::decode_wireless_message(item.payload);
      EXPECT_TRUE(message.has_value());
      if (message) out.push_back(*message);
    }
    return out;
  }
  // Needs a host that is accepting without manual accept. The reply must be exactly one DlpTaken
  // with the expected id, so an offer or any other message in the inbox fails here too.
  std::unique_ptr<RoomLink> joined_guest(std::uint16_t expect_id, std::uint8_t node_size = 40) {
    auto guest = loop->link();
    from(*guest, HostWire{HostWire::DlpJoin{node_record(node_size)}});
    EXPECT_EQ(received(*guest), std::vector{HostWire{HostWire::DlpTaken{expect_id}}});
    return guest;
  }
};

TEST_F(DlpHost, InitialiseClampsTheMostGuestsAndJoinersTakeTheFirstFreeIds) {
  struct Case {
    std::uint32_t header;
    std::uint32_t most;
    std::uint8_t want;
  };
  // The most guests is held between 1 and 15, and only the low byte of the word counts: 0 becomes
  // 1, 200 becomes 15, and 0x307 becomes 7. Commands 0x0001 and 0x000F both initialise, and each
  // reply keeps its own command id in the upper half.
  for (const Case c :
       {Case{0x00010183, 0, 1}, Case{0x000F0183, 200, 15}, Case{0x00010183, 0x307, 7}}) {
    call({c.header, 0x1000, c.most});
    EXPECT_EQ(words(2), (std::vector<std::uint32_t>{(c.header & 0xFFFF0000) | 0x40, 0})) << c.most;
    EXPECT_EQ(dlp().most_guests, c.want) << c.most;
    EXPECT_EQ(dlp().server_state, DLP_INITIALISED);
  }

  // With room for a single guest the first joiner gets id 2, and the second is refused because the
  // host is full, not because of its state.
  initialise(1);
  accept_guests();
  const auto first = joined_guest(2);
  // Asking again keeps the id and the one entry.
  from(*first, HostWire{HostWire::DlpJoin{node_record(40)}});
  EXPECT_EQ(received(*first), std::vector{HostWire{HostWire::DlpTaken{2}}});
  ASSERT_EQ(dlp().guests.size(), 1u);
  EXPECT_EQ(dlp().guests[0].stage, DLP_GUEST_ACCEPTED);
  EXPECT_EQ(dlp().guests[0].mac, first->mac());
  const auto second = loop->link();
  from(*second, HostWire{HostWire::DlpJoin{node_record(40)}});
  EXPECT_EQ(received(*second), std::vector{HostWire{HostWire::DlpRefused{}}});

  // Initialising again drops the guests untold; the freed id goes to the next.
  initialise(2);
  EXPECT_TRUE(dlp().guests.empty());
  EXPECT_TRUE(received(*first).empty());
  accept_guests();
  (void)joined_guest(2);
}

TEST_F(DlpHost, JoinsAreRefusedOutsideAcceptingAndWaitForTheTitleWithManualAccept) {
  initialise(4);
  // Initialised but not yet accepting, so the join is refused outright instead of being left to
  // wait.
  const auto early = loop->link();
  from(*early, HostWire{HostWire::DlpJoin{node_record(40)}});
  EXPECT_EQ(received(*early), std::vector{HostWire{HostWire::DlpRefused{}}});

  // Channel 3 is refused before anything changes: the state stays initialised, the manual flag in
  // the same request is not stored, and no offer is scheduled.
  call({0x00050080, 1, 3});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00050040, RESULT_BAD_CHANNEL}));
  EXPECT_EQ(dlp().server_state, DLP_INITIALISED);
  EXPECT_FALSE(dlp().manual_accept);
  EXPECT_FALSE(dlp().next_offer.has_value());

  accept_guests(true);
  const auto guest = loop->link();
  from(*guest, HostWire{HostWire::DlpJoin{node_record(40)}});
  // Under manual accept the host records the guest but stays silent until the title decides.
  EXPECT_TRUE(received(*guest).empty());
  call({0x000D0040, 2});
  // The low half of the status word is the guest's id and the upper half follows its stage: 0x4000
  // while it waits here, 0x0501 once accepted below.
  EXPECT_EQ(word(2), 0x40000002u);
  call({0x00090040, 7});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00090040, RESULT_NO_GUEST}));
  call({0x00090040, 2});
  EXPECT_EQ(word(1), 0u);
  EXPECT_EQ(received(*guest), std::vector{HostWire{HostWire::DlpTaken{2}}});
  call({0x000D0040, 2});
  EXPECT_EQ(word(2), 0x05010002u);

  // The title sends the guest away; a leave from a MAC that is no guest changes nothing.
  from(*early, HostWire{HostWire::DlpLeave{}});
  EXPECT_EQ(dlp().guests.size(), 1u);
  call({0x000A0040, 2});
  EXPECT_EQ(word(1), 0u);
  EXPECT_EQ(received(*guest), std::vector{HostWire{HostWire::DlpLeave{}}});
  EXPECT_TRUE(dlp().guests.empty());
  // The guest went with the first 0x000A, so the same id is now unknown.
  call({0x000A0040, 2});
  EXPECT_EQ(word(1), RESULT_NO_GUEST);
}

TEST_F(DlpHost, GuestsThatNeedNothingAreReadyAndThePassphraseNeedsEveryGuestReady) {
  initialise(4);
  accept_guests();
  // Command 0x0007 starts the distribution. With no guests there are no answers to wait for, and
  // the state goes straight to distributed.
  call({0x00070000});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00070040, 0}));
  EXPECT_EQ(dlp().server_state, DLP_DISTRIBUTED);  // nobody to wait for

  accept_guests(true);
  const auto a = loop->link();
  const auto b = loop->link();
  const auto waiting = loop->link();
  from(*a, HostWire{HostWire::DlpJoin{node_record(40)}});
  from(*b, HostWire{HostWire::DlpJoin{node_record(40)}});
  from(*waiting, HostWire{HostWire::DlpJoin{node_record(40)}});
  // The three joiners hold ids 2, 3 and 4 in order of joining. Only 2 and 3 are accepted, which
  // leaves 4 to block the passphrase later.
  call({0x00090040, 2});
  call({0x00090040, 3});
  (void)received(*a);
  (void)received(*b);
  call({0x00070000});
  EXPECT_EQ(dlp().server_state, DLP_WAITING_FOR_NEEDS);
  // Starting the distribution also ends the offers.
  EXPECT_FALSE(dlp().next_offer.has_value());
  EXPECT_EQ(received(*a), std::vector{HostWire{HostWire::DlpStart{}}});
  EXPECT_EQ(received(*b), std::vector{HostWire{HostWire::DlpStart{}}});
  EXPECT_TRUE(received(*waiting).empty());  // never accepted: left as it is
  // One answer is not enough: the host stays in this state until both accepted guests have said
  // whether they need the child. As neither does, the second answer completes the distribution
  // without a single piece sent.
  from(*a, HostWire{HostWire::DlpNeed{false}});
  EXPECT_EQ(dlp().server_state, DLP_WAITING_FOR_NEEDS);
  from(*b, HostWire{HostWire::DlpNeed{false}});
  EXPECT_EQ(dlp().server_state, DLP_DISTRIBUTED);
  EXPECT_EQ(dlp().guests[0].stage, DLP_GUEST_READY);

  // The passphrase "velmor-dl" from words 1 to 3; node 4 never left stage 0.
  call({0x000800C0, 0x6D6C6576, 0x642D726F, 0xAABBCC6C});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00080040, RESULT_NOT_READY}));
  EXPECT_EQ(dlp().server_state, DLP_DISTRIBUTED);
  // Sending guest 4 away removes the only guest that is not ready, so the same passphrase request
  // now succeeds.
  call({0x000A0040, 4});
  (void)received(*waiting);
  ServiceLogCapture log;
  call({0x000800C0, 0x6D6C6576, 0x642D726F, 0xAABBCC6C});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00080040, 0}));
  EXPECT_EQ(occurrences(log.take(), "dlp: the guests have the passphrase, the game begins"), 1u);
  const std::vector<std::uint8_t> passphrase{'v', 'e', 'l', 'm', 'o', 'r', '-', 'd', 'l'};
  EXPECT_EQ(received(*a), std::vector{HostWire{HostWire::DlpBegin{passphrase}}});
  EXPECT_EQ(received(*b), std::vector{HostWire{HostWire::DlpBegin{passphrase}}});
  EXPECT_EQ(dlp().server_state, DLP_BEGUN);
  call({0x000D0040, 3});
  EXPECT_EQ(word(2), 0x09010003u);
}

TEST_F(DlpHost, TheChildGoesInPiecesOfAtMost32KiBAndEightPerGuestAStep) {
  // A card child just over two pieces.
  load_card(velmor::testing::TITLE_ID, 0xC800);
  // One byte over two pieces of 0x8000, so a third piece of a single byte is needed. The card's
  // own child is held to between two and three pieces as well, which makes the piece count 3 by
  // either size.
  const std::vector<std::uint8_t> small = child_file(0x10001);
  initialise(4);
  ASSERT_TRUE(dlp().child.has_value());
  ASSERT_GT(dlp().child->size, 0x10000u);
  ASSERT_LE(dlp().child->size, 0x18000u);
  accept_guests();
  const auto guest = joined_guest(2);
  call({0x00070000});
  // The need moves the host to sending but no piece leaves yet; the pieces checked below all come
  // from the tick.
  from(*guest, HostWire{HostWire::DlpNeed{true}});
  EXPECT_EQ(dlp().server_state, DLP_SENDING);
  call({0x000800C0, 1, 2, 3});
  EXPECT_EQ(word(1), RESULT_NOT_READY);
  (void)received(*guest);

  Dlp::tick(*system);
  const std::vector<HostWire> pieces = received(*guest);
  ASSERT_EQ(pieces.size(), 3u);
  const std::uint64_t sizes[] = {0x8000, 0x8000, 1};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& piece = std::get<HostWire::DlpPiece>(pieces[i].value);
    EXPECT_EQ(piece.offset, i * 0x8000) << i;
    EXPECT_EQ(piece.total, 0x10001u) << i;
    ASSERT_EQ(piece.data.size(), sizes[i]) << i;
    // Piece i must hold the file's bytes from i * 0x8000 on, which proves the order and the
    // content as well as the sizes.
    EXPECT_TRUE(std::equal(piece.data.begin(), piece.data.end(), small.begin() + i * 0x8000)) << i;
  }
  call({0x000D0040, 2});
  // The status now starts with 0x0601 for receiving, and the piece counts in words 3 and 4 are
  // both 3 because the last piece has gone out.
  EXPECT_EQ(words(5), (std::vector<std::uint32_t>{0x000D0180, 0, 0x06010002, 3, 3}));
  // Done sending, the guest stays until it says it is ready.
  Dlp::tick(*system);
  EXPECT_TRUE(received(*guest).empty());
  EXPECT_EQ(dlp().guests[0].stage, DLP_GUEST_RECEIVING);
  // Only the guest's own message makes it ready. It is the one guest, so the whole distribution is
  // done with it.
  from(*guest, HostWire{HostWire::DlpReady{}});
  EXPECT_EQ(dlp().server_state, DLP_DISTRIBUTED);
  call({0x000D0040, 2});
  EXPECT_EQ(words(5), (std::vector<std::uint32_t>{0x000D0180, 0, 0x07010002, 3, 3}));

  // A child of ten pieces to two guests: eight each in the first step, the rest in the next.
  initialise(4);
  // Nine full pieces and one of 5 bytes. The file is replaced after the host was initialised, and
  // the new content is what the guests receive, so it is not read at initialisation.
  const std::vector<std::uint8_t> large = child_file(9 * 0x8000 + 5);
  accept_guests();
  const auto one = joined_guest(2);
  const auto two = joined_guest(3);
  call({0x00070000});
  (void)received(*one);
  (void)received(*two);
  from(*one, HostWire{HostWire::DlpNeed{true}});
  from(*two, HostWire{HostWire::DlpNeed{true}});
  // The limit of eight counts for each guest: this one step sends sixteen pieces in all.
  Dlp::tick(*system);
  EXPECT_EQ(received(*one).size(), 8u);
  EXPECT_EQ(received(*two).size(), 8u);
  call({0x000D0040, 3});
  // Word 4 counts the pieces already sent to this guest, 8 of 10 at this point.
  EXPECT_EQ(word(4), 8u);
  Dlp::tick(*system);
  const std::vector<HostWire> rest = received(*two);
  // Pieces 8 and 9 remain. The last starts at 9 * 0x8000 and carries the final 5 bytes.
  ASSERT_EQ(rest.size(), 2u);
  const auto& last = std::get<HostWire::DlpPiece>(rest[1].value);
  EXPECT_EQ(last.offset, 9u * 0x8000);
  EXPECT_EQ(last.data, std::vector<std::uint8_t>(large.end() - 5, large.end()));
}

TEST_F(DlpHost, TheTitleReadsTheGuestListTheirRecordsAndStates) {
  map_scratch(LIST_AT, 0x1000);
  initialise(4);
  accept_guests();
  const auto a = joined_guest(2, 20);
  const auto b = joined_guest(3);
  const auto c = joined_guest(4);
  // Word 1 asks for a single id although three guests joined. The reply still counts 3, but only
  // the two bytes of id 2 are written; the 0xEE bytes after them show that the rest of the buffer
  // is untouched.
  call({0x000B0042, 1, 0x4 << 14 | 0xC, LIST_AT});
  EXPECT_EQ(words(5), (std::vector<std::uint32_t>{0x000B0082, 0, 3, 0x4 << 14 | 0xC, LIST_AT}));
  EXPECT_EQ(guest_bytes(LIST_AT, 4), (std::vector<std::uint8_t>{2, 0, 0xEE, 0xEE}));

  // A node record of 20 bytes: its first 8, then zeroes where bytes 8 to 27 would be.
  call({0x000C0040, 2});
  std::vector<std::uint32_t> want{0x000C02C0, 0, 0x13121110, 0x17161514, 0, 0, 0, 0, 0, 0, 0, 2};
  EXPECT_EQ(words(12), want);
  call({0x000C0040, 3});
  // A 40-byte record fills both parts: bytes 0 to 7 in words 2 and 3, bytes 8 to 27 in words 5 to
  // 9. Words 4 and 10 stay 0, and word 11 is the guest's id.
  want = {0x000C02C0, 0,          0x13121110, 0x17161514, 0, 0x1B1A1918,
          0x1F1E1D1C, 0x23222120, 0x27262524, 0x2B2A2928, 0, 3};
  EXPECT_EQ(words(12), want);
  call({0x000C0040, 9});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x000C0040, RESULT_NO_CLIENT}));
  call({0x000D0040, 9});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x000D0040, RESULT_NO_CLIENT}));
  // Without a child the piece counts are 0.
  call({0x000D0040, 4});
  EXPECT_EQ(words(7), (std::vector<std::uint32_t>{0x000D0180, 0, 0x05010004, 0, 0, 0, 0}));

  call({0x00030000});
  EXPECT_EQ(words(3), (std::vector<std::uint32_t>{0x00030080, 0, DLP_ACCEPTING}));
  call({0x00040000});
  EXPECT_EQ(words(8), (std::vector<std::uint32_t>{0x000401C0, 0, 0, 0, 0, 0, 0, 0}));
  call({0x00100000});
  EXPECT_EQ(words(3), (std::vector<std::uint32_t>{0x00100080, 0, 0}));
  call({0x000E0000});
  EXPECT_EQ(words(3), (std::vector<std::uint32_t>{0x000E0080, 0, 0}));
  // The card's own program id is now the child's title id, and 0x000E changes its answer from 0 to
  // 1. No initialise comes between, so the card is looked at when the command is called.
  load_card(CHILD_TITLE);
  call({0x000E0000});
  EXPECT_EQ(words(3), (std::vector<std::uint32_t>{0x000E0080, 0, 1}));

  // Finalising tells every guest.
  call({0x00020000});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00020040, 0}));
  for (RoomLink* guest : {a.get(), b.get(), c.get()}) {
    EXPECT_EQ(received(*guest), std::vector{HostWire{HostWire::DlpLeave{}}});
  }
  EXPECT_EQ(dlp().server_state, DLP_NOT_INITIALISED);
  EXPECT_TRUE(dlp().guests.empty());
}

TEST_F(DlpHost, OffersGoOutEverySecondWhileAcceptingWithTheCardsChild) {
  // The card has to be in place before initialise, which is when the host looks for the child and
  // logs it.
  load_card();
  // A member of the room that never joins as a guest, to show that offers are not meant for guests
  // alone.
  const auto watcher = loop->link();
  {
    ServiceLogCapture log;
    initialise(3);
    EXPECT_EQ(occurrences(log.take(), fmt::format("dlp: the card's child is {:016x}, {} KiB",
                                                  CHILD_TITLE, dlp().child->size / 1024)),
              1u);
  }
  ASSERT_TRUE(dlp().child.has_value());
  // A copy, so that the expected offer below does not depend on the host's state.
  const DlpChild child = *dlp().child;
  EXPECT_EQ(child.title_id, CHILD_TITLE);
  EXPECT_EQ(child.smdh, dlp_test::dlp_card(velmor::testing::TITLE_ID, 0x100).smdh);
  // Sets the clock, runs one step and returns only what that step brought to the watcher.
  const auto tick_at = [&](std::uint64_t ticks) {
    system->cpu.ticks = ticks;
    Dlp::tick(*system);
    return received(*watcher);
  };
  EXPECT_TRUE(tick_at(1000).empty());  // not yet accepting
  // The clock is set before accepting starts because the first offer is due at that moment, and
  // the later ones are counted from it.
  system->cpu.ticks = 5000;
  accept_guests();
  const auto joined = joined_guest(2);
  // No child path is configured, hence sends_child is false even though the card has a child to
  // offer.
  const HostWire offer{HostWire::DlpOffer{room::Offer{.child = CHILD_TITLE,
                                                      .smdh = child.smdh,
                                                      .size = child.size,
                                                      .guests = 1,
                                                      .most = 3,
                                                      .sends_child = false}}};
  EXPECT_EQ(tick_at(5000), std::vector{offer});
  EXPECT_EQ(received(*joined), std::vector{offer});  // to every member
  // One tick short of a full second gives nothing; the next tick gives exactly one offer.
  EXPECT_TRUE(tick_at(5000 + kernel::TICKS_PER_SECOND - 1).empty());
  EXPECT_EQ(tick_at(5000 + kernel::TICKS_PER_SECOND).size(), 1u);
  // Command 0x0006 ends the accepting: the offers stop, but guests already taken stay.
  call({0x00060000});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00060040, 0}));
  EXPECT_TRUE(tick_at(10 * kernel::TICKS_PER_SECOND).empty());
  EXPECT_EQ(dlp().guests.size(), 1u);

  // Without the decrypted child a guest that needs it is refused; one that cannot be read warns
  // at each try.
  accept_guests();
  call({0x00070000});
  (void)received(*joined);
  // There is no file to send, so the host refuses the guest and drops it. Nobody is left to wait
  // for, and the distribution counts as done.
  from(*joined, HostWire{HostWire::DlpNeed{true}});
  EXPECT_EQ(received(*joined), std::vector{HostWire{HostWire::DlpRefused{}}});
  EXPECT_TRUE(dlp().guests.empty());
  EXPECT_EQ(dlp().server_state, DLP_DISTRIBUTED);

  // The path is set but the file does not exist. The offer still says the child can be sent; the
  // failure shows only when a guest needs it.
  system->config.dlp_child_path = folder.path() / "missing.cia";
  initialise(3);
  accept_guests();
  const std::vector<HostWire> offered = tick_at(20 * kernel::TICKS_PER_SECOND);
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_TRUE(std::get<HostWire::DlpOffer>(offered[0].value).offer.sends_child);
  const auto one = joined_guest(2);
  const auto two = joined_guest(3);
  call({0x00070000});
  ServiceLogCapture log;
  from(*one, HostWire{HostWire::DlpNeed{true}});
  // The failed read is not remembered: the second guest causes a new attempt and a second warning,
  // and both guests are dropped.
  from(*two, HostWire{HostWire::DlpNeed{true}});
  EXPECT_EQ(occurrences(log.take(), "dlp: could not read the decrypted child " +
                                        (folder.path() / "missing.cia").string() + ", "),
            2u);
  EXPECT_TRUE(dlp().guests.empty());
}

TEST_F(DlpHost, WithoutARoomRequestsAreDeclinedUntilInitialisedAndAnsweredAfter) {
  // Without a room an uninitialised host declines even a plain state query.
  system->room.reset();
  call({0x00030000});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00030040, RESULT_OFF}));
  system->room = loop->link();
  {
    ServiceLogCapture log;
    initialise(2);  // no card: no child, no offers
    EXPECT_EQ(occurrences(log.take(), "dlp: the card carries no Download Play child"), 1u);
  }
  accept_guests();
  const auto watcher = loop->link();
  // Accepting works without a child on the card, but there is nothing to offer, so the step sends
  // nothing.
  Dlp::tick(*system);
  EXPECT_TRUE(received(*watcher).empty());
  // First the room is cut, then the link itself is removed. An initialised host keeps its state
  // and goes on answering in both cases.
  loop->cut();
  call({0x00030000});
  EXPECT_EQ(words(3), (std::vector<std::uint32_t>{0x00030080, 0, DLP_ACCEPTING}));
  system->room.reset();
  call({0x00060000});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00060040, 0}));
  // Ids 0 and 0x11 lie just outside the known commands 0x01 to 0x10 and are declined even after
  // initialising.
  call({0x00000000});
  EXPECT_EQ(word(1), RESULT_OFF);
  call({0x00110000});
  EXPECT_EQ(word(1), RESULT_OFF);
}

}  // namespace
}  // namespace velmor::core::services
