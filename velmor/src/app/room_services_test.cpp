// The front end's rooms over the real services: the program opens a room on a free port, joins
// it through 127.0.0.1 and links the running title; a raw member written in Python then sees
// the exact frames the room sends.
#include "velmor/src/app/room_services.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "velmor-base/src/log_file.hpp"
#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/session_testing.hpp"

namespace velmor::app {
namespace {

constexpr const char* PASSWORD = "amber-heron-17";

// A member that says hello and prints each frame it receives as hex, one a line, until a
// member list names `text` or ten seconds pass.
std::vector<std::string> python_member_frames(std::uint16_t port, const std::string& text) {
  const std::string script = fmt::format(
      R"(
import socket, struct, sys
s = socket.create_connection(("127.0.0.1", {0}), timeout=10)
def put_str(b): return bytes([len(b)]) + b
body = bytes([0, 1]) + put_str(b"py") + put_str(b"{1}")
s.sendall(struct.pack("<I", len(body)) + body)
def exact(n):
    out = b""
    while len(out) < n:
        part = s.recv(n - len(out))
        if not part: sys.exit(1)
        out += part
    return out
while True:
    head = exact(4)
    frame = head + exact(struct.unpack("<I", head)[0])
    print(frame.hex(), flush=True)
    if frame[4] == 2 and b"{2}" in frame: break
)",
      port, PASSWORD, text);
  const std::string command = "python3 -c '" + script + "'";
  std::vector<std::string> lines;
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return lines;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
    std::string line(buffer);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  (void)::pclose(out);
  return lines;
}

std::string hex(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> body;
  for (const auto& p : parts) body.insert(body.end(), p.begin(), p.end());
  std::string out =
      fmt::format("{:02x}{:02x}{:02x}{:02x}", body.size() & 0xFF, (body.size() >> 8) & 0xFF, 0, 0);
  for (auto b : body) out += fmt::format("{:02x}", b);
  return out;
}

std::vector<std::uint8_t> str(std::string_view s) {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(s.size())};
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

TEST(RoomServicesThroughTheApp, OpeningARoomJoinsItAndLinksTheRunningTitle) {
  testing::TestApp test_app{std::nullopt};
  App& app = *test_app.app;
  app.settings.room_port = 0;
  app.ui.room_password = PASSWORD;
  test_app.start_session(testing::PORT_TITLE);
  app.session->name = "Cinderwing";

  app.open_room();
  ASSERT_FALSE(app.ui.notice.has_value()) << *app.ui.notice;
  ASSERT_NE(app.room_host, nullptr);
  ASSERT_NE(app.room, nullptr);
  EXPECT_NE(app.room_host->port(), 0);
  EXPECT_TRUE(app.room->connected());
  ASSERT_NE(app.session->system->room, nullptr);
  EXPECT_TRUE(app.session->system->room->connected());
  EXPECT_EQ(app.session->system->room->mac(), (core::room::Mac{0x02, 0x56, 0x4D, 0, 0, 1}));

  const auto frames = python_member_frames(app.room_host->port(), "Cinderwing");
  ASSERT_GE(frames.size(), 2u);
  // Welcome: the second MAC and the room's name.
  EXPECT_EQ(frames.front(), hex({{0x00, 0x02, 0x56, 0x4D, 0, 0, 2}, str("Player's room")}));
  // The list that names the title: the program's member with the session's name, then Python.
  EXPECT_EQ(frames.back(), hex({{0x02, 0x02},
                                str("Player"),
                                {0x02, 0x56, 0x4D, 0, 0, 1},
                                str("Cinderwing"),
                                str("py"),
                                {0x02, 0x56, 0x4D, 0, 0, 2},
                                str("")}));

  app.leave_room();
  EXPECT_EQ(app.room, nullptr);
  EXPECT_EQ(app.room_host, nullptr);
  for (const std::string& line : log::log_state().lines()) {
    EXPECT_EQ(line.find(PASSWORD), std::string::npos) << line;
  }
}

TEST(RoomServicesThroughTheApp, JoiningWhereNoRoomListensSaysSo) {
  testing::TestApp test_app{std::nullopt};
  App& app = *test_app.app;
  app.join_room("127.0.0.1");
  EXPECT_EQ(app.ui.notice,
            "Could not join the room, 127.0.0.1 is not an address, it names no port.");
  EXPECT_EQ(app.room, nullptr);
}

}  // namespace
}  // namespace velmor::app
