// The saved local-wireless service: a quiet console's bytes, a busy record read back whole with
// its queues in order, the refused encodings and counts, and the waiting thread's check.
#include "velmor-core/src/services/uds/uds_saved.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "velmor-core/src/kernel/kernel.hpp"

namespace velmor::core::services {
namespace {

using base::WireError;
using UdsBytes = std::vector<std::uint8_t>;

// Where fields of a record without peers, bindings or beacons lie.
constexpr std::size_t UDS_OWN_NODE_AT = 5;
// In the quiet record each field before this one takes one byte, except the node ids, which take
// sixteen (bytes 7 to 22). Then come the node total, the maximum, the bitmask and the network's
// length at 23 to 26, which puts the host_mac tag at 27.
constexpr std::size_t UDS_HOST_MAC_AT = 27;
// The host_mac tag at 27 and the empty passphrase's length at 28 come before it. The peer, binding
// and beacon counts then follow each other directly, as long as all three lists are empty.
constexpr std::size_t UDS_PEERS_AT = 29;
constexpr std::size_t UDS_BINDINGS_AT = 30;
constexpr std::size_t UDS_BEACONS_AT = 31;

UdsBytes uds_bytes(const Uds& uds) {
  base::WireWriter w;
  EXPECT_TRUE(write_uds(w, uds));
  return w.take();
}

// Leftover bytes are checked only after a successful read, because a refused one stops in the
// middle of the input.
base::Result<Uds, WireError> uds_from(const UdsBytes& bytes) {
  base::WireReader r(bytes);
  auto uds = read_uds(r);
  if (uds) {
    EXPECT_EQ(r.remaining(), 0u);
  }
  return uds;
}

Uds quiet_uds() {
  Uds uds;
  // A fresh record holds status 3. Setting it to 0 makes the whole encoding zero, so a test that
  // patches a byte knows what surrounds it.
  uds.status.status = 0;
  return uds;
}

// A client in a three-node network with a queue on one binding, two beacons and a connect
// that waits.
Uds busy_uds() {
  Uds uds;
  uds.initialised = true;
  uds.status_event = 7;
  uds.own_node.assign(40, 0x11);
  uds.status = UdsConnectionStatus{.status = UDS_CLIENT,
                                   .status_change_reason = 1,
                                   .own_node_id = 3,
                                   .changed_nodes = 0x0004,
                                   .nodes = {1, 2, 3},
                                   .total_nodes = 3,
                                   .max_nodes = 8,
                                   .node_bitmask = 0x0007};
  uds.network.assign(264, 0x22);
  uds.host_mac = UdsMac{0x02, 0x56, 0x4D, 0, 0, 1};
  uds.passphrase = {'p', 'a', 's', 's'};
  uds.peers = {Peer{1, {0x02, 0x56, 0x4D, 0, 0, 1}, {1, 2}},
               Peer{2, {0x02, 0x56, 0x4D, 0, 0, 2}, {3}}, Peer{3, {0x02, 0x56, 0x4D, 0, 0, 3}, {}}};
  // Three packets of one, two and three bytes, with sender 1 appearing twice, show up swapped or
  // merged entries. The second binding covers an empty queue.
  UdsBinding first{.frames = {}, .bind_id = 0x10, .event = 9, .node_filter = 0xFFFF, .channel = 1};
  first.frames = {UdsFrame{1, {0xA1}}, UdsFrame{2, {0xB1, 0xB2}}, UdsFrame{1, {0xC1, 0xC2, 0xC3}}};
  uds.bindings = {
      first,
      UdsBinding{.frames = {}, .bind_id = 0x20, .event = 12, .node_filter = 2, .channel = 3}};
  uds.beacons = {UdsBeacon{{0xD0}, {0x02, 0, 0, 0, 0, 9}, 1},
                 UdsBeacon{{0xE0, 0xE1}, {0x02, 0, 0, 0, 0, 8}, 6}};
  // This timer and the deadline below are both larger than 32 bits can hold, so a reader that cut
  // them to 32 bits would fail the comparison.
  uds.next_beacon = 0x1234'5678'9ABCull;
  uds.pending_join = UdsPendingJoin{.kind = UdsJoinKind::Spectator,
                                    .deadline = 0x0000'0001'4000'0000ull + 1'340'559'280,
                                    .thread = 2,
                                    .event = 14};
  // Nonzero on purpose: the value must not reach the bytes, and the loaded record has to show 0
  // instead.
  uds.ticks = 99;
  return uds;
}

TEST(SavedUds, AConsoleThatNeverUsedLocalWirelessIsThirtyFourBytes) {
  // Each zero is a false bool, an absent option's tag, an empty length or count, or a number that
  // is 0. Any new field in the format changes this size.
  EXPECT_EQ(uds_bytes(quiet_uds()), UdsBytes(34, 0));
  // A fresh service reports "not in a network".
  UdsBytes fresh(34, 0);
  // Byte 3 is the status, after the initialised flag, the status_event tag and the length of
  // own_node.
  fresh[3] = 3;
  EXPECT_EQ(uds_bytes(Uds{}), fresh);
}

TEST(SavedUds, ABusyRecordReadsBackWithItsQueuesAndJoin) {
  const Uds saved = busy_uds();
  const UdsBytes bytes = uds_bytes(saved);
  const auto loaded = uds_from(bytes);
  ASSERT_TRUE(loaded) << static_cast<int>(loaded.error());

  EXPECT_TRUE(loaded->initialised);
  EXPECT_EQ(loaded->status_event, saved.status_event);
  EXPECT_EQ(loaded->own_node, saved.own_node);
  EXPECT_EQ(loaded->status, saved.status);
  EXPECT_EQ(loaded->network, saved.network);
  EXPECT_EQ(loaded->host_mac, saved.host_mac);
  EXPECT_EQ(loaded->passphrase, saved.passphrase);
  EXPECT_EQ(loaded->peers, saved.peers);
  ASSERT_EQ(loaded->bindings.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(loaded->bindings[i].bind_id, saved.bindings[i].bind_id);
    EXPECT_EQ(loaded->bindings[i].channel, saved.bindings[i].channel);
    EXPECT_EQ(loaded->bindings[i].node_filter, saved.bindings[i].node_filter);
    EXPECT_EQ(loaded->bindings[i].event, saved.bindings[i].event);
    EXPECT_EQ(loaded->bindings[i].frames, saved.bindings[i].frames);
  }
  EXPECT_EQ(loaded->beacons, saved.beacons);
  EXPECT_EQ(loaded->next_beacon, saved.next_beacon);
  ASSERT_TRUE(loaded->pending_join);
  EXPECT_EQ(loaded->pending_join->kind, UdsJoinKind::Spectator);
  EXPECT_EQ(loaded->pending_join->deadline, saved.pending_join->deadline);
  EXPECT_EQ(loaded->pending_join->thread, 2u);
  EXPECT_EQ(loaded->pending_join->event, 14u);
  // The step count is not saved.
  EXPECT_EQ(loaded->ticks, 0u);
  // Encoding the loaded record again covers every saved field at once, including one that the
  // comparisons above do not name.
  EXPECT_EQ(uds_bytes(*loaded), bytes);

  // Every shorter input ends inside a field.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    // The record ends in the spectator flag, a required byte, so even the longest cut lacks
    // something. Both list counts are within the limits, so no cut can fail with bad_value first.
    const auto cut = uds_from(UdsBytes(bytes.begin(), bytes.begin() + static_cast<long>(n)));
    ASSERT_FALSE(cut) << n;
    EXPECT_EQ(cut.error(), WireError::end_of_input) << n;
  }
}

TEST(SavedUds, QueuesGoOutOldestFirst) {
  Uds uds = quiet_uds();
  UdsBinding binding{.frames = {}, .bind_id = 1, .event = 2, .node_filter = 0xFFFF, .channel = 1};
  binding.frames.push_back(UdsFrame{1, {1}});
  binding.frames.push_back(UdsFrame{2, {2}});
  binding.frames.push_back(UdsFrame{3, {3}});
  // Removing packet 1 and then adding 4 leaves 2, 3, 4, so the order is tested on a queue that has
  // already moved on from its first element.
  binding.frames.pop_front();
  binding.frames.push_back(UdsFrame{4, {4}});
  uds.bindings.push_back(binding);
  const UdsBytes bytes = uds_bytes(uds);
  // The binding: id, channel, node (3 bytes), event, then the packets 2, 3, 4.
  const UdsBytes expected_binding{1, 1, 0xFF, 0xFF, 0x03, 2, 3, 2, 1, 2, 3, 1, 3, 4, 1, 4};
  // The added 1 skips the binding count, so the comparison starts at the binding's id.
  EXPECT_EQ(UdsBytes(bytes.begin() + UDS_BINDINGS_AT + 1,
                     bytes.begin() + UDS_BINDINGS_AT + 1 + expected_binding.size()),
            expected_binding);
  const auto loaded = uds_from(bytes);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->bindings.at(0).frames, binding.frames);
}

// The quiet record with the bytes from `at` (replacing `replaced` of them) changed.
UdsBytes quiet_with(std::size_t at, std::size_t replaced, const UdsBytes& with) {
  // Erasing before inserting lets the new bytes be longer or shorter than the old ones. Replacing
  // the one peer count byte with six gives 39 bytes instead of 34, and everything after it moves
  // by five.
  UdsBytes bytes = uds_bytes(quiet_uds());
  bytes.erase(bytes.begin() + static_cast<long>(at),
              bytes.begin() + static_cast<long>(at + replaced));
  bytes.insert(bytes.begin() + static_cast<long>(at), with.begin(), with.end());
  return bytes;
}

TEST(SavedUds, RefusedRecords) {
  UdsBytes spectator_two = uds_bytes(busy_uds());
  // write_uds ends with the join and the join ends with its kind, so the last byte of a busy
  // record is the spectator flag.
  spectator_two.back() = 2;
  UdsBytes seventeen_bindings = quiet_with(UDS_BINDINGS_AT, 1, {17});
  for (int i = 0; i < 17; ++i) {
    // The last three bytes are the beacon count, the next_beacon tag and the join tag, so each
    // insertion lands just before them, at the end of the binding list. The five bytes are id,
    // channel, node filter, event and an empty packet queue.
    seventeen_bindings.insert(seventeen_bindings.end() - 3, {1, 1, 0, 1, 0});
  }
  UdsBytes sixteen_beacons = quiet_with(UDS_BEACONS_AT, 1, {16});
  for (int i = 0; i < 16; ++i) {
    // Here only the next_beacon and join tags follow the list. Each beacon is complete, with six
    // bytes of MAC, a channel and an empty frame, so the count alone is the reason for refusal.
    sixteen_beacons.insert(sixteen_beacons.end() - 2, {2, 0, 0, 0, 0, 1, 1, 0});
  }
  const struct {
    const char* what;
    UdsBytes bytes;
    WireError error;
  } cases[] = {
      {"a spectator byte 2", spectator_two, WireError::bad_bool},
      {"an initialised byte 2", quiet_with(0, 1, {2}), WireError::bad_bool},
      {"a host_mac tag 2", quiet_with(UDS_HOST_MAC_AT, 1, {2}), WireError::bad_option_tag},
      {"a status_event tag 2", quiet_with(1, 1, {2}), WireError::bad_option_tag},
      {"a join tag 2", quiet_with(33, 1, {2}), WireError::bad_option_tag},
      {"a u16 varint third byte 04", quiet_with(UDS_OWN_NODE_AT, 1, {0x80, 0x80, 0x04}),
       WireError::bad_varint},
      {"17 bindings", seventeen_bindings, WireError::bad_value},
      {"16 beacons", sixteen_beacons, WireError::bad_value},
      {"a peer count of 2^40", quiet_with(UDS_PEERS_AT, 1, {0x80, 0x80, 0x80, 0x80, 0x80, 0x20}),
       WireError::end_of_input},
      {"a packet count of 2^40",
       quiet_with(UDS_BINDINGS_AT, 1, {1, 1, 1, 0, 1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20}),
       WireError::end_of_input},
  };
  // The error is compared as well as the failure, which tells a refused count from input that ran
  // out. In the case of 2^40 packets, the three zero bytes left over supply one empty packet and
  // the sender of a second, and then the input ends.
  for (const auto& c : cases) {
    const auto uds = uds_from(c.bytes);
    ASSERT_FALSE(uds) << c.what;
    EXPECT_EQ(uds.error(), c.error) << c.what;
  }
  // The service's own limits themselves load.
  UdsBytes sixteen_bindings = quiet_with(UDS_BINDINGS_AT, 1, {16});
  // Built like the 17 above but with one binding fewer, which pins the limit from both sides.
  for (int i = 0; i < 16; ++i) sixteen_bindings.insert(sixteen_bindings.end() - 3, {1, 1, 0, 1, 0});
  EXPECT_TRUE(uds_from(sixteen_bindings));
}

TEST(SavedUds, AWaitingConnectMustNameAThreadOfTheKernel) {
  kernel::Kernel k{0, memory::MemoryRegion::Application, 0x14000000};
  // Valid thread numbers are now 0 to 2. The busy record waits on 2, the last valid one.
  k.threads.resize(3);
  Uds uds = busy_uds();
  EXPECT_TRUE(check_uds(uds, k));
  uds.pending_join->thread = 50;
  const auto refused = check_uds(uds, k);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), WireError::bad_value);
  // The first number past the end: a check with > in place of >= would accept it, though 50 would
  // still be refused.
  uds.pending_join->thread = 3;
  EXPECT_FALSE(check_uds(uds, k));
  uds.pending_join.reset();
  EXPECT_TRUE(check_uds(uds, k));
}

}  // namespace
}  // namespace velmor::core::services
