// The Download Play host program on the interpreter, in a System that a room client on
// 127.0.0.1 links to a real room, with a card that carries a child: a second member of the room,
// driven here, joins the offer, takes the whole decrypted child and is handed the passphrase.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/fixtures/temp_folder.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/room/room_client.hpp"
#include "velmor-core/src/room/room_server.hpp"
#include "velmor-core/src/services/dlp/dlp.hpp"
#include "velmor-core/src/services/uds/uds.hpp"
#include "velmor-core/src/services/uds/uds_formats.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/services/dlp/dlp_test_support.hpp"
#include "velmor-core/testing/services/guest_program_test_support.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::services {
namespace {

using Play = room::WirelessMessage;

// What the driven guest saw and collected.
struct GuestSide {
  // The first offer seen. Later ones are ignored, so this also marks that the join was sent.
  std::optional<room::Offer> offer;
  // Every node id the host sent, in order, so that a second DlpTaken would show up in the test's
  // comparison.
  std::vector<std::uint16_t> taken;
  std::vector<std::uint8_t> child;
  // The sum of the piece lengths, not a record of which ranges arrived: a piece sent twice would
  // be counted twice and the totals would no longer match.
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  bool started = false;
  bool ready_sent = false;
  std::vector<std::uint8_t> passphrase;
};

void send_play(RoomLink& link, const room::Mac& to, const Play& message) {
  link.send(room::ToRoom{room::ToRoom::Send{to, room::encode_wireless_message(message)}});
}

// Plays the guest until the passphrase arrives, the host program ends or time runs out.
void play_guest(RoomLink& link, GuestSide& side, const std::atomic<bool>& host_done) {
  const NodeInfo node = NodeInfo::make(0x1122334455667788, "Wren");
  using Clock = std::chrono::steady_clock;
  // A limit in real time, so that a host that never finishes the exchange can't leave the test
  // waiting for this thread forever.
  auto until = Clock::now() + std::chrono::seconds(60);
  bool grace = false;
  while (side.passphrase.empty() && Clock::now() < until) {
    // The room may still carry the last messages of a program that ended.
    if (host_done && !grace) {
      grace = true;
      // Taking the minimum can only shorten the wait: with 2 seconds left it stays at 2, with 40
      // left it drops to 5.
      until = std::min(until, Clock::now() + std::chrono::seconds(5));
    }
    for (const room::RoomInbound& item : link.take_inbox()) {
      auto decoded = room::decode_wireless_message(item.payload);
      ASSERT_TRUE(decoded.has_value());
      std::visit(
          [&]<class M>(const M& m) {
            if constexpr (std::is_same_v<M, Play::DlpOffer>) {
              // The host repeats its offer, so only the first one is answered with a join.
              if (!side.offer) {
                side.offer = m.offer;
                send_play(link, item.from,
                          Play{Play::DlpJoin{{node.bytes.begin(), node.bytes.end()}}});
              }
            } else if constexpr (std::is_same_v<M, Play::DlpTaken>) {
              side.taken.push_back(m.node_id);
            } else if constexpr (std::is_same_v<M, Play::DlpStart>) {
              side.started = true;
              // Saying that the child is needed is what moves this guest from the asked to the
              // receiving stage on the host.
              send_play(link, item.from, Play{Play::DlpNeed{true}});
            } else if constexpr (std::is_same_v<M, Play::DlpPiece>) {
              side.total = m.total;
              // The buffer gets its full size from the first piece, so each piece can be written
              // at its own offset.
              if (side.child.size() < m.total) side.child.resize(m.total);
              // A failed assertion returns from the lambda only. It skips the copy, which would
              // run past the buffer, and the loop goes on with the next message.
              ASSERT_LE(m.offset + m.data.size(), m.total);
              std::ranges::copy(m.data, side.child.begin() + static_cast<std::ptrdiff_t>(m.offset));
              side.received += m.data.size();
              if (side.received == side.total && !side.ready_sent) {
                // Keeps DlpReady from being sent again should a later empty piece find the totals
                // still equal.
                side.ready_sent = true;
                send_play(link, item.from, Play{Play::DlpReady{}});
              }
            } else if constexpr (std::is_same_v<M, Play::DlpBegin>) {
              // A passphrase that isn't empty is also what ends the loop.
              side.passphrase = m.passphrase;
            }
          },
          decoded->value);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Runs the host program on this thread and the guest on a second one, each with its own client of
// the same room. The results are compared only after both have finished.
TEST(DlpProgram, AGuestInTheRoomJoinsTakesTheDecryptedChildAndIsGivenThePassphrase) {
  auto room = room::Room::open(0, "Lakeside", "", 4);
  ASSERT_TRUE(room.has_value()) << room.error();
  // The room is opened with port 0, so the address has to use the port that the room reports.
  const std::string address = fmt::format("127.0.0.1:{}", (*room)->port());
  auto host_client = room::RoomClient::join(address, "Tess", "");
  ASSERT_TRUE(host_client.has_value()) << host_client.error();
  auto guest_client = room::RoomClient::join(address, "Wren", "");
  ASSERT_TRUE(guest_client.has_value()) << guest_client.error();

  // The decrypted child: three pieces and a bit, unlike the card's encrypted copy.
  velmor::testing::TempFolder folder;
  // Two full pieces and a last one of 0x123 bytes, so the transfer covers both the full and the
  // shortened case.
  std::vector<std::uint8_t> decrypted(2 * DLP_PIECE_SIZE + 0x123);
  for (std::size_t i = 0; i < decrypted.size(); ++i) {
    // The shifted index makes one 512-byte block differ from the next: byte 0 is 0x00 but byte
    // 0x200 is 0x01. A plain i would repeat every 256 bytes and could hide a piece written at the
    // wrong offset.
    decrypted[i] = static_cast<std::uint8_t>(i ^ (i >> 9));
  }
  const auto child_path = folder.path() / "child.cia";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the System is created with the path.
  std::ofstream(child_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(decrypted.data()),
             static_cast<std::streamsize>(decrypted.size()));
  SystemConfig config;
  config.dlp_child_path = child_path;
  auto host = System::create(config);
  const dlp_test::DlpCard card = dlp_test::dlp_card(velmor::testing::TITLE_ID, 0x200);
  host->image = dlp_test::open_card(card.bytes);
  ASSERT_NE(host->image, nullptr);
  host->room = (*host_client)->link();
  const std::unique_ptr<RoomLink> guest_link = (*guest_client)->link();

  // The run loop's periodic work, once a frame; a millisecond of real time per frame lets the
  // room keep up with console time, which the program's sleeps skip through.
  const guest_program::FrameFeed feed{50'000, kernel::TICKS_PER_SECOND / 60,
                                      [](System& system, std::uint32_t) {
                                        Uds::tick(system);
                                        Dlp::tick(system);
                                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                      }};
  // Atomic because this thread sets it while the guest thread polls it. `side` has no such
  // protection and may be read here only after the join.
  std::atomic<bool> host_done = false;
  GuestSide side;
  std::thread guest_thread([&] { play_guest(*guest_link, side, host_done); });
  const guest_program::GuestRun run =
      guest_program::run(*host, velmor::testing::guest::dlp_host_program_image(), &feed);
  // Set before the join, so that a guest still without a passphrase gives up within 5 seconds
  // instead of using up its whole minute.
  host_done = true;
  guest_thread.join();

  EXPECT_TRUE(run.exited) << "after " << run.frames << " frames";
  unsigned passed = 0;
  unsigned all = 0;
  EXPECT_EQ(std::sscanf(run.output.c_str(), "dlp checks: %u of %u passed", &passed, &all), 2)
      << run.output;
  EXPECT_EQ(passed, all) << run.output;
  // Output that can't be parsed leaves both counts at 0, which would pass the equality check
  // above, so a minimum number of checks is required too.
  EXPECT_GT(all, 20u);
  ASSERT_TRUE(side.offer.has_value());
  EXPECT_EQ(side.offer->child, dlp_test::CHILD_TITLE);
  // The offer announces the size of the child on the card, while the pieces below carry the size
  // of the decrypted file as their total.
  EXPECT_EQ(side.offer->size, card.child.size());
  EXPECT_EQ(side.offer->smdh, card.smdh);
  EXPECT_EQ(side.offer->most, 4u);
  EXPECT_TRUE(side.offer->sends_child);
  // Exactly one DlpTaken, with the first id a guest can get.
  EXPECT_EQ(side.taken, std::vector<std::uint16_t>{2});
  EXPECT_TRUE(side.started);
  EXPECT_EQ(side.total, decrypted.size());
  EXPECT_EQ(side.received, decrypted.size());
  EXPECT_TRUE(side.child == decrypted);
  EXPECT_EQ(side.passphrase,
            (std::vector<std::uint8_t>{'v', 'e', 'l', 'm', 'o', 'r', '-', 'd', 'l'}));
  const auto& mailbox = host->memory->mailbox();
  EXPECT_EQ(mailbox[0], DLP_BEGUN);
  EXPECT_EQ(mailbox[1], 2u);
  EXPECT_EQ(mailbox[2], 0x07010002u);  // has the child
  // Division rounded up, so a partly filled last piece counts: a child one byte longer than a
  // piece gives 2.
  const std::uint32_t pieces =
      static_cast<std::uint32_t>((card.child.size() + DLP_PIECE_SIZE - 1) / DLP_PIECE_SIZE);
  EXPECT_EQ(mailbox[3], pieces);
  EXPECT_EQ(mailbox[4], pieces);
  EXPECT_TRUE(host->service_states.unimplemented_commands.empty());
}

}  // namespace
}  // namespace velmor::core::services
