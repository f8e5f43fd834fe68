// The "discord" thread against a stand-in client listening on a Unix socket in a scratch
// runtime folder: the handshake, what is sent and when, failed exchanges, the peer check and
// the end.
#include "velmor/src/discord/rich_presence.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/fixtures/fake_presence_client.hpp"
#include "testing/fixtures/log_lines.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "testing/fixtures/temp_folder.hpp"
#include "velmor/src/discord/discord_ipc.hpp"
#include "velmor/src/discord/presence_json.hpp"

namespace velmor::discord {
namespace {

using app::seams::Activity;
using Client = testing::FakePresenceClient;
using namespace std::chrono_literals;

// Runs the presence thread against a listening client and checks the frames that arrive, the
// connections made and the log lines kept. Most tests make a client, build settings with
// config_in, spawn the handle, hand over activities and wait for a frame count or a log text; the
// last two call the socket functions directly, without a thread. Where nothing may arrive, a test
// can only sleep and look again, so those sleeps are part of the check. PID, PAGE and APP_ID go
// into both the settings and the expected payloads, so they must stay the same on both sides.
constexpr std::string_view APP_ID = "1234567890123456789";
constexpr std::string_view PAGE = "https://github.com/owner/name/releases";
constexpr std::uint32_t PID = 4321;
constexpr auto PATIENCE = 5s;

// The thread's settings over the scratch runtime folder, found as the program finds it.
PresenceConfig config_in(const std::filesystem::path& runtime_dir) {
  // The variable has to be set before built_presence_config() runs, because the socket paths are
  // worked out there and kept in the settings.
  const testing::ScopedEnv runtime("XDG_RUNTIME_DIR", runtime_dir.c_str());
  PresenceConfig config = built_presence_config();
  config.application_id = APP_ID;
  config.release_page = PAGE;
  config.pid = PID;
  // Shorter than PATIENCE, so a blocked exchange ends while a test is still waiting for its
  // result.
  config.io_timeout = 2s;
  return config;
}

// A lower number is tried earlier in a pass, so a client at 0 is met before one at 1.
std::filesystem::path ipc(const testing::TempFolder& dir, int n) {
  return dir.path() / ("discord-ipc-" + std::to_string(n));
}

// The expected text comes from set_activity_json itself, so these tests check which activity was
// sent and when, not the JSON's layout.
std::string activity_frame(const std::optional<Activity>& activity) {
  return set_activity_json(PID, activity, PAGE);
}

// The presence log's lines, once one holding `text` has come (or the patience ran out).
std::vector<std::string> lines_until(std::vector<std::string>& kept, std::string_view text) {
  // One deadline covers the whole wait; lines that do not match do not extend it.
  const auto until = std::chrono::steady_clock::now() + PATIENCE;
  while (std::chrono::steady_clock::now() < until) {
    // Taking the lines removes them from the log store, so they are added to `kept`, where a later
    // call can still find them.
    for (std::string& line : testing::take_log_lines("velmor::discord")) {
      kept.push_back(std::move(line));
    }
    // The search covers older lines too: a text that came before this call ends the wait at once.
    for (const std::string& line : kept) {
      if (line.find(text) != std::string::npos) return kept;
    }
    std::this_thread::sleep_for(10ms);
  }
  // This marks the test as failed but does not stop it; the caller goes on with the lines it has.
  ADD_FAILURE() << "no log line with " << text;
  return kept;
}

class RichPresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeping starts first, then the lines left by an earlier test are thrown away, so that they
    // cannot satisfy this test's waits.
    testing::keep_log_lines("velmor::discord");
    (void)testing::take_log_lines("velmor::discord");
  }

  // Clients and handles are locals of the test bodies, so they are gone before this folder is.
  testing::TempFolder dir_;
  std::vector<std::string> lines_;
};

// The order is XDG_RUNTIME_DIR, TMPDIR, TMP, TEMP, then /tmp. A variable set to nothing counts as
// unset: with XDG_RUNTIME_DIR empty and TMPDIR "/t", the folder is "/t" even though TMP holds
// "/u".
TEST(PresenceSockets, TheFirstSetFolderHoldsTheTenSockets) {
  const struct {
    std::map<std::string, std::string, std::less<>> env;
    std::string dir;
  } cases[] = {
      {{{"XDG_RUNTIME_DIR", "/run/user/7"}, {"TMPDIR", "/t"}}, "/run/user/7"},
      {{{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/t"}, {"TMP", "/u"}}, "/t"},
      {{{"TMP", "/u"}, {"TEMP", "/v"}}, "/u"},
      {{{"TEMP", "/v"}}, "/v"},
      {{}, "/tmp"},
  };
  for (const auto& c : cases) {
    const auto paths = ipc_socket_candidates([&](std::string_view name) {
      // An absent name gives no value while an empty one gives an empty string, so the two ways of
      // being unset are tested apart.
      const auto at = c.env.find(name);
      return at == c.env.end() ? std::nullopt : std::optional<std::string>(at->second);
    });
    ASSERT_EQ(paths.size(), 10U) << c.dir;
    // Ten paths with 0 at the front and 9 at the back fix the range of the numbers.
    EXPECT_EQ(paths.front(), std::filesystem::path(c.dir) / "discord-ipc-0");
    EXPECT_EQ(paths.back(), std::filesystem::path(c.dir) / "discord-ipc-9");
  }
}

TEST(PresenceSockets, TheBuiltSettingsAreThisProcesssAndBounded) {
  const testing::TempFolder dir;
  const testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
  const PresenceConfig config = built_presence_config();
  EXPECT_EQ(config.sockets.front(), dir.path() / "discord-ipc-0");
  EXPECT_EQ(config.expected_uid, ::getuid());
  EXPECT_EQ(config.pid, static_cast<std::uint32_t>(::getpid()));
  // The defaults are read from a fresh PresenceConfig, since the other tests replace them with
  // shorter times.
  EXPECT_EQ(PresenceConfig{}.io_timeout, 10s);
  EXPECT_EQ(PresenceConfig{}.retry_wait, 20s);
  EXPECT_EQ(release_page_of("owner/name"), PAGE);
  EXPECT_EQ(release_page_of(""), "");
}

// Seven calls must give three frames: the handshake, one activity for the five equal ones, and one
// null activity for the two withdrawals.
TEST_F(RichPresenceTest, OneHandshakeThenEachChangeOnceOnOneConnection) {
  Client client(ipc(dir_, 0));
  ASSERT_TRUE(client.listening());
  const auto presence = spawn_rich_presence(config_in(dir_.path()));
  const Activity playing{"Solo Battle", "Land Battle", 1'700'000'000};
  for (int frame = 0; frame < 5; ++frame) presence->set_activity(playing);
  // The activity must have gone out before it is withdrawn; a withdrawal that came sooner could
  // leave nothing to send.
  ASSERT_TRUE(client.wait_for_frames(2, PATIENCE));
  presence->set_activity(std::nullopt);
  presence->set_activity(std::nullopt);
  ASSERT_TRUE(client.wait_for_frames(3, PATIENCE));
  std::this_thread::sleep_for(200ms);  // nothing more may come

  const auto frames = client.frames();
  ASSERT_EQ(frames.size(), 3U);
  EXPECT_EQ(frames[0].opcode, OPCODE_HANDSHAKE);
  EXPECT_EQ(frames[0].payload, R"({"v":1,"client_id":"1234567890123456789"})");
  // `length` is what the frame announced, so this compares the announced size with the bytes that
  // followed.
  EXPECT_EQ(frames[0].length, frames[0].payload.size());
  EXPECT_EQ(frames[1].opcode, OPCODE_FRAME);
  EXPECT_EQ(frames[1].payload, activity_frame(playing));
  EXPECT_EQ(frames[2].opcode, OPCODE_FRAME);
  EXPECT_EQ(frames[2].payload, activity_frame(std::nullopt));
  EXPECT_NE(frames[2].payload.find(R"("activity":null)"), std::string::npos);
  EXPECT_EQ(client.connections(), 1);
  lines_until(lines_, "showing the game on Discord");
}

TEST_F(RichPresenceTest, AnErrorEventIsWarnedAndTheNextActivityGoesOutOnTheSameSocket) {
  Client client(ipc(dir_, 0));
  const std::string refusal = R"({"cmd":"SET_ACTIVITY","evt":"ERROR","data":{"code":4000}})";
  // Answers are used up one per frame: the first is for the handshake, the second refuses the
  // first activity.
  client.script({Client::Answer{}, Client::Answer{.payload = refusal}});
  const auto presence = spawn_rich_presence(config_in(dir_.path()));
  presence->set_activity(Activity{"One", std::nullopt, 1});
  // The warning shows that the refusal has been read, so "Two" is handed over after that exchange
  // and not during it.
  lines_until(lines_, "Discord did not take the presence: " + refusal);
  presence->set_activity(Activity{"Two", std::nullopt, 1});
  ASSERT_TRUE(client.wait_for_frames(3, PATIENCE));
  const auto frames = client.frames();
  EXPECT_EQ(frames[2].payload, activity_frame(Activity{"Two", std::nullopt, 1}));
  // Still connection 1: a refused activity is no reason to reconnect, unlike the failures in the
  // next test.
  EXPECT_EQ(frames[2].connection, 1);
}

// Each case expects four frames: handshake and activity on connection 1, then, after the loss and
// the quiet time, handshake and the same activity on connection 2. Nobody hands the activity over
// again; the thread has to remember it.
TEST_F(RichPresenceTest, AFailedSendLosesTheClientAndAPassFollowsAfterTheQuietTime) {
  using Answer = Client::Answer;
  const struct {
    const char* name;
    Answer answer;
    std::string lost;
  } cases[] = {
      {"closed by the client", Answer{.opcode = 2, .payload = R"({"code":1000,"message":"bye"})"},
       R"(lost Discord, {"code":1000,"message":"bye"})"},
      {"no answer", Answer{.kind = Answer::Kind::silent}, "lost Discord, Connection timed out"},
      {"too large", Answer{.payload = "", .length = 65537},
       "lost Discord, Discord's answer of 65537 bytes is too large"},
      {"hung up", Answer{.kind = Answer::Kind::hang_up},
       "lost Discord, Discord closed the connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(ipc(dir_, 0));
    client.script({Answer{}, c.answer});
    PresenceConfig config = config_in(dir_.path());
    // The silent case ends only through this timeout, so it is kept short.
    config.io_timeout = 300ms;
    config.retry_wait = 400ms;
    const auto presence = spawn_rich_presence(config);
    const Activity playing{"Main Menu", "In the Menus", 9};
    presence->set_activity(playing);
    lines_until(lines_, c.lost);
    const auto lost_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.wait_for_frames(4, PATIENCE));
    // The bound is below the 400 ms retry wait because lost_at is taken only after the polling has
    // seen the log line, somewhat later than the loss itself.
    EXPECT_GE(std::chrono::steady_clock::now() - lost_at, 300ms);
    const auto frames = client.frames();
    EXPECT_EQ(frames[2].opcode, OPCODE_HANDSHAKE);
    EXPECT_EQ(frames[2].connection, 2);
    EXPECT_EQ(frames[3].payload, activity_frame(playing));
    // Without this, a line from one case could satisfy the wait of the next.
    lines_.clear();
  }
}

TEST_F(RichPresenceTest, OnlyASocketOfThisUserIsSpokenTo) {
  {
    // Both sockets are refused: each is tried, neither hears a frame.
    Client first(ipc(dir_, 0));
    Client second(ipc(dir_, 1));
    PresenceConfig config = config_in(dir_.path());
    // The clients run as this user, so expecting the next user number makes every peer the wrong
    // one.
    config.expected_uid = ::getuid() + 1;
    const auto presence = spawn_rich_presence(config);
    presence->set_activity(Activity{"Main Menu", "In the Menus", 9});
    // The connection itself succeeds, since the peer's user can be checked only on a connected
    // socket; the refusal shows as a connection without frames.
    ASSERT_TRUE(first.wait_for_connections(1, PATIENCE));
    ASSERT_TRUE(second.wait_for_connections(1, PATIENCE));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(first.frames().empty());
    EXPECT_TRUE(second.frames().empty());
  }
  {
    // No socket 0: socket 1 is the client.
    Client second(ipc(dir_, 1));
    const auto presence = spawn_rich_presence(config_in(dir_.path()));
    presence->set_activity(Activity{"Main Menu", "In the Menus", 9});
    EXPECT_TRUE(second.wait_for_frames(2, PATIENCE));
  }
}

// A peer of the wrong user lets the pass go on to the next socket, but a client that fails the
// handshake ends it, so the second one is not even connected to.
TEST_F(RichPresenceTest, AFailedHandshakeEndsThePass) {
  Client first(ipc(dir_, 0));
  Client second(ipc(dir_, 1));
  first.script({Client::Answer{.kind = Client::Answer::Kind::hang_up}});
  const auto presence = spawn_rich_presence(config_in(dir_.path()));
  presence->set_activity(Activity{"Main Menu", "In the Menus", 9});
  ASSERT_TRUE(first.wait_for_frames(1, PATIENCE));
  // Far below the default retry wait of 20 s, so only the first pass falls into this time.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(second.connections(), 0);
}

TEST_F(RichPresenceTest, PassesAreTriedOnlyWhileAnActivityIsCurrent) {
  PresenceConfig config = config_in(dir_.path());
  config.retry_wait = 200ms;
  {
    // No client yet: the quiet-time passes find it once it listens.
    const auto presence = spawn_rich_presence(config);
    presence->set_activity(Activity{"Main Menu", "In the Menus", 9});
    // The first pass finds no socket; the client appears at about 100 ms and a pass after the 200
    // ms wait reaches it.
    std::this_thread::sleep_for(100ms);
    Client client(ipc(dir_, 0));
    EXPECT_TRUE(client.wait_for_frames(2, PATIENCE));
  }
  {
    // A withdrawal while unconnected sends nothing and ends the passes.
    const auto presence = spawn_rich_presence(config);
    presence->set_activity(Activity{"Main Menu", "In the Menus", 9});
    // The client starts to listen only later, so a pass made for the activity just before this
    // withdrawal cannot connect either.
    presence->set_activity(std::nullopt);
    std::this_thread::sleep_for(100ms);
    Client client(ipc(dir_, 0));
    // More than three retry waits of 200 ms, so passes that wrongly went on would show up.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(client.connections(), 0);
  }
}

TEST_F(RichPresenceTest, WithoutAnApplicationIdNothingConnects) {
  Client client(ipc(dir_, 0));
  PresenceConfig config = config_in(dir_.path());
  config.application_id.clear();
  // Short enough for several passes within the 400 ms below, if the empty id did not rule them
  // out.
  config.retry_wait = 100ms;
  const auto presence = spawn_rich_presence(config);
  presence->set_activity(Activity{"Main Menu", "In the Menus", 9});
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(client.connections(), 0);
}

TEST_F(RichPresenceTest, DroppingTheHandleEndsABlockedReadAtOnceAndSendsNothing) {
  Client client(ipc(dir_, 0));
  client.script({Client::Answer{.kind = Client::Answer::Kind::silent}});
  PresenceConfig config = config_in(dir_.path());
  // Ten times the 1 s allowed below, so a quick end can only come from the shutdown of the socket
  // and not from the timeout.
  config.io_timeout = 10s;
  auto presence = spawn_rich_presence(config);
  presence->set_activity(Activity{"Main Menu", "In the Menus", 9});
  ASSERT_TRUE(client.wait_for_frames(1, PATIENCE));
  std::this_thread::sleep_for(100ms);  // the thread is in its read
  // Queued while the thread is blocked on the handshake's answer; closing must drop it, which the
  // single frame counted below confirms.
  presence->set_activity(Activity{"Solo Mode", "Solo Mode", 9});
  const auto dropping = std::chrono::steady_clock::now();
  presence.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - dropping, 1s);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(client.frames().size(), 1U);
  // Ending the read by closing the link is not a lost client and must not be logged as one.
  for (const std::string& line : testing::take_log_lines("velmor::discord")) {
    EXPECT_EQ(line.find("lost Discord"), std::string::npos) << line;
  }
}

TEST_F(RichPresenceTest, AnAnswersPayloadIsDecodedLossily) {
  Client client(ipc(dir_, 0));
  // Opcode 2 makes the exchange fail with the payload as its error text. The byte FF is not valid
  // UTF-8, so it must come out as U+FFFD, the bytes EF BF BD.
  client.script({Client::Answer{.opcode = 2, .payload = "gone \xff"}});
  auto socket = connect_ipc_socket(ipc(dir_, 0), ::getuid(), 2s);
  ASSERT_TRUE(socket) << socket.error();
  const auto answered = discord_ipc_exchange(socket->fd(), OPCODE_HANDSHAKE, "{}");
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error(), "gone \xef\xbf\xbd");
  // Nothing listens at number 5, so connecting fails rather than giving an unusable socket.
  EXPECT_FALSE(connect_ipc_socket(ipc(dir_, 5), ::getuid(), 2s));
}

// A peer's long answer reaches the log and the error text cut to 256 bytes with its length,
// its control characters escaped: the peer cannot write 64 KiB or forge lines into the log.
TEST_F(RichPresenceTest, APeersTextIsCutAndItsControlsEscaped) {
  const std::string head = R"({"cmd":"SET_ACTIVITY","evt":"ERROR","data":{"message":"a)";
  std::string payload = head + "\n[ERROR] forged\x1b[0m";
  // The filler leaves room for the two closing characters, giving exactly 65536 bytes, one less
  // than the size refused as too large in the failed-send cases.
  payload.resize(65536 - 2, 'y');
  payload += "\"}";
  // The head, 19 bytes of controls and text, then filler up to the 256 bytes kept.
  const std::string kept = head + "\\n[ERROR] forged\\u{1b}[0m" +
                           std::string(256 - head.size() - 19, 'y') + "... (65536 bytes)";
  const struct {
    const char* name;
    std::uint32_t opcode;
  } cases[] = {{"an error event", OPCODE_FRAME}, {"a close", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(ipc(dir_, 0));
    client.script({Client::Answer{.opcode = c.opcode, .payload = payload}});
    auto socket = connect_ipc_socket(ipc(dir_, 0), ::getuid(), 2s);
    ASSERT_TRUE(socket) << socket.error();
    (void)testing::take_log_lines("velmor::discord");
    const auto answered = discord_ipc_exchange(socket->fd(), OPCODE_FRAME, "{}");
    const std::vector<std::string> lines = testing::take_log_lines("velmor::discord");
    // A close fails the exchange and hands the text to the caller without logging it; an error
    // event is logged here and the exchange still succeeds, which keeps the connection in use.
    if (c.opcode == 2) {
      ASSERT_FALSE(answered);
      EXPECT_EQ(answered.error(), kept);
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_TRUE(answered);
      EXPECT_EQ(lines, std::vector<std::string>{"Discord did not take the presence: " + kept});
    }
  }
}

}  // namespace
}  // namespace velmor::discord
