// The node table brought up to date from peer lists, and the words the title reads it as.
#include "velmor-core/src/services/uds/node_table.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace velmor::core::services {
namespace {

std::vector<Peer> peers(std::initializer_list<std::uint16_t> ids) {
  std::vector<Peer> list;
  for (const std::uint16_t id : ids) {
    // Only the low byte of the id goes into the address, so 0xFFFF ends in FF. The node table is
    // built from node_id and does not look at the address.
    list.push_back(Peer{.node_id = id, .mac = {2, 0, 0, 0, 0, static_cast<std::uint8_t>(id)}});
  }
  return list;
}

// A status whose other fields hold values the update must keep.
UdsConnectionStatus status_with(std::uint16_t bitmask, std::uint16_t changed) {
  UdsConnectionStatus status;
  status.status = 6;
  status.status_change_reason = 1;
  status.own_node_id = 5;  // in none of the lists below
  status.changed_nodes = changed;
  status.max_nodes = 12;
  status.node_bitmask = bitmask;
  // Fills the slots to match the mask, so one helper can build both the state before an update and
  // the state expected after it.
  for (std::size_t i = 0; i < 16; ++i) {
    if ((bitmask >> i & 1) != 0) status.nodes[i] = static_cast<std::uint16_t>(i + 1);
  }
  status.total_nodes = 99;  // stale on purpose
  return status;
}

// Each case starts from an old mask and unread changes, applies a peer list and compares the whole
// status, so a field the update should have left alone is checked as well.
TEST(NodeBitmap, PeerListsGiveTheNodeTable) {
  struct Case {
    const char* what;
    std::uint16_t old_mask;
    std::uint16_t old_changed;
    std::vector<Peer> list;
    std::uint16_t mask;
    std::uint8_t total;
    std::uint16_t changed;
  };
  const std::vector<Case> cases = {
      {"an empty list leaves no node and reports all that were", 0x0013, 0x0100, {}, 0, 0, 0x0113},
      {"ids 0 and 17 count for nothing", 0x0002, 0, peers({0, 17, 0xFFFF}), 0, 0, 0x0002},
      {"a node listed twice counts once", 0, 0, peers({3, 3}), 0x0004, 1, 0x0004},
      {"the first and the last node", 0, 0, peers({16, 1}), 0x8001, 2, 0x8001},
      {"changes add to the changes not yet read", 0x0003, 0x0008, peers({1, 3}), 0x0005, 2, 0x000E},
      {"the same nodes again change nothing", 0x0005, 0, peers({3, 1}), 0x0005, 2, 0},
      {"all sixteen", 0x0001, 0, peers({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
       0xFFFF, 16, 0xFFFE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UdsConnectionStatus status = status_with(c.old_mask, c.old_changed);
    UdsConnectionStatus& updated = uds::node_bitmap(status, c.list);
    // The function returns the status it was given, not a copy.
    EXPECT_EQ(&updated, &status);
    UdsConnectionStatus want = status_with(c.mask, c.changed);
    // Replaces the stale 99 of status_with by the count the update must have computed.
    want.total_nodes = c.total;
    EXPECT_EQ(status, want);

    // A second run over the same list finds nothing new to report.
    uds::node_bitmap(status, c.list);
    // The old and new masks are now equal and add no bits, while the changes already reported stay
    // set until something else clears them.
    EXPECT_EQ(status, want);
  }
}

TEST(NodeBitmap, TheStatusAsTwelveWords) {
  UdsConnectionStatus status;
  status.status = 9;
  status.status_change_reason = 1;
  status.own_node_id = 2;
  // Nodes 1, 2 and 16 are the bits 0x8003, so the update below, starting from an empty mask, adds
  // nothing to this value.
  status.changed_nodes = 0x8003;
  status.max_nodes = 16;
  uds::node_bitmap(status, peers({1, 2, 16}));
  // Word 2 joins the changes 0x8003 with own id 2, and word 3 holds nodes 1 and 2. Node 16 is the
  // upper half of word 10. Word 11 packs total 3, maximum 16 and mask 0x8003.
  EXPECT_EQ(uds::status_words(status),
            (std::array<std::uint32_t, UDS_STATUS_WORDS>{9, 1, 0x80030002, 0x00020001, 0, 0, 0, 0,
                                                         0, 0, 0x00100000, 0x80031003}));
}

}  // namespace
}  // namespace velmor::core::services
