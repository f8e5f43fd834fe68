// The saved Download Play host: a quiet host's bytes, a record read back whole, one table of the
// refused records, and a host that saved in the middle of sending the card's child and goes on
// from where it was after the load.
#include "velmor-core/src/services/dlp/dlp_saved.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "testing/fixtures/temp_folder.hpp"
#include "velmor-core/src/room/room_messages.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/room/loop_link_test_support.hpp"
#include "velmor-core/testing/services/dlp/dlp_test_support.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using base::WireError;
using DlpBytes = std::vector<std::uint8_t>;
using SavedWire = room::WirelessMessage;

// Encodes a record and fails the calling test if the writer reports an error.
DlpBytes dlp_bytes(const Dlp& dlp) {
  base::WireWriter w;
  EXPECT_TRUE(write_dlp(w, dlp));
  return w.take();
}

base::Result<Dlp, WireError> dlp_from(const DlpBytes& bytes) {
  base::WireReader r(bytes);
  auto dlp = read_dlp(r);
  // Leftover bytes are checked only after a successful read, because a refused record may stop
  // anywhere in the input.
  if (dlp) {
    EXPECT_EQ(r.remaining(), 0u);
  }
  return dlp;
}

// The id is also the last byte of the MAC, so guests with different ids have different MACs.
DlpGuestEntry saved_guest(std::uint16_t id, std::uint8_t stage, std::uint64_t sent) {
  return DlpGuestEntry{.node = {0x40, 0x41, 0x42},
                       .sent = sent,
                       .node_id = id,
                       .mac = {0x02, 0x56, 0x4D, 0, 0, static_cast<std::uint8_t>(id)},
                       .stage = stage};
}

// Fills each saved field with something other than its default, so that a field lost on the way
// shows up. The receiving guest's 0x18000 stays below the child's 0x20000, as read_dlp requires.
Dlp busy_dlp() {
  Dlp dlp;
  dlp.server_state = DLP_SENDING;
  dlp.most_guests = 4;
  dlp.manual_accept = true;
  dlp.guests = {saved_guest(2, DLP_GUEST_RECEIVING, 0x18000), saved_guest(3, DLP_GUEST_READY, 0),
                saved_guest(4, DLP_GUEST_BEGUN, 0)};
  dlp.child = DlpChild{.smdh = {9, 8, 7}, .title_id = 0x0004000100C0FFEE, .size = 0x20000};
  dlp.next_offer = 0x0102'0304'0506ull;
  // Not part of the saved bytes: the test that reads this record back expects 0.
  dlp.ticks = 12;
  return dlp;
}

TEST(SavedDlp, AQuietHostIsSixBytes) {
  Dlp quiet;
  // The default limit is 1, so it has to be cleared for the record to be all zeros.
  quiet.most_guests = 0;
  // One byte each for the state, the limit, the acceptance mode and the guest count, then the two
  // tags that say there is no child and no offer timer.
  EXPECT_EQ(dlp_bytes(quiet), DlpBytes(6, 0));
  // A fresh service allows one guest.
  EXPECT_EQ(dlp_bytes(Dlp{}), (DlpBytes{0, 1, 0, 0, 0, 0}));

  Dlp begun = quiet;
  begun.guests = {saved_guest(2, DLP_GUEST_BEGUN, 0)};
  // state, most, manual, count, node id, MAC, node (4 bytes), then the stage.
  EXPECT_EQ(dlp_bytes(begun).at(3 + 1 + 1 + 6 + 4), 0x05);
}

TEST(SavedDlp, ABusyRecordReadsBackWhole) {
  const Dlp saved = busy_dlp();
  const DlpBytes bytes = dlp_bytes(saved);
  const auto loaded = dlp_from(bytes);
  ASSERT_TRUE(loaded) << static_cast<int>(loaded.error());
  EXPECT_EQ(loaded->server_state, DLP_SENDING);
  EXPECT_EQ(loaded->most_guests, 4);
  EXPECT_TRUE(loaded->manual_accept);
  EXPECT_EQ(loaded->guests, saved.guests);
  EXPECT_EQ(loaded->child, saved.child);
  EXPECT_EQ(loaded->next_offer, saved.next_offer);
  // The child's bytes and the step count aren't saved, so they come back as null and 0.
  EXPECT_EQ(loaded->child_data, nullptr);
  EXPECT_EQ(loaded->ticks, 0u);
  // Writing the loaded record again must give the same bytes, which covers all saved fields at
  // once.
  EXPECT_EQ(dlp_bytes(*loaded), bytes);

  // Cuts the record at every length from 0 to one byte short. Each cut must fail as an early end,
  // so no beginning of a record passes for a complete one.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const auto cut = dlp_from(DlpBytes(bytes.begin(), bytes.begin() + static_cast<long>(n)));
    ASSERT_FALSE(cut) << n;
    EXPECT_EQ(cut.error(), WireError::end_of_input) << n;
  }

  // Any byte is a state or a guest limit.
  DlpBytes odd(6, 0);
  odd[0] = 0xFF;
  odd[1] = 0xFF;
  const auto read = dlp_from(odd);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->server_state, 0xFF);
  EXPECT_EQ(read->most_guests, 0xFF);
}

// A host in one guest's stage with these bytes after the guest count.
DlpBytes with_guest(const DlpBytes& guest, const DlpBytes& tail) {
  // The state, a limit of 4, automatic acceptance and a count of 1, so exactly one guest must
  // follow.
  DlpBytes bytes{DLP_SENDING, 4, 0, 1};
  bytes.insert(bytes.end(), guest.begin(), guest.end());
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

TEST(SavedDlp, RefusedRecords) {
  const DlpBytes mac{2, 0, 0, 0, 0, 2};
  // Builds a guest with node id 2, the MAC above and an empty node record. The caller supplies the
  // stage and `sent` as raw bytes, so it can also pass malformed varints.
  const auto guest = [&](DlpBytes stage_and_sent) {
    DlpBytes g{2};
    g.insert(g.end(), mac.begin(), mac.end());
    g.push_back(0);
    g.insert(g.end(), stage_and_sent.begin(), stage_and_sent.end());
    return g;
  };
  // An offer of child 1 with no icon and 0x100 bytes.
  const DlpBytes offer_0x100{1, 1, 0, 0x80, 0x02};
  // Several cases sit just past a limit. The five-byte stage 80 80 80 80 10 is 2^32, the node id
  // 80 80 04 is 65536, and the `sent` of 81 02 is 0x101 against a child of 0x100 bytes. The guest
  // count 80 80 80 80 80 20 is 2^40.
  const struct {
    const char* what;
    DlpBytes bytes;
    WireError error;
  } cases[] = {
      {"a stage 6", with_guest(guest({6, 0}), {0, 0}), WireError::bad_value},
      {"a stage past the u32s", with_guest(guest({0x80, 0x80, 0x80, 0x80, 0x10, 0}), {0, 0}),
       WireError::bad_varint},
      {"manual_accept 2", DlpBytes{0, 0, 2, 0, 0, 0}, WireError::bad_bool},
      {"an offer tag 2", DlpBytes{0, 0, 0, 0, 2, 0}, WireError::bad_option_tag},
      {"a next_offer tag 2", DlpBytes{0, 0, 0, 0, 0, 2}, WireError::bad_option_tag},
      {"a u16 node id with third byte 04",
       with_guest(DlpBytes{0x80, 0x80, 0x04, 2, 0, 0, 0, 0, 2, 0, 1, 0}, {0, 0}),
       WireError::bad_varint},
      {"a receiving guest sent more than the child",
       with_guest(guest({DLP_GUEST_RECEIVING, 0x81, 0x02}), {1, 1, 0, 0x80, 0x02, 0}),
       WireError::bad_value},
      {"a guest count of 2^40 with a few bytes left",
       DlpBytes{0, 0, 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 0, 0}, WireError::end_of_input},
  };
  for (const auto& c : cases) {
    const auto dlp = dlp_from(c.bytes);
    ASSERT_FALSE(dlp) << c.what;
    EXPECT_EQ(dlp.error(), c.error) << c.what;
  }
  // A receiving guest at the child's end, or a ready guest past it, loads.
  DlpBytes at_end = with_guest(guest({DLP_GUEST_RECEIVING, 0x80, 0x02}), offer_0x100);
  // The added 0 is the tag for no offer timer, which completes the record.
  at_end.push_back(0);
  EXPECT_TRUE(dlp_from(at_end));
  // This `sent` is 0x101, one past the child's end, but only guests still receiving are compared
  // with its size.
  DlpBytes ready = with_guest(guest({DLP_GUEST_READY, 0x81, 0x02}), offer_0x100);
  ready.push_back(0);
  EXPECT_TRUE(dlp_from(ready));
}

// A host with the test card in its System, the card's child as its decrypted child file, and a
// guest in the same in-memory room.
class SavedDlpHost : public ServiceFixture {
 protected:
  std::shared_ptr<room::testing::LoopRoom> loop = std::make_shared<room::testing::LoopRoom>();
  velmor::testing::TempFolder folder;
  dlp_test::DlpCard card = dlp_test::dlp_card(velmor::testing::TITLE_ID, 0x58000);
  // Empty until guest_receiving links it to the room, so from_guest and pieces_into can be used
  // only after that.
  std::unique_ptr<RoomLink> guest;

  void SetUp() override {
    // Has to come first, since the lines after it use the fixture's `system`.
    ServiceFixture::SetUp();
    system->room = loop->link();
    system->image = dlp_test::open_card(card.bytes);
    const auto path = folder.path() / "child.cia";
    // The decrypted file holds the same bytes as the card's child, so the tests can compare
    // received pieces directly with card.child.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(card.child.data()),
               static_cast<std::streamsize>(card.child.size()));
    system->config.dlp_child_path = path;
  }
  // Gives a mutable reference to the live record, so a test can replace it as a load would.
  [[nodiscard]] Dlp& dlp() const { return system->service_states.dlp; }
  void call(std::initializer_list<std::uint32_t> words) {
    send("dlp:SRVR", words);
    // A failed assertion leaves only this helper, and the calling test carries on.
    ASSERT_EQ(word(1), 0u);
  }
  // Sends through the room and then hands everything waiting for the host to Dlp::react, so the
  // host has reacted by the time this returns.
  void from_guest(const SavedWire& message) {
    guest->send(room::ToRoom{
        room::ToRoom::Send{system->room->mac(), room::encode_wireless_message(message)}});
    for (room::RoomInbound& item : system->room->take_inbox()) {
      auto decoded = room::decode_wireless_message(item.payload);
      ASSERT_TRUE(decoded.has_value());
      Dlp::react(*system, item.from, *decoded);
    }
  }
  // The pieces the guest received since, written into `child` where they belong.
  std::vector<room::WirelessMessage::DlpPiece> pieces_into(std::vector<std::uint8_t>& child) {
    std::vector<room::WirelessMessage::DlpPiece> pieces;
    for (const room::RoomInbound& item : guest->take_inbox()) {
      auto message = room::decode_wireless_message(item.payload);
      EXPECT_TRUE(message.has_value());
      if (!message) continue;
      const auto* piece = std::get_if<room::WirelessMessage::DlpPiece>(&message->value);
      // Other messages, such as the repeated offer, are taken from the inbox and dropped.
      if (!piece) continue;
      if (child.size() < piece->total) child.resize(piece->total);
      EXPECT_LE(piece->offset + piece->data.size(), child.size());
      std::copy(piece->data.begin(), piece->data.end(),
                child.begin() + static_cast<long>(piece->offset));
      pieces.push_back(*piece);
    }
    return pieces;
  }
  // Initialised, accepting, the guest joined, the distribution started and the guest needing
  // the child.
  void guest_receiving() {
    // The order matters: a join is refused unless the host is accepting, and the guest's need is
    // ignored unless the guest has reached the asked stage.
    call({0x00010183, 0x1000, 4});
    call({0x00050080, 0, 1});
    guest = loop->link();
    from_guest(SavedWire{SavedWire::DlpJoin{std::vector<std::uint8_t>(40, 0x33)}});
    call({0x00070000});
    from_guest(SavedWire{SavedWire::DlpNeed{true}});
    (void)guest->take_inbox();
    ASSERT_EQ(dlp().guests.at(0).stage, DLP_GUEST_RECEIVING);
  }
  // What a load puts in place of the running record.
  Dlp reloaded(const DlpBytes& bytes) {
    base::WireReader r(bytes);
    auto loaded = read_dlp(r);
    EXPECT_TRUE(loaded);
    // A failed read has no value to move out, so a default record is returned after the failure is
    // reported.
    if (!loaded) return {};
    EXPECT_TRUE(check_dlp(*loaded, *system));
    return std::move(*loaded);
  }
};

// Saves after the first step, lets the session run on, then puts the saved record back and checks
// that the transfer resumes at the saved point.
TEST_F(SavedDlpHost, ALoadedHostSendsTheRestOfTheCardsChild) {
  guest_receiving();
  // One step sends 8 pieces, so a child of more than 9 is sure to be unfinished when the state is
  // saved.
  ASSERT_GT(card.child.size(), 9u * DLP_PIECE_SIZE);
  std::vector<std::uint8_t> received;
  Dlp::tick(*system);
  ASSERT_EQ(pieces_into(received).size(), 8u);
  ASSERT_EQ(dlp().guests[0].sent, 8 * DLP_PIECE_SIZE);
  const DlpBytes saved = dlp_bytes(dlp());

  // The session goes on and sends the rest; the load takes the host back.
  Dlp::tick(*system);
  // The pieces sent between the save and the load go into their own buffer. In `received` they
  // would hide a loaded host that skipped them.
  std::vector<std::uint8_t> discarded;
  (void)pieces_into(discarded);
  // The loaded record has no child bytes, so the next step also shows that the host can find them
  // again.
  dlp() = reloaded(saved);
  EXPECT_EQ(dlp().guests[0].sent, 8 * DLP_PIECE_SIZE);

  Dlp::tick(*system);
  const auto rest = pieces_into(received);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.front().offset, 8 * DLP_PIECE_SIZE);
  // One more step has to complete the child, so this holds only while it is at most 16 pieces
  // long.
  EXPECT_EQ(received, card.child);
  from_guest(SavedWire{SavedWire::DlpReady{}});
  EXPECT_EQ(dlp().guests[0].stage, DLP_GUEST_READY);
}

TEST_F(SavedDlpHost, AGuestSavedAt0x18000GoesOnFromThere) {
  guest_receiving();
  Dlp saved = dlp();
  // Changed in a copy and not in the live record, so the value can reach the host only through the
  // saved bytes.
  saved.guests[0].sent = 0x18000;
  dlp() = reloaded(dlp_bytes(saved));
  std::vector<std::uint8_t> received;
  Dlp::tick(*system);
  const auto pieces = pieces_into(received);
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces.front().offset, 0x18000u);
  // The contents are compared as well, since a piece could carry the right offset and still hold
  // bytes from elsewhere in the child.
  EXPECT_TRUE(std::equal(pieces.front().data.begin(), pieces.front().data.end(),
                         card.child.begin() + 0x18000));
}

TEST_F(SavedDlpHost, AnOfferTheCardDoesNotHoldIsRefused) {
  call({0x00010183, 0x1000, 4});
  const Dlp live = dlp();
  ASSERT_TRUE(live.child);
  EXPECT_TRUE(check_dlp(live, *system));
  Dlp none = live;
  // Without an offer there is nothing to look for on the card, so the record is accepted.
  none.child.reset();
  EXPECT_TRUE(check_dlp(none, *system));

  Dlp other_title = live;
  // Flipping the lowest bit always gives a different title ID, while the size still matches. The
  // second record does the reverse, so each comparison is tested alone.
  other_title.child->title_id ^= 1;
  Dlp other_size = live;
  other_size.child->size += 1;
  for (const Dlp& dlp : {other_title, other_size}) {
    const auto refused = check_dlp(dlp, *system);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "the state offers a Download Play child this game's card does not hold");
  }
  // With no card image, even the record accepted above is refused.
  system->image.reset();
  EXPECT_FALSE(check_dlp(live, *system));
}

}  // namespace
}  // namespace velmor::core::services
