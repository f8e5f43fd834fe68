// Tests of the room server over real TCP on 127.0.0.1: admission, MACs, relaying, hostile
// connections and closing. Members here are raw sockets speaking frames, so every frame the
// room sends is seen.
#include "velmor-core/src/room/room_server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/room/room_client.hpp"
#include "velmor-core/src/room/room_frames.hpp"

namespace velmor::core::room {
namespace {

using namespace std::chrono_literals;

// A receive buffer set before the connect keeps the window that small.
Socket connect_raw(std::uint16_t port, int receive_buffer = 0) {
  Socket s(::socket(AF_INET, SOCK_STREAM, 0));
  if (receive_buffer != 0) {
    EXPECT_EQ(::setsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer),
              0);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_EQ(::connect(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // No read waits for ever in a failing test.
  EXPECT_TRUE(set_read_timeout(s.fd(), 10s));
  return s;
}

// A member that speaks frames itself.
struct RawMember {
  Socket socket;
  std::optional<FromRoom> first;

  [[nodiscard]] FromRoom next() const {
    auto m = read_from_room(socket.fd());
    EXPECT_TRUE(m) << (m ? "" : m.error().text());
    return m ? *m : FromRoom{FromRoom::Refused{"<nothing>"}};
  }
  // The next frame that is not a member list.
  [[nodiscard]] FromRoom next_data() const {
    for (;;) {
      FromRoom m = next();
      if (!std::holds_alternative<FromRoom::Members>(m.value)) return m;
    }
  }
  [[nodiscard]] std::vector<Member> next_list() const {
    for (;;) {
      FromRoom m = next();
      if (auto* l = std::get_if<FromRoom::Members>(&m.value)) return l->members;
      if (std::holds_alternative<FromRoom::Refused>(m.value)) return {};
    }
  }
  [[nodiscard]] Mac mac() const { return std::get<FromRoom::Welcome>(first->value).mac; }
  void send(const ToRoom& m) const { ASSERT_TRUE(write_to_room(socket.fd(), m)); }
  // No frame arrives within a short while (the members' own traffic has gone through first).
  [[nodiscard]] bool quiet() const {
    (void)set_read_timeout(socket.fd(), 300ms);
    auto m = read_from_room(socket.fd());
    (void)set_read_timeout(socket.fd(), 10s);
    return !m;
  }
};

RawMember hello(std::uint16_t port, std::string nickname, std::string password = "",
                std::uint32_t version = 1, int receive_buffer = 0) {
  RawMember m{connect_raw(port, receive_buffer), std::nullopt};
  m.send(ToRoom{ToRoom::Hello{version, std::move(nickname), std::move(password)}});
  m.first = m.next();
  return m;
}

std::string refusal_of(const RawMember& m) {
  if (const auto* r = std::get_if<FromRoom::Refused>(&m.first->value)) return r->reason;
  return {};
}

std::unique_ptr<Room> open_room(std::size_t limit = 16, std::string password = "") {
  auto room = Room::open(0, "test room", password, limit);
  EXPECT_TRUE(room) << (room ? "" : room.error());
  return room ? std::move(*room) : nullptr;
}

TEST(RoomServer, AdmissionFollowsTheChecksInOrder) {
  struct Hello {
    std::string nickname;
    std::string password;
    std::uint32_t version;
  };
  auto h = [](std::string nickname, std::string password = "", std::uint32_t version = 1) {
    return Hello{std::move(nickname), std::move(password), version};
  };
  struct Case {
    const char* what;
    std::size_t limit;
    std::string password;
    Hello first, second, third;
    std::string second_refusal, third_refusal;
  };
  const Case cases[] = {
      {"limit 0 admits two", 0, "", h("a"), h("b"), h("c"), "", "the room is full"},
      {"limit 1 admits two", 1, "", h("a"), h("b"), h("c"), "", "the room is full"},
      {"a version before anything", 2, "pw", h("a", "pw"), h("b", "pw"), h("a", "x", 2), "",
       "the room is for another version of Velmor"},
      {"a wrong password before a full room", 2, "pw", h("a", "pw"), h("b", "pw"), h("c", "p"), "",
       "the password is wrong"},
      {"a longer password is wrong", 16, "pw", h("a", "pw"), h("b", "pwx"), h("c", "pw"),
       "the password is wrong", ""},
      {"no password admits any", 16, "", h("a", "x"), h("b", ""), h("c", "anything"), "", ""},
      {"a password refuses none", 16, "pw", h("a", "pw"), h("b", ""), h("c", "pw"),
       "the password is wrong", ""},
      {"case matters in nicknames", 16, "", h("a"), h("A"), h("c"), "", ""},
      {"an empty nickname once", 16, "", h(""), h(""), h("c"),
       "someone in the room has that nickname", ""},
  };
  for (const auto& c : cases) {
    auto room = open_room(c.limit, c.password);
    ASSERT_TRUE(room);
    const auto p = room->port();
    RawMember first = hello(p, c.first.nickname, c.first.password, c.first.version);
    RawMember second = hello(p, c.second.nickname, c.second.password, c.second.version);
    RawMember third = hello(p, c.third.nickname, c.third.password, c.third.version);
    EXPECT_EQ(refusal_of(first), "") << c.what;
    EXPECT_EQ(refusal_of(second), c.second_refusal) << c.what;
    EXPECT_EQ(refusal_of(third), c.third_refusal) << c.what;
  }
}

TEST(RoomServer, ARefusalIsOneFrameThenTheEnd) {
  auto room = open_room(16, "pw");
  RawMember m = hello(room->port(), "a", "no");
  EXPECT_EQ(refusal_of(m), "the password is wrong");
  EXPECT_EQ(read_from_room(m.socket.fd()).error().kind, FrameError::Kind::ended);
}

TEST(RoomServer, MacNumbersCountAdmissionsOnly) {
  auto room = open_room();
  RawMember a = hello(room->port(), "a");
  RawMember refused = hello(room->port(), "a");
  ASSERT_EQ(refusal_of(refused), "someone in the room has that nickname");
  RawMember b = hello(room->port(), "b");
  EXPECT_EQ(a.mac(), (Mac{0x02, 0x56, 0x4D, 0, 0, 1}));
  EXPECT_EQ(b.mac(), (Mac{0x02, 0x56, 0x4D, 0, 0, 2}));
  b.socket.close();
  // Once b is gone, a's list shows a alone; the next member is number 3.
  while (a.next_list().size() != 1) {
  }
  RawMember c = hello(room->port(), "c");
  EXPECT_EQ(c.mac(), (Mac{0x02, 0x56, 0x4D, 0, 0, 3}));
  EXPECT_EQ(room_mac(0x012345), (Mac{0x02, 0x56, 0x4D, 0x01, 0x23, 0x45}));
  EXPECT_EQ(room_mac(0xFF000001), (Mac{0x02, 0x56, 0x4D, 0, 0, 1}));
}

TEST(RoomServer, ANewMemberHearsWelcomeAndTheListFirstWhileOthersBroadcast) {
  auto room = open_room();
  RawMember a = hello(room->port(), "a");
  RawMember b = hello(room->port(), "b");
  std::atomic<bool> stop{false};
  auto flood = [&stop](const RawMember& m) {
    const ToRoom send{ToRoom::Send{BROADCAST_MAC, {1, 2, 3}}};
    for (int i = 0; i < 100000 && !stop.load(); ++i) {
      if (!write_to_room(m.socket.fd(), send)) return;
    }
  };
  std::thread fa(flood, std::cref(a));
  std::thread fb(flood, std::cref(b));
  RawMember c = hello(room->port(), "c");
  const FromRoom second = c.next();
  stop.store(true);
  fa.join();
  fb.join();
  ASSERT_TRUE(std::holds_alternative<FromRoom::Welcome>(c.first->value));
  const auto* list = std::get_if<FromRoom::Members>(&second.value);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(names_contain(list->members, "c"));
  EXPECT_EQ(list->members.size(), 3u);
}

TEST(RoomServer, RelayGoesByMacFromTheSender) {
  auto room = open_room();
  RawMember a = hello(room->port(), "a");
  RawMember b = hello(room->port(), "b");
  RawMember c = hello(room->port(), "c");
  // Every list settled: c's arrival reached all three.
  while (a.next_list().size() != 3) {
  }
  while (b.next_list().size() != 3) {
  }
  (void)c.next_list();

  a.send(ToRoom{ToRoom::Send{BROADCAST_MAC, {0xFF, 7}}});
  for (const RawMember* m : {&b, &c}) {
    EXPECT_EQ(m->next_data(), (FromRoom{FromRoom::Data{a.mac(), {0xFF, 7}}}));
  }
  b.send(ToRoom{ToRoom::Send{c.mac(), {8}}});
  EXPECT_EQ(c.next_data(), (FromRoom{FromRoom::Data{b.mac(), {8}}}));
  // To itself, to nobody: nothing anywhere.
  b.send(ToRoom{ToRoom::Send{b.mac(), {9}}});
  b.send(ToRoom{ToRoom::Send{{2, 0x56, 0x4D, 9, 9, 9}, {9}}});
  EXPECT_TRUE(a.quiet());
  EXPECT_TRUE(b.quiet());
  EXPECT_TRUE(c.quiet());

  // A text reaches every member's list, the sender's too; a later hello changes nothing.
  c.send(ToRoom{ToRoom::Hello{1, "z", ""}});
  c.send(ToRoom{ToRoom::Text{"playing"}});
  for (const RawMember* m : {&a, &b, &c}) {
    const auto list = m->next_list();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2], (Member{"c", c.mac(), "playing"}));
  }
  // A member that goes: the rest hear a list without it.
  a.socket.close();
  for (const RawMember* m : {&b, &c}) {
    const auto list = m->next_list();
    EXPECT_FALSE(names_contain(list, "a"));
    EXPECT_EQ(list.size(), 2u);
  }
}

TEST(RoomServer, HostileConnectionsCostOnlyThemselves) {
  auto room = open_room(3);
  RawMember a = hello(room->port(), "a");
  RawMember b = hello(room->port(), "b");
  (void)a.next_list();
  (void)a.next_list();
  (void)b.next_list();
  // 64 silent sockets: most are closed at once, the rest after the hello time-out.
  std::vector<Socket> silent;
  for (int i = 0; i < 64; ++i) silent.push_back(connect_raw(room->port()));
  a.send(ToRoom{ToRoom::Send{b.mac(), {1}}});
  EXPECT_EQ(b.next_data(), (FromRoom{FromRoom::Data{a.mac(), {1}}}));
  for (const auto& s : silent) {
    // Closed without a word: the end of the stream, never a frame.
    EXPECT_EQ(read_from_room(s.fd()).error().kind, FrameError::Kind::ended);
  }
  silent.clear();
  // Once they are gone the third member still gets in.
  RawMember c = hello(room->port(), "c");
  ASSERT_EQ(refusal_of(c), "");
  EXPECT_EQ(a.next_list().size(), 3u);
  // An oversized frame ends that member's session only.
  std::vector<std::uint8_t> huge(4, 0);
  base::store_le(huge.data(), std::uint32_t{65537});
  ASSERT_EQ(::send(b.socket.fd(), huge.data(), huge.size(), MSG_NOSIGNAL), 4);
  EXPECT_EQ(a.next_list().size(), 2u);
  a.send(ToRoom{ToRoom::Send{c.mac(), {2}}});
  EXPECT_EQ(c.next_data(), (FromRoom{FromRoom::Data{a.mac(), {2}}}));
}

TEST(RoomServer, ClosingDisconnectsMembersAndHelloWaiters) {
  auto room = open_room();
  RawMember a = hello(room->port(), "a");
  Socket waiting = connect_raw(room->port());
  auto client = RoomClient::join(fmt::format("127.0.0.1:{}", room->port()), "b", "");
  ASSERT_TRUE(client) << client.error();
  (void)a.next_list();
  room.reset();  // joins every thread; a hello waiter does not hold it for 5 s
  EXPECT_EQ(read_from_room(waiting.fd()).error().kind, FrameError::Kind::ended);
  for (;;) {
    auto m = read_from_room(a.socket.fd());
    if (!m) break;
  }
  for (int i = 0; i < 500 && (*client)->connected(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE((*client)->connected());
}

TEST(RoomServer, AHelloTricklingInIsCutOffFiveSecondsAfterTheAccept) {
  auto room = open_room(2);
  // Limit 2 and 16 spare: 18 tricklers take every connection the room serves.
  std::vector<Socket> tricklers;
  for (int i = 0; i < 18; ++i) tricklers.push_back(connect_raw(room->port()));
  // A hello frame claiming 1,000 bytes, fed one byte every 250 ms for 7.5 s at most.
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    const std::uint8_t bytes[] = {0xE8, 0x03, 0, 0, 0, 1, 0x7F};
    for (int step = 0; step < 30 && !stop.load(); ++step) {
      for (const Socket& s : tricklers) {
        (void)::send(s.fd(), &bytes[step % sizeof bytes], 1, MSG_NOSIGNAL);
      }
      std::this_thread::sleep_for(250ms);
    }
  });
  const auto started = std::chrono::steady_clock::now();
  // Closed without a word, once the whole hello's time is up.
  EXPECT_EQ(read_from_room(tricklers[0].fd()).error().kind, FrameError::Kind::ended);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 6500ms);
  std::this_thread::sleep_for(200ms);
  RawMember real = hello(room->port(), "real");
  stop.store(true);
  trickle.join();
  EXPECT_TRUE(std::holds_alternative<FromRoom::Welcome>(real.first->value));
}

TEST(RoomServer, AMemberThatStopsReadingIsDroppedAndHoldsUpNoOne) {
  auto room = open_room();
  RawMember a = hello(room->port(), "a");
  RawMember b = hello(room->port(), "b");
  // c reads its greeting and then nothing, through a window of a few KiB.
  RawMember c = hello(room->port(), "c", "", 1, 4096);
  while (a.next_list().size() != 3) {
  }
  while (b.next_list().size() != 3) {
  }
  (void)c.next_list();

  // 100 broadcasts of 65,000 bytes, far more than c's connection can hold.
  const ToRoom send{ToRoom::Send{BROADCAST_MAC, std::vector<std::uint8_t>(65000, 0x5A)}};
  const auto started = std::chrono::steady_clock::now();
  std::thread sender([&] {
    for (int i = 0; i < 100; ++i) {
      if (!write_to_room(a.socket.fd(), send)) return;
    }
  });
  int reached = 0;
  while (reached < 100 && std::chrono::steady_clock::now() - started < 5s) {
    const FromRoom m = b.next();
    if (std::holds_alternative<FromRoom::Data>(m.value)) {
      ++reached;
    } else if (!std::holds_alternative<FromRoom::Members>(m.value)) {
      break;
    }
  }
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(reached, 100);
  EXPECT_LT(took, 2s);
  if (reached < 100) {
    // Let the sender finish instead of waiting out every stalled frame.
    shut_down(c.socket.fd());
    sender.join();
    return;
  }
  sender.join();
  // c's writes time out: it leaves, and the others hear the list without it.
  std::vector<Member> list;
  do {
    list = b.next_list();
  } while (list.size() == 3);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_FALSE(names_contain(list, "c"));
}

TEST(RoomServer, NoMemberCanGrowTheMemberListPastAFrame) {
  auto room = open_room();
  const std::string e_acute = "\xc3\xa9";
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += e_acute;
  const struct {
    std::string nickname;
    std::string refusal;
  } nicknames[] = {
      {std::string(40000, 'n'), "the nickname is longer than 10 characters"},
      {ten + "x", "the nickname is longer than 10 characters"},
      {"0123456789", ""},
      {ten, ""},
  };
  std::vector<RawMember> members;
  for (const auto& n : nicknames) {
    RawMember m = hello(room->port(), n.nickname);
    EXPECT_EQ(refusal_of(m), n.refusal) << n.nickname.size();
    if (n.refusal.empty()) members.push_back(std::move(m));
  }
  ASSERT_EQ(members.size(), 2u);
  while (members[0].next_list().size() != 2) {
  }
  // Two texts of 40,000 bytes: each kept as its first 512 bytes, never cutting a character.
  members[0].send(ToRoom{ToRoom::Text{std::string(40000, 't')}});
  std::string accented;
  while (accented.size() < 40000) accented += "a" + e_acute;
  members[1].send(ToRoom{ToRoom::Text{accented}});
  std::vector<Member> list;
  do {
    list = members[0].next_list();
  } while (list.size() == 2 && (list[0].text.empty() || list[1].text.empty()));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].text, std::string(512, 't'));
  EXPECT_EQ(list[1].text, accented.substr(0, 511));
  // A member who joins later is greeted with a list it can read.
  RawMember late = hello(room->port(), "late");
  ASSERT_EQ(refusal_of(late), "");
  EXPECT_EQ(late.next_list().size(), 3u);
}

TEST(RoomServer, PeerTextsInTheLogStayOnTheirLine) {
  log::set_filter("info");
  ::testing::internal::CaptureStderr();
  {
    auto room = open_room();
    RawMember m = hello(room->port(), "x\nforged");
    ASSERT_EQ(refusal_of(m), "");
  }
  const std::string logged = ::testing::internal::GetCapturedStderr();
  const char* env = std::getenv("VELMOR_LOG");
  log::set_filter(env != nullptr ? env : "info");
  EXPECT_NE(logged.find("x\\nforged joined the room from 127.0.0.1:"), std::string::npos) << logged;
  EXPECT_NE(logged.find("x\\nforged left the room"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("\nforged"), std::string::npos) << logged;
}

}  // namespace
}  // namespace velmor::core::room
