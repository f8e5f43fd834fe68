// The in-memory links deliver as the room does, so the services' tests see what a room shows.
#include <gtest/gtest.h>

#include "velmor-core/testing/room/loop_link_test_support.hpp"

namespace velmor::core::room {
namespace {

TEST(LoopLink, DeliversByMacFromTheSenderAndStopsWhenCut) {
  auto room = std::make_shared<testing::LoopRoom>();
  auto a = room->link();
  auto b = room->link();
  auto c = room->link();
  a->send(ToRoom{ToRoom::Send{BROADCAST_MAC, {1}}});
  b->send(ToRoom{ToRoom::Send{c->mac(), {2}}});
  b->send(ToRoom{ToRoom::Send{b->mac(), {3}}});
  EXPECT_TRUE(a->take_inbox().empty());
  EXPECT_EQ(b->take_inbox(), (std::vector<RoomInbound>{{a->mac(), {1}}}));
  EXPECT_EQ(c->take_inbox(), (std::vector<RoomInbound>{{a->mac(), {1}}, {b->mac(), {2}}}));
  EXPECT_EQ(room->sent_by(b->mac()).size(), 2u);

  room->cut();
  EXPECT_FALSE(a->connected());
  a->send(ToRoom{ToRoom::Send{BROADCAST_MAC, {4}}});
  EXPECT_TRUE(b->take_inbox().empty());
}

}  // namespace
}  // namespace velmor::core::room
