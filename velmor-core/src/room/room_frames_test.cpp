// Tests of room frames over real sockets: a socket pair and TCP on 127.0.0.1.
#include "velmor-core/src/room/room_frames.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <utility>

namespace velmor::core::room {
namespace {

// Sends room frames through real connected sockets and checks both the bytes on the wire and what
// the readers make of them. The tests take two ends from connected_pair, drive one with the frame
// writers or with hand-built bytes, and read the other. A frame is a four-byte little-endian body
// length followed by the body. Fd owns the descriptors, so they are closed even when a failed
// assertion returns early.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  // Swapping hands the old descriptor to the source, whose destructor closes it later.
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  void close() {
    // The exchange leaves -1 behind, so the destructor does not close the same number again, which
    // by then could belong to another socket.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

// Two connected ends; `tcp` picks TCP on 127.0.0.1 over a Unix socket pair.
std::pair<Fd, Fd> connected_pair(bool tcp) {
  if (!tcp) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    return {Fd(fds[0]), Fd(fds[1])};
  }
  Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one into addr for
  // connect to use.
  addr.sin_port = 0;
  EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(listener.get(), 1), 0);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  Fd client(::socket(AF_INET, SOCK_STREAM, 0));
  // One thread can play both ends because the listen backlog completes the handshake before accept
  // is called.
  EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  Fd server(::accept(listener.get(), nullptr, nullptr));
  // Reads never hang a failing test.
  timeval limit{5, 0};
  ::setsockopt(server.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return {std::move(client), std::move(server)};
}

void send_raw(int fd, const ByteList& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// The length is written as given and need not match the body: length 65,537 with 8 bytes of 0x5A
// gives 01 00 01 00 and then the eight bytes.
ByteList frame_with_length(std::uint32_t length, std::size_t body_bytes, std::uint8_t fill) {
  ByteList out(4 + body_bytes, fill);
  base::store_le(out.data(), length);
  return out;
}

class RoomFrames : public ::testing::TestWithParam<bool> {};

TEST_P(RoomFrames, KnownFramesCrossTheSocket) {
  auto [a, b] = connected_pair(GetParam());
  ASSERT_TRUE(write_to_room(a.get(), ToRoom{ToRoom::Hello{1, "ab", ""}}));
  ByteList raw(10);
  // A stream may hand over the bytes in parts, so MSG_WAITALL waits for all 10: 4 for the length,
  // then a body of 6.
  ASSERT_EQ(::recv(b.get(), raw.data(), raw.size(), MSG_WAITALL), 10);
  EXPECT_EQ(raw, (ByteList{0x06, 0, 0, 0, 0x00, 0x01, 0x02, 0x61, 0x62, 0x00}));

  const FromRoom members{FromRoom::Members{{{"ab", {2, 0x56, 0x4D, 0, 0, 1}, "t"}}}};
  ASSERT_TRUE(write_from_room(b.get(), members));
  EXPECT_EQ(read_from_room(a.get()), members);

  send_raw(a.get(), ByteList{0x09, 0, 0, 0, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x05});
  EXPECT_EQ(read_to_room(b.get()), (ToRoom{ToRoom::Send{BROADCAST_MAC, {0x05}}}));
}

TEST_P(RoomFrames, TheLargestBodyIsReadAndOneByteMoreIsRefusedUnread) {
  auto [a, b] = connected_pair(GetParam());
  // A Data frame of exactly 65,536 bytes: index, MAC, a 3-byte length, the payload.
  ByteList body{0x03, 1, 2, 3, 4, 5, 6};
  // The body already holds 7 bytes and the length prefix takes 3, so this is 65,536 - 7 - 3 =
  // 65,526.
  const std::size_t payload = MAX_FRAME_BODY - body.size() - 3;
  base::WireWriter w(std::move(body));
  w.put_bytes(ByteList(payload, 0xAB));
  body = w.take();
  ASSERT_EQ(body.size(), MAX_FRAME_BODY);
  // A second thread writes because a blocking write this large can fill the socket buffer and
  // would then wait for a reader that never starts.
  std::thread writer([&, fd = a.get()] { EXPECT_TRUE(write_frame(fd, body)); });
  const auto read = read_from_room(b.get());
  // Joined before the assertion, since returning with a joinable thread would terminate the whole
  // program.
  writer.join();
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(std::get<FromRoom::Data>(read->value).payload.size(), payload);

  send_raw(a.get(), frame_with_length(MAX_FRAME_BODY + 1, 8, 0x5A));
  const auto refused = read_to_room(b.get());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "a message too large for a room");
  // The body's bytes are still waiting.
  ByteList rest(8);
  EXPECT_EQ(::recv(b.get(), rest.data(), rest.size(), MSG_DONTWAIT), 8);
  EXPECT_EQ(rest, ByteList(8, 0x5A));
}

TEST_P(RoomFrames, BrokenFramesSayWhy) {
  struct Case {
    const char* what;
    ByteList bytes;
    // Set where the bytes stop short of a whole frame: only the closed end tells the reader that
    // no more will come.
    bool close_after;
    std::string expected;
  };
  const Case cases[] = {
      {"length 0", {0, 0, 0, 0}, false, "Hit the end of buffer, expected more data"},
      {"index 3", {1, 0, 0, 0, 0x03}, false, "The data does not decode as the type it should"},
      {"Text with 0xFF", {3, 0, 0, 0, 0x01, 0x01, 0xFF}, false, "Tried to parse invalid utf-8"},
      {"two bytes of the length", {5, 0}, true, "the connection ended inside a message"},
      {"half a body", {5, 0, 0, 0, 0x01, 0x04}, true, "the connection ended inside a message"},
      {"nothing", {}, true, "the connection ended inside a message"},
  };
  for (const auto& c : cases) {
    auto [a, b] = connected_pair(GetParam());
    if (!c.bytes.empty()) send_raw(a.get(), c.bytes);
    if (c.close_after) a.close();
    const auto read = read_to_room(b.get());
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error().text(), c.expected) << c.what;
  }
}

TEST_P(RoomFrames, AWriteToAClosedPeerIsAnErrorNotASignal) {
  auto [a, b] = connected_pair(GetParam());
  b.close();
  base::Status<FrameError> sent;
  // The first write may still land in the buffer; a later one meets the reset.
  for (int i = 0; i < 100 && sent; ++i) {
    sent = write_to_room(a.get(), ToRoom{ToRoom::Text{"x"}});
    // The pause gives the peer's reset time to arrive before the next try.
    if (sent) ::usleep(1000);
  }
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, FrameError::Kind::system);
  EXPECT_FALSE(sent.error().text().empty());
}

INSTANTIATE_TEST_SUITE_P(Sockets, RoomFrames, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Tcp" : "SocketPair";
                         });

}  // namespace
}  // namespace velmor::core::room
