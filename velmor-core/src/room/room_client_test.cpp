// Tests of the room client against a real room and against raw listeners on 127.0.0.1.
#include "velmor-core/src/room/room_client.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "velmor-core/src/room/room_frames.hpp"
#include "velmor-core/src/room/room_server.hpp"

namespace velmor::core::room {
namespace {

using namespace std::chrono_literals;

// Drives RoomClient through failed joins, a silent or wrong answer, member lists, links and the
// inbox bounds. Tests that need a socket listen on port 0 and join at the port the system chose;
// the inbox size test uses RoomShared alone. Frames arrive on another thread, so results are
// awaited with eventually(), and a text message serves as a marker that the frames sent before it
// have been handled.
std::string address_of(std::uint16_t port) {
  return fmt::format("127.0.0.1:{}", port);
}

// Waits a bounded while for a condition another thread makes true.
template <class F>
bool eventually(F condition) {
  // 1000 tries 10 ms apart give about ten seconds, with one last check after the final sleep.
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST(RoomClient, JoinFailuresSayWhere) {
  // A port that was free a moment ago: nothing listens there.
  std::uint16_t free_port = 0;
  {
    // The listener closes at the end of this block, so the connect below is refused.
    auto listener = listen_tcp(0);
    ASSERT_TRUE(listener);
    free_port = *bound_port(listener->fd());
  }
  const auto unreached = RoomClient::join(address_of(free_port), "a", "");
  ASSERT_FALSE(unreached);
  EXPECT_TRUE(
      unreached.error().starts_with(fmt::format("could not reach 127.0.0.1:{}, ", free_port)))
      << unreached.error();
  EXPECT_EQ(RoomClient::join("127.0.0.1", "a", "").error(),
            "127.0.0.1 is not an address, it names no port");
  const auto unresolved = RoomClient::join("127.0.0.1:notaport", "a", "");
  ASSERT_FALSE(unresolved);
  // The rest of the message is the resolver's own text and may differ between systems, so the
  // prefix alone is compared.
  EXPECT_TRUE(unresolved.error().starts_with("127.0.0.1:notaport is not an address, "));

  auto room = Room::open(0, "r", "pw", 16);
  ASSERT_TRUE(room);
  EXPECT_EQ(RoomClient::join(address_of((*room)->port()), "a", "").error(),
            "the room turned you away, the password is wrong");
}

TEST(RoomClient, AListenerThatNeverAnswersTimesOut) {
  auto listener = listen_tcp(0);
  ASSERT_TRUE(listener);
  // The system completes the connection from the listen backlog although nothing accepts it. The
  // join therefore gets as far as the answer and fails when ANSWER_LIMIT runs out, which takes
  // about five seconds.
  const auto joined = RoomClient::join(address_of(*bound_port(listener->fd())), "a", "");
  ASSERT_FALSE(joined);
  EXPECT_TRUE(joined.error().starts_with("the room did not answer, ")) << joined.error();
}

TEST(RoomClient, AnAnswerOtherThanWelcomeIsRefused) {
  auto listener = listen_tcp(0);
  ASSERT_TRUE(listener);
  // listen_tcp returns a non-blocking listener, on which accept would fail at once if the client
  // had not connected yet.
  ASSERT_TRUE(set_blocking(listener->fd(), true));
  std::thread room([fd = listener->fd()] {
    // The Hello is read before answering, because closing a socket with unread input can reset the
    // connection and lose the answer.
    Socket member(::accept(fd, nullptr, nullptr));
    (void)read_to_room(member.fd());
    (void)write_from_room(member.fd(), FromRoom{FromRoom::Members{}});
    (void)read_to_room(member.fd());  // until the client closes
  });
  EXPECT_EQ(RoomClient::join(address_of(*bound_port(listener->fd())), "a", "").error(),
            "the room answered something else");
  room.join();
}

TEST(RoomClient, MembersLinksAndTheInbox) {
  auto room = Room::open(0, "the room", "", 16);
  ASSERT_TRUE(room);
  const std::string address = address_of((*room)->port());
  auto a = RoomClient::join(address, "a", "");
  auto b = RoomClient::join(address, "b", "");
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)->room_name(), "the room");
  ASSERT_TRUE(eventually([&] { return (*a)->members().size() == 2; }));
  auto a_link = (*a)->link();
  auto b_link = (*b)->link();
  EXPECT_EQ(b_link->mac(), (*b)->mac());
  EXPECT_TRUE(b_link->connected());

  a_link->send(ToRoom{ToRoom::Send{BROADCAST_MAC, {0}}});
  ASSERT_TRUE(eventually([&] {
    // Each try empties the inbox, so the frame is seen by one try; tries before it arrives take
    // nothing and do no harm.
    auto got = b_link->take_inbox();
    return got.size() == 1 && got[0] == RoomInbound{(*a)->mac(), {0}};
  }));
  // 4,100 frames never drained: the newest 4,096 stay, oldest first.
  for (std::uint32_t i = 0; i < 4100; ++i) {
    // The payload is the frame's number, high byte first, so the ends of the inbox show which
    // frames were kept.
    a_link->send(ToRoom{ToRoom::Send{
        (*b)->mac(), {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}}});
  }
  a_link->send(ToRoom{ToRoom::Text{"last"}});
  // The text's list comes after every frame a sent before it.
  ASSERT_TRUE(eventually([&] {
    const auto list = (*b)->members();
    return list.size() == 2 && list[0].text == "last";
  }));
  const auto inbox = b_link->take_inbox();
  ASSERT_EQ(inbox.size(), RoomShared::INBOX_ITEMS);
  // 4100 - 4096 = 4 frames were dropped, numbers 0 to 3. The first one left is 4, bytes 00 04, and
  // the last is 4099 = 0x1003, bytes 10 03.
  EXPECT_EQ(inbox.front().payload, (ByteList{0x00, 0x04}));
  EXPECT_EQ(inbox.back().payload, (ByteList{0x10, 0x03}));

  // A new link starts with nothing that came before it.
  a_link->send(ToRoom{ToRoom::Send{(*b)->mac(), {1}}});
  a_link->send(ToRoom{ToRoom::Text{"again"}});
  // Once the text shows, the frame sent before it is already in the inbox, so the new link really
  // has something to discard.
  ASSERT_TRUE(eventually([&] { return (*b)->members()[0].text == "again"; }));
  auto fresh = (*b)->link();
  EXPECT_TRUE(fresh->take_inbox().empty());

  // Dropping the client: every link of it disconnected, its sends dropped, its threads joined.
  b->reset();
  // Both links outlive the client and read the same flag in the RoomShared they keep alive.
  EXPECT_FALSE(b_link->connected());
  EXPECT_FALSE(fresh->connected());
  fresh->send(ToRoom{ToRoom::Text{"nobody"}});
  EXPECT_TRUE(fresh->take_inbox().empty());
  // The room has to notice the closed connection and send a new list, so this is awaited too.
  ASSERT_TRUE(eventually([&] { return (*a)->members().size() == 1; }));
}

TEST(RoomClient, AnInboxKeepsAtMost64MiB) {
  RoomShared shared;
  // 1100 frames of 64 KiB are 68.75 MiB. The byte bound keeps 64 MiB / 64 KiB = 1024 of them, well
  // under the 4096 items allowed, so it is the bound at work here.
  for (int i = 0; i < 1100; ++i) shared.file(RoomInbound{{}, ByteList(65536, 1)});
  const auto items = shared.take_inbox();
  EXPECT_EQ(items.size(), RoomShared::INBOX_BYTES / 65536);
}

}  // namespace
}  // namespace velmor::core::room
