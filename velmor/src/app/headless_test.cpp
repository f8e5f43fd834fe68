// The headless run over a fake session: how the run ends, its report and its exit code.
#include "velmor/src/app/headless.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "velmor/src/app/app.hpp"
#include "velmor/testing/app/headless_testing.hpp"

namespace velmor::app {
namespace {

using seams::RunStatus;

// Drives run_headless with a scripted session instead of a booted game and checks the exit code
// and both output streams. A run test fills a Script; run_with parses a command line, wires boot
// functions that hand out a FakeSession over that Script, and captures what is printed. The
// session holds the Script by reference, so the frame count and the sampling switch outlive it,
// and a Script used for several runs goes on counting. The boot that was reached is recorded by
// name and put in brackets before the error text.
struct Script {
  std::uint64_t end_at = 0;  // the frame whose status is `end`; 0 never
  RunStatus end = RunStatus::Completed;
  std::vector<std::string> fatal{};
  bool sampling = false;
  std::uint64_t frames = 0;
  std::optional<seams::LockstepSummary> lockstep{};
};

// Plays back a Script: the frame numbered end_at returns the scripted end, other frames return
// Completed. Only a reference is kept, so the Script must outlive the session.
class FakeSession final : public seams::HeadlessSession {
 public:
  explicit FakeSession(Script& script) : script_(script) {}
  RunStatus run_frame() override {
    ++script_.frames;
    // The count has already been raised here, so frames are numbered from 1 and an end_at of 0
    // matches none.
    return script_.frames == script_.end_at ? script_.end : RunStatus::Completed;
  }
  [[nodiscard]] std::uint64_t executed_instructions() const override {
    // A fixed 1000 per frame, so 60 frames give 60000 whatever the time they took.
    return script_.frames * 1000;
  }
  [[nodiscard]] std::string stats_line() const override { return "stats"; }
  [[nodiscard]] std::vector<std::string> fatal_errors() const override { return script_.fatal; }
  [[nodiscard]] std::vector<seams::HotSample> hot_samples(std::size_t limit) const override {
    // Nothing is sampled until start_sampling was called, so hot lines in a report show that
    // --profile reached the session.
    if (!script_.sampling) return {};
    std::vector<seams::HotSample> all = {{"main", 0x100000, 9}, {"thread 7", 0xABC, 2}};
    // Taking the smaller size keeps resize from growing the list with empty samples; the report's
    // limit of 10 leaves both entries.
    all.resize(std::min(limit, all.size()));
    return all;
  }
  void start_sampling() override { script_.sampling = true; }
  [[nodiscard]] std::optional<seams::LockstepSummary> lockstep() const override {
    return script_.lockstep;
  }

 private:
  Script& script_;
};

struct Ran {
  int code;
  std::string out;
  std::string err;
};

// Calls run_headless once. A boot_error makes boot_title fail with that text, but does not touch
// running_session. adjust may change the App after parsing, which reaches states the parser itself
// would refuse.
Ran run_with(std::vector<std::string> args, Script& script, bool port_mode = true,
             std::optional<std::string> boot_error = std::nullopt,
             const std::function<void(App&)>& adjust = {}) {
  // The parser gets the program name as its first argument, as in argv.
  args.insert(args.begin(), "velmor");
  auto parsed = CommandLine::parse(args);
  AppStart start{.args = std::get<CommandLine>(parsed), .port_mode = port_mode};
  App app(std::move(start), platform::host_platform());
  if (adjust) adjust(app);
  std::vector<std::string> booted;
  seams::HeadlessCore core;
  const auto boot = [&](std::string what) -> seams::HeadlessBoot {
    booted.push_back(std::move(what));
    if (boot_error) return std::unexpected(*boot_error);
    return std::make_unique<FakeSession>(script);
  };
  // The first boot's session, named as it was booted.
  core.running_session = [&](App& booted_app) -> std::unique_ptr<seams::HeadlessSession> {
    // run_headless returns before this call when the App has no session, so the pointer is set
    // here.
    booted.push_back(booted_app.session->name);
    return std::make_unique<FakeSession>(script);
  };
  core.boot_title = [&](App&, const std::string& rom) { return boot(rom); };
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int code = run_headless(app, core);
  Ran ran{code, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
  // With no boot reached the error text stays bare, which lets a test tell "nothing was booted"
  // from "booted without errors".
  if (!booted.empty()) ran.err = "[" + booted.front() + "] " + ran.err;
  return ran;
}

TEST(Headless, HowTheRunEndsGivesTheReportAndTheExitCode) {
  struct Case {
    std::vector<std::string> args;
    Script script;
    int code;
    std::string first_line;
  };
  const Case cases[] = {
      {{"--headless", "60", "a.cci"}, {}, 0, "Completed after 60 frames in "},
      {{"--headless", "0", "a.cci"}, {}, 0, "Completed after 0 frames in "},
      {{"--headless", "100", "a.cci"},
       {.end_at = 5, .end = RunStatus::Exited},
       0,
       "Exited after 5 frames in "},
      // A fault is a failed run.
      {{"--headless", "100", "a.cci"},
       {.end_at = 3, .end = RunStatus::Faulted},
       1,
       "Faulted after 3 frames in "},
  };
  // Copied by value, because a run changes the script's frame count and the table is const.
  for (auto c : cases) {
    const Ran ran = run_with(c.args, c.script);
    EXPECT_EQ(ran.code, c.code) << c.first_line;
    EXPECT_TRUE(ran.out.starts_with(c.first_line)) << ran.out;
    // The bracketed name alone: the ROM from the command line was booted and nothing went to
    // standard error.
    EXPECT_EQ(ran.err, "[a.cci] ");
    // Fake instructions at 1000 a frame: the figure has one decimal ("0.3 MIPS", "12.0 MIPS").
    const auto second = ran.out.find('\n') + 1;
    const std::string mips_line = ran.out.substr(second);
    const auto dot = mips_line.find('.');
    // The speed depends on real time, so only its shape is checked. Skipping the dot and one digit
    // must leave exactly this text, which also shows that no further line follows. The test for
    // npos comes first, as substr would otherwise start at a meaningless place.
    EXPECT_TRUE(dot != std::string::npos && dot > 0 &&
                mips_line.substr(dot + 2) == " MIPS, stats\n")
        << ran.out;
    EXPECT_EQ(ran.out.find("hot"), std::string::npos);
    EXPECT_EQ(ran.out.find("lockstep"), std::string::npos);
    EXPECT_EQ(ran.out.find("fatal errors"), std::string::npos);
  }
}

TEST(Headless, LockstepFatalErrorsAndProfileHotLinesFollowInOrder) {
  Script script{.fatal = {"one", "two"}, .lockstep = seams::LockstepSummary{12, 340}};
  const Ran ran = run_with({"--headless", "2", "--profile", "a.cci"}, script);
  EXPECT_EQ(ran.code, 0);
  // Only the end is compared, since the time and speed before it vary from run to run. Thread
  // names are padded to eight columns and addresses to eight hex digits, so 0xABC prints as
  // 0x00000ABC.
  EXPECT_TRUE(
      ran.out.ends_with(" MIPS, stats\n"
                        "lockstep: verified 12 blocks (340 guest insns), 0 mismatches\n"
                        "fatal errors: one; two\n"
                        "  hot main     0x00100000 9\n"
                        "  hot thread 7 0x00000ABC 2\n"))
      << ran.out;
}

TEST(Headless, WhatIsBootedAndWhyABootFails) {
  Script script;
  // The test pattern wins over a dump.
  Ran ran = run_with({"--headless", "1", "--test-pattern", "a.cci"}, script);
  EXPECT_EQ(ran.code, 0);
  // The name comes from the session that boot_initial made, so this also shows that boot_title was
  // not the route taken.
  EXPECT_TRUE(ran.err.starts_with("[test pattern]"));

  // The boot's own text must come out unchanged but for the line feed at its end.
  ran = run_with({"--headless", "1", "a.cci"}, script, true,
                 "Cinderwing: Vigilant Rurodiriro: not a game");
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "[a.cci] Cinderwing: Vigilant Rurodiriro: not a game\n");
}

// The parser lets no headless run without a game through; a caller that builds the command
// line itself meets the run's own check, after the stored path.
TEST(Headless, WithoutADumpOnTheCommandLineTheStoredPathOrAMessage) {
  Script script;
  // Makes an adjust function that undoes what the parser accepted. The inner lambda captures
  // stored by value, because it is called after this one has returned.
  const auto without_rom = [](std::optional<std::string> stored) {
    return [stored](App& app) {
      app.args.rom.reset();
      app.args.test_pattern = false;
      if (stored) app.settings.rom_path = *stored;
    };
  };
  // --test-pattern is given only to get past the parser; the adjustment clears it again before the
  // run.
  Ran ran = run_with({"--headless", "1", "--test-pattern"}, script, true, std::nullopt,
                     without_rom("stored.cci"));
  EXPECT_EQ(ran.code, 0);
  EXPECT_TRUE(ran.err.starts_with("[stored.cci]")) << ran.err;

  // No brackets are expected in the error text here: the run must stop before it calls a boot
  // function.
  ran = run_with({"--headless", "1", "--test-pattern"}, script, true, std::nullopt,
                 without_rom(std::nullopt));
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "Cinderwing: Vigilant Rurodiriro: --headless requires a ROM path\n");
  EXPECT_EQ(ran.out, "");

  // Outside port mode there is nothing to boot and nothing to report.
  ran = run_with({"--headless", "1", "--test-pattern"}, script, false, std::nullopt,
                 without_rom("stored.cci"));
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out, "");
}

// Checks the shared testing core directly, without run_with or run_headless.
TEST(Headless, StandInOpensTheDumpAndTellsItsProblem) {
  const auto core = testing::test_pattern_headless_core();
  App app(AppStart{}, platform::host_platform());
  // A dump that cannot be opened comes back as an error value with the product name in front,
  // ready to be printed.
  const auto missing = core.boot_title(app, "/nonexistent/dump.cci");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("Cinderwing: Vigilant Rurodiriro: ")) << missing.error();
  // This App was never booted, and the core still gives a session that completes a frame.
  EXPECT_EQ(core.running_session(app)->run_frame(), RunStatus::Completed);
}

TEST(Headless, ElapsedTimeInTheLargestFittingUnit) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(format_elapsed(nanoseconds(12'340'000'000)), "12.34s");
  EXPECT_EQ(format_elapsed(nanoseconds(5'000'000)), "5.00ms");
  // The expected sign is U+00B5, the micro sign. The Greek letter mu, U+03BC, looks the same but
  // would not compare equal.
  EXPECT_EQ(format_elapsed(nanoseconds(3'200)), "3.20\u00b5s");
  EXPECT_EQ(format_elapsed(nanoseconds(7)), "7.00ns");
}

}  // namespace
}  // namespace velmor::app
