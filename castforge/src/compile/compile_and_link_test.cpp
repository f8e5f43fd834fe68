// The compile step with fake compilers: workers, memory admission, failures, stopping, the
// command lines of compile and link; and a real link with its SHA-256 file.
#include "castforge/src/compile/compile_and_link.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>

#include "castforge/abi/src/checked_open.hpp"
#include "castforge/testing/compile/fake_compiler_test_support.hpp"

namespace castforge::compile {
namespace {

// Drives the plan, compile and link steps against fake compilers and checks what those leave
// behind. Most tests write small units into a work folder, run one step and read a log back:
// events.log holds a start and an end line per compile, from which overlap and order are judged,
// and argv.log holds a line per run with the folder it ran in and its arguments. Every compile is
// given a CompileMachine by hand, so worker counts, budgets and time limits do not depend on the
// computer running the tests.
constexpr std::uint64_t GIB = 1ull << 30;

// The most units that compiled at once, from the events log.
std::size_t most_at_once(const std::vector<std::string>& events) {
  // Counts the compiles open after each line, so the log must be in the order things happened. Any
  // line that is not a start counts as an end, and the count is unsigned: an end without a start
  // before it would wrap to a huge number and show up as the maximum.
  std::size_t now = 0;
  std::size_t most = 0;
  for (const std::string& e : events) {
    now = e.starts_with("start ") ? now + 1 : now - 1;
    most = std::max(most, now);
  }
  return most;
}

// Units named "<name>" with files of the sizes given, in the work folder.
std::vector<std::string> make_units(
    const std::filesystem::path& work,
    const std::vector<std::pair<std::string, std::uint64_t>>& units) {
  std::filesystem::create_directories(work);
  std::vector<std::string> names;
  for (const auto& [name, size] : units) {
    std::ofstream(work / name) << "int x;\n";
    // The size is what matters to the memory estimate, not the text. Growing a file fills it with
    // zero bytes: a size of 10 keeps the 7 bytes written above and adds 3.
    std::filesystem::resize_file(work / name, size);
    names.push_back(name);
  }
  return names;
}

TEST(CompileAndLink, WorkersAndBudgetFromTheMachine) {
  struct Row {
    CompileMachine machine;
    bool low;
    std::size_t workers;
    std::optional<std::uint64_t> budget;
  };
  // The budget is the free memory less the 1 GiB reserve: 3 GiB leaves 2 GiB, while half a GiB
  // gives 0 and does not wrap below it. Unknown memory gives no budget at all, which differs from
  // a budget of 0. Low priority leaves one processor free, so 8 become 7 and the assumed 4 become
  // 3, but a single processor still gets its one worker.
  const std::vector<Row> rows = {
      {{8, 3 * GIB}, true, 7, 2 * GIB}, {{1, std::nullopt}, true, 1, std::nullopt},
      {{0, GIB / 2}, false, 4, 0},      {{0, std::nullopt}, true, 3, std::nullopt},
      {{8, GIB}, false, 8, 0},
  };
  for (const Row& row : rows) {
    const CompilePlan plan = plan_compile(row.machine, row.low);
    EXPECT_EQ(plan.workers, row.workers);
    EXPECT_EQ(plan.budget, row.budget);
  }
}

TEST(CompileAndLink, SevenOfEightProcessorsCompileAtOnceAtLowPriority) {
  const testing::FakeCompilers fakes;
  const auto work = fakes.folder() / "work";
  std::vector<std::pair<std::string, std::uint64_t>> list;
  for (int i = 0; i < 14; ++i) list.emplace_back(fmt::format("code{:03}.c", i), 10);
  const auto units = make_units(work, list);
  // Atomic because the progress callback runs on the worker threads, possibly on several at once.
  std::atomic<int> calls = 0;
  const auto objects = compile_units(fakes.compiler("fake 1.0", "", 7), work, units,
                                     [&](std::uint64_t, std::uint64_t total) {
                                       EXPECT_EQ(total, 14u);
                                       ++calls;
                                       return true;
                                     },
                                     true, {8, std::nullopt});
  ASSERT_TRUE(objects) << objects.error();
  EXPECT_EQ(calls.load(), 14);
  // Exactly seven: fewer would mean idle workers, and eight would mean that low priority did not
  // keep a processor free. The memory is unknown here, so no budget can hold units back.
  EXPECT_EQ(most_at_once(fakes.lines("events.log")), 7u);
  ASSERT_EQ(objects->size(), 14u);
  // Units end in any order across the workers, yet the objects must come back in the order of the
  // list, so index 3 is the fourth unit.
  EXPECT_EQ((*objects)[3], work / "code003.o");
}

TEST(CompileAndLink, TheLargestUnitCompilesAloneWhenTheBudgetIsShort) {
  const testing::FakeCompilers fakes;
  const auto work = fakes.folder() / "work";
  // At 600 bytes of memory per source byte the three need 600,000,000, 1,200,000,000 and
  // 2,400,000,000 bytes. The budget is 3 GiB less 1 GiB, which is 2,147,483,648, so c.c exceeds it
  // even alone. It must still be compiled, with nothing beside it, or the build could never
  // finish.
  const auto units = make_units(work, {{"a.c", 1'000'000}, {"b.c", 2'000'000}, {"c.c", 4'000'000}});
  ASSERT_TRUE(compile_units(fakes.compiler("fake 1.0", "1"), work, units, {}, false, {8, 3 * GIB}));
  const std::vector<std::string> events = fakes.lines("events.log");
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0], "start c.c");
  EXPECT_EQ(events[1], "end c.c");
  // Then the other two together: 1,800,000,000 bytes fit.
  std::vector<std::string> together = {events[2], events[3]};
  // Both start on different workers, so either may reach the log first; sorting makes the check
  // independent of that.
  std::ranges::sort(together);
  EXPECT_EQ(together, (std::vector<std::string>{"start a.c", "start b.c"}));
}

TEST(CompileAndLink, WithTheMemoryUnknownEveryWorkerTakesAUnit) {
  const testing::FakeCompilers fakes;
  const auto work = fakes.folder() / "work";
  const auto units = make_units(work, {{"a.c", 1'000'000}, {"b.c", 2'000'000}, {"c.c", 4'000'000}});
  ASSERT_TRUE(
      compile_units(fakes.compiler("fake 1.0", "", 3), work, units, {}, false, {8, std::nullopt}));
  // Together these units are estimated at 4,200,000,000 bytes, but without a known amount of free
  // memory there is nothing to weigh that against, and the eight workers take all three at once.
  EXPECT_EQ(most_at_once(fakes.lines("events.log")), 3u);
}

TEST(CompileAndLink, FailuresAreCountedAndNothingIsLinked) {
  const testing::FakeCompilers fakes;
  const auto work = fakes.folder() / "work";
  const auto units = make_units(work, {{"bad1.c", 10}, {"good.c", 10}, {"bad2.c", 10}});
  const auto built = compile_and_link(fakes.compiler("fake 1.0"), work, units, work / "lib.so", {},
                                      false, {2, std::nullopt});
  ASSERT_FALSE(built);
  // Two workers share the list, so the failures may be recorded in either order and both texts are
  // right.
  EXPECT_TRUE(built.error() == "2 failed to compile, bad1.c bad2.c" ||
              built.error() == "2 failed to compile, bad2.c bad1.c")
      << built.error();
  EXPECT_FALSE(std::filesystem::exists(work / "lib.so"));
  EXPECT_EQ(fakes.lines("argv.log").size(), 3u);  // every unit tried, no link
}

// A unit past the -O2 bound is compiled again at -O1 under a bound of its own; past that too,
// the build fails with one message naming it and nothing links.
TEST(CompileAndLink, AUnitPastBothBoundsFailsTheBuildNamingIt) {
  const testing::FakeCompilers fakes;
  const auto work = fakes.folder() / "work";
  const auto units = make_units(work, {{"slow.c", 10}});
  const auto started = std::chrono::steady_clock::now();
  // One worker and 300 ms for each of the two attempts, in place of the defaults of 30 and 120
  // seconds.
  const auto built = compile_and_link(
      fakes.compiler("fake 1.0", "20"), work, units, work / "lib.so", {}, false,
      {1, std::nullopt, std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "slow.c did not compile within 300ms at -O2 nor within 300ms at -O1");
  // The two limits add up to 600 ms. The wide margin allows for a slow computer while still
  // showing that the limits ended the compiles.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  const auto argv = fakes.lines("argv.log");
  ASSERT_EQ(argv.size(), 2u);  // the two compiles, no link
  EXPECT_NE(argv[0].find(" -O2 "), std::string::npos) << argv[0];
  EXPECT_NE(argv[1].find(" -O1 "), std::string::npos) << argv[1];
  EXPECT_FALSE(std::filesystem::exists(work / "lib.so"));
}

TEST(CompileAndLink, AStopAnswerEndsTheStepOnceTheRunningUnitsEnd) {
  const testing::FakeCompilers fakes;
  const auto work = fakes.folder() / "work";
  // The first unit is one that fails, so a failure may already be known when the stop is seen. The
  // answer expected is still the plain stop and not a count of failures.
  const auto units =
      make_units(work, {{"bad.c", 10}, {"b.c", 10}, {"c.c", 10}, {"d.c", 10}, {"e.c", 10}});
  const auto built = compile_and_link(fakes.compiler("fake 1.0"), work, units, work / "lib.so",
                                      [](std::uint64_t, std::uint64_t) { return false; }, false,
                                      {2, std::nullopt});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "stopped");
  const auto events = fakes.lines("events.log");
  EXPECT_LE(events.size(), 4u);  // the two that ran when the first answer came, at most
  // An even number of lines means that each unit that started also wrote its end: a stop waits for
  // running compiles and does not cut them off.
  EXPECT_EQ(events.size() % 2, 0u);
  EXPECT_FALSE(std::filesystem::exists(work / "lib.so"));
}

TEST(CompileAndLink, AnEmptyListCompilesNothing) {
  const testing::FakeCompilers fakes;
  bool called = false;
  // The callback assigns and returns true in one expression, so the flag would betray even a
  // single call. With no units there is no progress to report, and the result is an empty list,
  // not an error.
  const auto objects = compile_units(fakes.compiler("fake 1.0"), fakes.folder(), {},
                                     [&](std::uint64_t, std::uint64_t) { return called = true; },
                                     false, {4, std::nullopt});
  ASSERT_TRUE(objects);
  EXPECT_TRUE(objects->empty());
  EXPECT_FALSE(called);
}

TEST(CompileAndLink, TheCommandLinesOfGccAndOfOthers) {
  for (const bool gcc : {true, false}) {
    SCOPED_TRACE(gcc ? "gcc" : "other");
    const testing::FakeCompilers fakes;
    const auto work = fakes.folder() / "work";
    const auto units = make_units(work, {{"code000.c", 10}});
    // The kind of compiler is told from its version text, which for gcc runs over two lines; the
    // memory parameters and the static libgcc belong to gcc alone.
    const CCompiler cc = fakes.compiler(
        gcc ? "gcc (Debian) 12.2.0\nCopyright (C) 2022 Free Software Foundation, Inc." : "clang",
        "0");
    // An argument that belongs to the compiler itself must come before the ones the build adds, in
    // the compile and in the link.
    const CCompiler with_arg{cc.program, {"--lead"}};
    ASSERT_TRUE(
        compile_and_link(with_arg, work, units, work / "lib.so", {}, false, {1, std::nullopt}));
    const auto argv = fakes.lines("argv.log");
    ASSERT_EQ(argv.size(), 2u);
    const std::string params =
        gcc ? "--param ggc-min-expand=20 --param ggc-min-heapsize=65536 " : "";
    // The compile runs in the current folder and names the unit, the object and the include folder
    // by full path.
    EXPECT_EQ(argv[0], std::filesystem::current_path().string() +
                           " --lead -O2 -ffp-contract=off -fno-math-errno -w " + params +
                           "-fPIC -I " + work.string() + " -c " + (work / "code000.c").string() +
                           " -o " + (work / "code000.o").string());
    // With all objects in one folder the link runs inside it and names them by file name alone,
    // which keeps the command line short.
    EXPECT_EQ(argv[1], work.string() + " --lead " + (gcc ? "-static-libgcc " : "") + "-shared -o " +
                           (work / "lib.so").string() + " code000.o");
    EXPECT_TRUE(std::filesystem::exists(castforge::abi::sha256_file_of(work / "lib.so")));
  }
}

TEST(CompileAndLink, ObjectsInTwoFoldersAreLinkedByFullPath) {
  const testing::FakeCompilers fakes;
  const auto work = fakes.folder() / "work";
  const auto units = make_units(work, {{"code000.c", 10}});
  // The objects have no folder in common, so bare names would not find them. The link then stays
  // in the current folder and passes full paths in the order given. Neither object exists on disk;
  // the fake is judged by its arguments.
  const std::vector<std::filesystem::path> objects = {work / "code000.o", work / "hand" / "x.o"};
  ASSERT_TRUE(link_library(fakes.compiler("clang", "0"), objects, work / "lib.so"));
  const auto argv = fakes.lines("argv.log");
  ASSERT_EQ(argv.size(), 1u);
  EXPECT_TRUE(argv[0].ends_with(" " + objects[0].string() + " " + objects[1].string()));
  EXPECT_TRUE(argv[0].starts_with(std::filesystem::current_path().string() + " "));
}

TEST(CompileAndLink, ALinkerThatFailsOrCannotStart) {
  const testing::FakeCompilers fakes;
  const std::vector<std::filesystem::path> objects = {fakes.folder() / "a.o"};
  // Two different failures: this program starts and ends with code 7, so the message carries the
  // code, while the one below is never found and the message carries the system's text.
  const CCompiler failing{fakes.script("failing", "exit 7\n").string(), {}};
  const auto failed = link_library(failing, objects, fakes.folder() / "lib.so");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "linking failed, exit code: 7");
  const auto missing = link_library({"no-such-cc", {}}, objects, fakes.folder() / "lib.so");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "linking failed, No such file or directory");
}

}  // namespace
}  // namespace castforge::compile
