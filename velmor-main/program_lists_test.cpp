// The program built with the tests' enhancements list and presence values: what it lists at
// boot and what reaches the presence client while a title runs.

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/display/own_display.hpp"
#include "testing/fixtures/fake_presence_client.hpp"
#include "velmor-main/testing/program_test_support.hpp"

namespace velmor::main {
namespace {

// The lists build embeds the tests' enhancements list: the fixture title's two entries for
// its build are listed at boot, with the one settings.toml turns on; the test tree's build
// carries the program's own list, which has none.
TEST(ProgramLists, TheTitlesEnhancementsAreListedAtBoot) {
  if (std::getenv("VELMOR_LISTS_BUILD_CASE") == nullptr) {
    GTEST_SKIP() << "runs as its own CTest entry, after the lists build";
  }
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const struct {
    const char* program;
    bool listed;
  } cases[] = {{VELMOR_LISTS_PROGRAM, true}, {VELMOR_PROGRAM, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const fs::path dir = scratch(c.listed ? "lists_build" : "lists_stock");
    std::ofstream(dir / "settings.toml") << "[enhancements]\n00040000000F7E00 = [\"Half speed\"]\n";
    const Ran run = finish(
        start_program({"--headless", "10", (titles / "title.cxi").string(), "--data", dir.string()},
                      {}, {}, false, false, c.program));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string log = read_file(dir / "velmor.log");
    EXPECT_EQ(
        log.find("2 enhancements for this build, rev0, on: Half speed\n") != std::string::npos,
        c.listed)
        << log;
    EXPECT_EQ(log.find("enhancements for this build") != std::string::npos, c.listed) << log;
  }
}

// The lists build carries a presence application id and a release repository: with the
// presence setting on, the running title is shown to a client listening in the run's runtime
// folder, in the port's own texts (the title reports no screen: the menus). With the setting
// off, or in the test tree's build, which has no id, nothing connects.
TEST(ProgramLists, PresenceReachesTheClientWhileATitleRuns) {
  if (std::getenv("VELMOR_LISTS_BUILD_CASE") == nullptr) {
    GTEST_SKIP() << "runs as its own CTest entry, after the lists build";
  }
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "artwork.cxi")) << "no fixture titles in " << titles;
  // An X server of its own: another test's window taking the focus would pause the title.
  const velmor::testing::OwnDisplay own("1920x1080x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const struct {
    const char* name;
    const char* program;
    bool setting;
    bool shown;
  } cases[] = {{"lists build, on", VELMOR_LISTS_PROGRAM, true, true},
               {"lists build, off", VELMOR_LISTS_PROGRAM, false, false},
               {"test tree, on", VELMOR_PROGRAM, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = scratch(std::string("presence_") + (c.shown ? "shown" : "not_shown"));
    const fs::path data = dir / "data";
    const fs::path runtime = dir / "run";
    fs::create_directories(data);
    fs::create_directories(runtime);
    std::ofstream(data / "settings.toml")
        << "discord_presence = " << (c.setting ? "true" : "false") << "\n";
    const velmor::testing::FakePresenceClient client(runtime / "discord-ipc-0");
    ASSERT_TRUE(client.listening());
    const Started run =
        start_program({"--renderer", "software", "--mute", "--data", data.string(),
                       (titles / "artwork.cxi").string()},
                      {"XDG_RUNTIME_DIR=" + runtime.string()}, display, false, false, c.program);
    const bool running = wait_for_message(run, "[guest] pad ");
    // Past the first frames of a running title, a client that is never spoken to stays silent.
    const bool spoken_to = running && client.wait_for_frames(2, c.shown ? std::chrono::seconds(30)
                                                                        : std::chrono::seconds(2));
    (void)::kill(run.pid, SIGTERM);
    const Ran ran = finish(run);
    ASSERT_TRUE(running) << ran.err;
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(spoken_to, c.shown) << ran.err;
    const auto frames = client.frames();
    if (!c.shown) {
      EXPECT_EQ(client.connections(), 0);
      continue;
    }
    ASSERT_GE(frames.size(), 2U);
    EXPECT_EQ(frames[0].opcode, 0U);
    EXPECT_EQ(frames[0].payload, R"({"v":1,"client_id":")" VELMOR_LISTS_APP_ID R"("})");
    const std::string pid = std::to_string(run.pid);
    const std::string& sent = frames[1].payload;
    EXPECT_EQ(frames[1].opcode, 1U);
    EXPECT_TRUE(sent.starts_with(
        R"({"cmd":"SET_ACTIVITY","args":{"pid":)" + pid +
        R"(,"activity":{"details":"In the Menus","state":"Solo Mode","timestamps":{"start":)"))
        << sent;
    EXPECT_TRUE(sent.ends_with(
        R"(,"buttons":[{"label":"View on GitHub","url":"https://github.com/)" VELMOR_LISTS_REPOSITORY
        R"(/releases"}]}},"nonce":")" +
        pid + "\"}"))
        << sent;
  }
}

}  // namespace
}  // namespace velmor::main
