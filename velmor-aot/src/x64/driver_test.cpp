// The compile driver: ownership and labels, stubs-only images, override slots and thunks, the
// progress it reports, and images that do not depend on the number of threads.
#include "velmor-aot/src/x64/driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "testing/guest/guest_programs.hpp"
#include "testing/guest/large_image.hpp"
#include "velmor-aot/src/discover/aot_discovery.hpp"
#include "velmor-aot/src/runtime/aot_runtime.hpp"
#include "velmor-aot/src/runtime/image_io.hpp"
#include "velmor-aot/src/x64/compile_jobs.hpp"
#include "velmor-aot/src/x64/compile_pool.hpp"
#include "velmor-aot/src/x64/stubs.hpp"
#include "velmor-aot/testing/discover/code_builder.hpp"
#include "velmor-aot/testing/x64/stub_test_support.hpp"
#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/fnv.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::aot::x64 {
namespace {

namespace guest = velmor::testing::guest;
using discover::DiscoveredFunction;
using discover::fixture::CodeBuilder;

// Checks the planner and the compiled image against hand-worked results on small guest programs.
// Hand-made function lists or discovered ones go to plan_compile_jobs, and whole code images go
// through a CompileRequest to the compile calls. The results are judged by ownership, entry
// tables, thunk bytes and progress, and in one test by loading the image and running it against
// guest memory. Where thread counts are compared, file_of serializes each image first, so a
// difference in any written byte counts.
constexpr std::uint32_t A = 0x00100000;
constexpr std::uint32_t NOP = 0xE320F000;
constexpr std::uint32_t BX_LR = 0xE12FFF1E;

class MemorySink final : public runtime::ByteSink {
 public:
  // Appends, so an image written in several pieces still ends up as one contiguous file.
  base::Status<std::string> write(std::span<const std::uint8_t> bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return {};
  }
  base::Status<std::string> flush() override { return {}; }
  std::vector<std::uint8_t> data;
};

// The check on write_to does not stop the test: after a failed write the bytes gathered so far are
// returned and the test is marked as failed.
std::vector<std::uint8_t> file_of(const runtime::AotImage& image) {
  MemorySink sink;
  EXPECT_TRUE(image.write_to(sink));
  return sink.data;
}

// The request keeps only a span over `code`, so the vector must outlive every use of the request.
CompileRequest request_for(const std::vector<std::uint8_t>& code) {
  CompileRequest request;
  request.title_id = 0x00040000000F7E00;
  // The page count rounds up: 0x30 bytes take 1 page, 4097 bytes take 2, and an empty vector takes
  // 0.
  request.code_set.text = {A, static_cast<std::uint32_t>((code.size() + 4095) / 4096),
                           static_cast<std::uint32_t>(code.size())};
  request.code = code;
  return request;
}

// Stands in for discovery: the lists are taken as given, so a test can describe overlaps between
// functions without encoding real branches.
DiscoveredFunction function(std::uint32_t start, std::vector<std::uint32_t> instructions,
                            std::vector<std::uint32_t> blocks, std::uint8_t thumb = 0) {
  DiscoveredFunction f;
  f.start = start;
  f.instructions = std::move(instructions);
  f.blocks = std::move(blocks);
  f.thumb = thumb;
  return f;
}

// Null when the function has no job, so callers assert on the result before they read through it.
const compiler_x64::CompileJob* job_at(const CompilePlan& plan, std::uint32_t start) {
  for (const auto& job : plan.jobs) {
    if (job.start == start) return &job;
  }
  return nullptr;
}

// Two functions reach the tail at 0x28: F1 by a branch, F2 by falling into it.
TEST(CompileDriver, EachInstructionHasOneOwnerAndFallsIntoALabel) {
  CodeBuilder b(A);
  b.pad_to(A + 0x30, NOP);
  const discover::CodeSegment text{b.bytes(), A};
  constexpr std::uint32_t F1 = A + 0x10;
  constexpr std::uint32_t F2 = A + 0x20;
  discover::DiscoveredFunctions functions;
  // Owns none of its instructions: F1 starts at 0x10.
  functions.push_back(function(A + 0x0C, {F1}, {A + 0x0C}));
  functions.push_back(function(F1, {F1, F1 + 4, A + 0x28, A + 0x2C}, {F1, A + 0x28}));
  // F2's block list leaves out 0x28, because F2 reaches the tail by falling through. When F2 owns
  // the tail, the label there therefore cannot come from its own blocks.
  functions.push_back(function(F2, {F2, F2 + 4, A + 0x28, A + 0x2C}, {F2}));

  // Override order decides before address: with {F2, F1} the shared tail goes to F2 although F1
  // lies lower. Without overrides the lower address wins.
  const struct {
    const char* name;
    std::vector<std::uint32_t> overrides;
    std::uint32_t tail_owner;
    std::uint32_t other;
  } cases[] = {
      {"the lower-addressed function", {}, F1, F2},
      {"an override function", {F2}, F2, F1},
      {"the first override function", {F2 | 0, F1}, F2, F1},
      {"an override address with the Thumb bit finds the function too", {F2 | 1}, F2, F1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CompilePlan plan = plan_compile_jobs(text, functions, c.overrides);
    // The function at 0x0C lists only F1's start. It lies below F1, yet F1 keeps that instruction,
    // so the lower-address rule does not take a function's own first instruction away from it.
    ASSERT_EQ(plan.jobs.size(), 2u) << "a function that owns nothing has no job";
    const auto* owner = job_at(plan, c.tail_owner);
    const auto* other = job_at(plan, c.other);
    ASSERT_NE(owner, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(owner->owned,
              (std::vector<std::uint32_t>{c.tail_owner, c.tail_owner + 4, A + 0x28, A + 0x2C}));
    // The loser of the tail keeps only its two private instructions, so no address is compiled
    // twice.
    EXPECT_EQ(other->owned, (std::vector<std::uint32_t>{c.other, c.other + 4}));
    // The owner's code for 0x28 can be entered, whichever way the other function reaches it.
    EXPECT_TRUE(owner->labels.contains(A + 0x28));
    EXPECT_TRUE(owner->labels.contains(c.tail_owner));
    // The starts stay in address order whatever the override order, and the function at 0x0C,
    // which has no job, is missing from them.
    EXPECT_EQ(plan.shared_starts, (std::vector<std::uint32_t>{F1, F2}));
  }

  // A Thumb instruction on the text's last halfword: its length comes without a next one.
  discover::DiscoveredFunctions thumb;
  // The text ends at A + 0x30, so the instruction at 0x2E has two bytes left and a four-byte read
  // there would run past the end.
  thumb.push_back(function(A + 0x2C, {A + 0x2C, A + 0x2E}, {A + 0x2C}, 1));
  const CompilePlan last = plan_compile_jobs(text, thumb, {});
  ASSERT_EQ(last.jobs.size(), 1u);
  // A Thumb start carries bit 0, so 0x0010002C is listed as 0x0010002D.
  EXPECT_EQ(last.shared_starts, (std::vector<std::uint32_t>{(A + 0x2C) | 1}));
}

// The planner relies on ascending starts (its shared starts are searched); a repeated or
// descending start is a broken invariant.
TEST(CompileDriverDeathTest, FunctionsOutOfOrderStop) {
  CodeBuilder b(A);
  b.pad_to(A + 0x20, NOP);
  const discover::CodeSegment text{b.bytes(), A};
  // After a first start of A + 0x10, A is the descending case and A + 0x10 the repeated one.
  for (const std::uint32_t second : {A, A + 0x10}) {
    discover::DiscoveredFunctions functions;
    functions.push_back(function(A + 0x10, {A + 0x10}, {A + 0x10}));
    functions.push_back(function(second, {second}, {second}));
    // The statement runs in a child process, so the loop goes on to the second case after the
    // first one dies.
    EXPECT_DEATH((void)plan_compile_jobs(text, functions, {}), "not in ascending order of start");
  }
}

TEST(CompileDriver, WithoutCodeTheImageHoldsOnlyTheStubs) {
  CodeBuffer stubs_alone;
  (void)emit_runtime_stubs(stubs_alone);
  SetupProgress progress;
  CompileRequest request = request_for({});
  request.progress = &progress;
  const runtime::AotImage image = compile_aot_image(request);
  // Both ranges are given with their ends, so any byte after the stubs fails the check as well as
  // a changed one.
  EXPECT_TRUE(std::equal(image.code.begin(), image.code.end(), stubs_alone.bytes().begin(),
                         stubs_alone.bytes().end()));
  EXPECT_TRUE(image.entries.empty());
  EXPECT_TRUE(image.owners.empty());
  EXPECT_TRUE(image.pieces.empty());
  EXPECT_TRUE(image.functions.empty());
  EXPECT_TRUE(image.runs.empty());
  // FNV-1a over no bytes leaves the hash at its starting value.
  EXPECT_EQ(image.text_hash, base::FNV_OFFSET_BASIS);
  EXPECT_EQ(image.title_id, 0x00040000000F7E00u);
  // Progress still reaches its total with nothing to compile, so someone waiting for 100 is not
  // left hanging.
  EXPECT_EQ(progress.done.load(), 100u);
  EXPECT_EQ(progress.total.load(), 100u);
}

TEST(CompileDriver, ChunkProgressRunsFromTenToNinetyTwo) {
  // The expected values follow 10 + 82 * finished / jobs, rounded down: 256 of 1000 gives 10 + 20
  // = 30, and 512 gives 10 + 41 = 51. Zero jobs must give 10 and not divide by zero.
  const struct {
    std::uint64_t finished, jobs, progress;
  } cases[] = {{256, 1000, 30}, {512, 1000, 51}, {1000, 1000, 92}, {0, 0, 10}, {1, 1, 92}};
  for (const auto& c : cases) {
    EXPECT_EQ(chunk_progress(c.finished, c.jobs), c.progress) << c.finished << "/" << c.jobs;
  }
}

// The slot a thunk at `offset` reads: mov rax, [rbx + 0x118 + 8 * slot] opens its jump entry.
std::uint32_t thunk_slot(const runtime::AotImage& image, std::uint32_t offset) {
  // 0x48 is REX.W, and 0x83 is the ModRM byte for rax with [rbx + disp32]. The displacement has
  // four bytes even for slot 0, since 0x118 is past the one-byte range.
  EXPECT_EQ(image.code[offset], 0x48);
  EXPECT_EQ(image.code[offset + 2], 0x83);
  // The displacement starts after REX, opcode and ModRM. A value of 0x128 gives (0x128 - 0x118) /
  // 8 = slot 2.
  return (base::load_le<std::uint32_t>(image.code.data() + offset + 3) - 0x118) / 8;
}

TEST(CompileDriver, OverrideSlotsPutThunksBeforeTheirFunctions) {
  CodeBuilder b(A);
  std::vector<std::uint32_t> starts;
  // Eighteen functions of two instructions each, so seventeen can be overridden while starts[0]
  // stays a plain one.
  for (int i = 0; i < 18; ++i) {
    starts.push_back(b.word(NOP));
    b.word(BX_LR);
  }
  const struct {
    const char* name;
    std::vector<std::uint32_t> overrides;
    std::map<std::uint32_t, std::uint32_t> slots;  // function start -> slot
  } cases[] = {
      {"seventeen: the last gets no slot",
       std::vector<std::uint32_t>(starts.begin() + 1, starts.begin() + 18),
       [&] {
         std::map<std::uint32_t, std::uint32_t> m;
         // Slots 0 to 15 go to starts[1] to starts[16]; starts[17] is left out of the map because
         // it must have no thunk.
         for (std::uint32_t i = 0; i < 16; ++i) m[starts[i + 1]] = i;
         return m;
       }()},
      {"a repeated address keeps its later slot",
       {starts[3], starts[5], starts[3]},
       {{starts[3], 2}, {starts[5], 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompileRequest request = request_for(b.bytes());
    request.override_addresses = c.overrides;
    const runtime::AotImage image = compile_aot_image(request);
    // The two lists run in parallel: owners[k] describes entries[k], which the loop below relies
    // on.
    ASSERT_EQ(image.entries.size(), image.owners.size());
    std::map<std::uint32_t, std::uint32_t> slots;
    for (std::size_t k = 0; k < image.entries.size(); ++k) {
      const runtime::AotEntry& entry = image.entries[k];
      // An entry without an origin is a thunk; the others belong to compiled functions.
      if (image.owners[k] == runtime::NO_ORIGIN) {
        slots[entry.address] = thunk_slot(image, entry.offset);
      }
    }
    // Comparing whole maps also catches a thunk at an address that should have none, such as
    // starts[17] or the unoverridden starts[0].
    EXPECT_EQ(slots, c.slots);
  }
}

// F0 calls F1 directly; F1 leaves with a supervisor call, or at its start once its code changed.
TEST(CompileDriver, ACallReachesItsCalleeWhichLeavesAtItsStartOnceStale) {
  constexpr std::uint32_t F1 = A + 0x10;
  CodeBuilder b(A);
  b.bl(F1);
  // Supervisor call 1 sits at the return address. It would be the one reported if the call were
  // skipped or came back, so the number tells which function made the exit.
  b.word(0xEF000001);
  b.pad_to(F1, NOP);
  b.word(0xEF000002);
  const runtime::AotImage image = compile_aot_image(request_for(b.bytes()));
  auto loaded = runtime::AotRuntime::load(image);
  ASSERT_TRUE(loaded) << loaded.error();
  runtime::AotRuntime& runtime = *loaded;

  memory::GuestMemory memory{0, 0x4000000};
  ASSERT_TRUE(memory.map(A, 0x20000000, 0x1000, memory::PERM_READ | memory::PERM_WRITE,
                         memory::MemoryKind::Code));
  // The program must be in guest memory before refresh_stale looks at it; with the same bytes as
  // were compiled, nothing is stale.
  memory.write_bytes(A, b.bytes());
  EXPECT_EQ(runtime.refresh_stale(memory), 0u);
  const auto run = [&runtime] {
    // Each run gets a new state, so registers, exit reason and call depth of the first run cannot
    // hide a fault in the second.
    auto state = std::make_unique<testing::GuestState>();
    state->ctx.budget = 100;
    state->ctx.r[15] = A;
    runtime.run(state->ctx, runtime.lookup(A));
    return state;
  };
  const auto fresh = run();
  EXPECT_EQ(fresh->ctx.exit, castforge::abi::EXIT_SVC);
  EXPECT_EQ(fresh->ctx.svc, 2u);
  // The program counter is already past the supervisor call, while r14 holds the return address
  // that the call in F0 set.
  EXPECT_EQ(fresh->ctx.r[15], F1 + 4);
  EXPECT_EQ(fresh->ctx.r[14], A + 4);
  EXPECT_EQ(fresh->ctx.depth, 0u) << "lowered on the way out of the call";

  ASSERT_TRUE(memory.patch_u32(F1, 0xEF000003));
  // Only F1 counts as stale. F0's bytes are unchanged, so its compiled call still runs and has to
  // be stopped at F1's entry.
  EXPECT_EQ(runtime.refresh_stale(memory), 1u);
  const auto stale = run();
  EXPECT_EQ(stale->ctx.exit, castforge::abi::EXIT_UNWIND);
  // Stopping exactly at F1 shows that none of its old code ran, so execution can resume there with
  // the new instruction.
  EXPECT_EQ(stale->ctx.r[15], F1);
  EXPECT_EQ(stale->ctx.thumb, 0);
  EXPECT_EQ(stale->ctx.depth, 0u);
}

// Guest code ends up in one image however many threads compile it.
TEST(CompileDriver, OneAndEightThreadsGiveTheSameImage) {
  for (const auto isa : {guest::Isa::Arm, guest::Isa::Thumb, guest::Isa::Vfp}) {
    SCOPED_TRACE(guest::isa_name(isa));
    const base::Bytes code = guest::image(isa);
    CompileRequest request = request_for(std::vector<std::uint8_t>(code.begin(), code.end()));
    std::vector<std::uint8_t> bytes(code.begin(), code.end());
    // The span set by request_for points into a temporary vector that is already gone, so it is
    // moved to `bytes`, which lives for the whole loop pass.
    request.code = bytes;
    for (const auto& symbol : guest::function_symbols(isa)) {
      if (symbol.name.starts_with("guest_")) request.hint_addresses.push_back(symbol.value);
    }
    const runtime::AotImage one = compile_aot_image_on(request, 1);
    const runtime::AotImage eight = compile_aot_image_on(request, 8);
    // Guards the comparison below: two images holding only the stubs would also be equal.
    EXPECT_GT(one.functions.size(), 10u);
    EXPECT_EQ(one.entries.size(), one.owners.size());
    EXPECT_EQ(one.text_hash, base::fnv1a64(bytes));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files in full.
    EXPECT_TRUE(file_of(one) == file_of(eight));
  }
}

// Enough functions for several chunks of the compile and of the layout, every fourth in Thumb
// state, some of them behind override thunks.
TEST(CompileDriver, ManyChunksGiveTheSameImageOnAnyNumberOfThreads) {
  const guest::LargeImage large = guest::large_image(1300);
  CompileRequest request;
  request.code_set.text = {guest::LOAD_ADDRESS,
                           static_cast<std::uint32_t>((large.code.size() + 4095) / 4096),
                           static_cast<std::uint32_t>(large.code.size())};
  request.code = large.code;
  // The overrides are out of address order and repeat index 3, so slot order and address order
  // differ: five addresses, four distinct functions.
  for (const std::size_t i : {1000u, 3u, 517u, 3u, 1299u}) {
    request.override_addresses.push_back(large.starts[i]);
  }
  SetupProgress progress;
  request.progress = &progress;
  const runtime::AotImage one = compile_aot_image_on(request, 1);
  // Checked before the later runs, which report to the same progress object through the shared
  // request.
  EXPECT_EQ(progress.done.load(), 100u);
  const runtime::AotImage three = compile_aot_image_on(request, 3);
  const runtime::AotImage eight = compile_aot_image_on(request, 8);
  // A pool without threads: every pass on the calling thread.
  const runtime::AotImage alone = compile_aot_image_on(request, 0);
  EXPECT_GE(one.functions.size(), 1300u);
  std::size_t thunks = 0;
  for (std::size_t k = 0; k < one.entries.size(); ++k) {
    if (one.owners[k] == runtime::NO_ORIGIN) ++thunks;
  }
  EXPECT_EQ(thunks, 4u) << "one per distinct override";
  const std::vector<std::uint8_t> file = file_of(one);
  EXPECT_TRUE(file == file_of(three));
  EXPECT_TRUE(file == file_of(eight));
  EXPECT_TRUE(file == file_of(alone));
}

// The jobs built on a pool are those built on the calling thread.
TEST(CompileDriver, JobsBuiltOnAPoolAreTheSame) {
  const guest::LargeImage large = guest::large_image(700);
  discover::DiscoveryInput input;
  input.text = {large.code, guest::LOAD_ADDRESS};
  // The entry is the only root, so the remaining functions have to be found by following the code
  // from it.
  input.roots.push_back({guest::LOAD_ADDRESS, discover::FunctionOrigin::Entry});
  const auto functions = discover::discover_aot_functions(input);
  const std::vector<std::uint32_t> overrides{large.starts[5], large.starts[300]};
  const CompilePlan alone = plan_compile_jobs(input.text, functions, overrides);
  CompilePool pool(4);
  const CompilePlan shared = plan_compile_jobs(input.text, functions, overrides, &pool);
  EXPECT_GE(alone.jobs.size(), 700u);
  EXPECT_EQ(alone.shared_starts, shared.shared_starts);
  // The loop indexes both lists with one counter, so a difference in length must stop the test
  // here.
  ASSERT_EQ(alone.jobs.size(), shared.jobs.size());
  for (std::size_t k = 0; k < alone.jobs.size(); ++k) {
    const compiler_x64::CompileJob& a = alone.jobs[k];
    const compiler_x64::CompileJob& b = shared.jobs[k];
    // Once the starts differ the jobs are out of step and the later comparisons would mean
    // nothing, so this check stops the test while the others let it go on.
    ASSERT_EQ(a.start, b.start) << k;
    EXPECT_EQ(a.owned, b.owned) << k;
    EXPECT_EQ(a.labels, b.labels) << k;
    EXPECT_EQ(a.thumb, b.thumb) << k;
    EXPECT_EQ(a.origin, b.origin) << k;
  }
}

}  // namespace
}  // namespace velmor::aot::x64
