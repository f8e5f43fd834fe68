// Shading array draws ahead, with a renderer that leaves vertex shading to the CPU: chunk jobs
// in order whatever order they end in, the queue depth, the drains, the reuse probe and a job
// that throws. The jobs run where each test says, on other threads for ThreadSanitizer.
#include "velmor-gpu/src/raster/shade_ahead.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testing/gpu/quiet_hook.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/gpu_hook.hpp"
#include "velmor-gpu/src/raster/cpu_shading.hpp"
#include "velmor-gpu/src/raster/draw_entry.hpp"
#include "velmor-gpu/src/raster/software_draw_path.hpp"
#include "velmor-gpu/testing/raster/draw_recorder_test_support.hpp"
#include "velmor-gpu/testing/transfer_test_support.hpp"

namespace velmor::gpu::raster {
namespace {

namespace sa = velmor::testing::shader_asm;
namespace mem = velmor::memory;

constexpr std::uint32_t RECORDS = 0x1000;  // FCRAM offset of the vertex records
// Well past the records: 700 of them at 16 bytes each end at 0x3BC0.
constexpr std::uint32_t INDICES = 0x80000;

// Records every draw; marks them as overlay draws when asked to.
class OverlayRecorder final : public DrawRecorder {
 public:
  bool is_overlay_draw(std::span<const std::uint32_t>) const override { return overlay; }
  void end_frame(const MemoryContext&, Gpu&) override { ++frame_ends; }

  bool overlay = false;
  int frame_ends = 0;
};

// Equal lists, or the first vertex that differs.
::testing::AssertionResult same_vertices(const std::vector<shader::OutputVertex>& got,
                                         const std::vector<shader::OutputVertex>& want) {
  // Compared first, because the loop below indexes both lists by the length of one.
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << got.size() << " vertices, not " << want.size();
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (!(got[i] == want[i])) {
      return ::testing::AssertionFailure() << "vertex " << i << " differs: x " << got[i].position[0]
                                           << ", not " << want[i].position[0];
    }
  }
  return ::testing::AssertionSuccess();
}

// Vertex i of a draw is (i + tag, -i, 0.5, 1) in input register 0; the program moves it to
// the position.
class ShadeAhead : public ::testing::Test {
 public:
  // Builds a Gpu whose draws meet every condition for shading ahead, so a test only has to change
  // the one it is about.
  ShadeAhead() {
    memory.map(transfer_testing::HEAP, mem::FCRAM_BASE, transfer_testing::HEAP_BYTES,
               mem::PERM_READ | mem::PERM_WRITE, mem::MemoryKind::Continuous);
    gpu.renderer = std::make_unique<transfer_testing::EngineRenderer>();
    gpu.draw_path = std::make_unique<SoftwareDrawPath>();
    auto recorder = std::make_unique<OverlayRecorder>();
    // The plain pointer is kept because gpu.hud takes ownership of the recorder just below.
    record = recorder.get();
    gpu.hud = std::move(recorder);
    // Set by hand instead of read from the switches, so the environment cannot change what the
    // tests expect.
    gpu.reuse = ReuseSettings{
        .vertex_cache = true, .shade_ahead = true, .chunk = 256, .depth = 2, .reuse_px = 1.0F};
    // Jobs are held back here, so a test decides when, in which order and on which threads they
    // run. A drain before that would wait for ever.
    gpu.pending_draws.push_job = [this](shade_queue::Job job) { jobs.push_back(std::move(job)); };
    sa::load(gpu.vertex_unit, sa::assemble_or_die("mov o0, v0\nend\n"));
    gpu.vertex_unit.prepare();
    auto& r = *gpu.regs;
    r[0x4F] = 1;
    r[0x50] = 0x03020100;
    r[0x2BD] = 1;
    // The register takes the address in units of 8 bytes, so RECORDS has to stay a multiple of 8.
    r[0x200] = (mem::FCRAM_BASE + RECORDS) >> 3;
    r[0x201] = 0xF;  // attribute 0: four floats
    // The 16 is the size of one record in bytes, four floats of four, and must match the stride in
    // put_vertices.
    r[0x205] = 16u << 16 | 1u << 28;
  }

  // Writes each float low byte first at RECORDS + 16 * i + 4 * c, so the y of vertex 2 starts at
  // 0x1000 + 36 = 0x1024. A different tag shifts every x and so gives other data of the same
  // length.
  void put_vertices(std::size_t n, float tag = 0) {
    auto fcram = memory.physical().fcram();
    for (std::size_t i = 0; i < n; ++i) {
      const std::array<float, 4> v = {static_cast<float>(i) + tag, -static_cast<float>(i), 0.5F,
                                      1.0F};
      for (std::size_t c = 0; c < 4; ++c) {
        const auto bits = std::bit_cast<std::uint32_t>(v[c]);
        for (std::size_t b = 0; b < 4; ++b) {
          fcram[RECORDS + 16 * i + 4 * c + b] = static_cast<std::uint8_t>(bits >> (8 * b));
        }
      }
    }
  }
  // The inputs shaded in one piece on this thread.
  std::vector<shader::OutputVertex> shaded(std::size_t n, float tag = 0) const {
    std::vector<VertexInputs> inputs(n);
    for (std::size_t i = 0; i < n; ++i) {
      inputs[i][0] = {static_cast<float>(i) + tag, -static_cast<float>(i), 0.5F, 1.0F};
    }
    // Reads the registers as they stand at the call, so a test that changes them must take its
    // expected list first.
    return shade_vertices(*gpu.regs, gpu.vertex_unit, gpu.vertex_unit, inputs, std::nullopt)
        .vertices;
  }

  // Draws the first `count` records without indices and returns what draw_arrays reports, which
  // the tests expect to be the count.
  std::uint32_t draw(std::uint32_t count, bool may_shade_ahead = true) {
    (*gpu.regs)[0x228] = count;
    return draw_arrays(gpu, context, false, may_shade_ahead);
  }
  // 16-bit indices, read from FCRAM.
  std::uint32_t draw_indexed(const std::vector<std::uint16_t>& indices) {
    // Each index takes two bytes, low byte first. The register below gets INDICES - RECORDS =
    // 0x7F000, an offset from the vertex base in register 0x200, with the top bit set.
    auto fcram = memory.physical().fcram();
    for (std::size_t k = 0; k < indices.size(); ++k) {
      fcram[INDICES + 2 * k] = static_cast<std::uint8_t>(indices[k]);
      fcram[INDICES + 2 * k + 1] = static_cast<std::uint8_t>(indices[k] >> 8);
    }
    (*gpu.regs)[0x227] = (INDICES - RECORDS) | 0x80000000u;
    (*gpu.regs)[0x228] = static_cast<std::uint32_t>(indices.size());
    return draw_arrays(gpu, context, true, true);
  }

  // From here on a job runs to its end inside push_job, so a result is already sent when its draw
  // enters the queue and no drain has to wait.
  void run_jobs_inline() {
    gpu.pending_draws.push_job = [](shade_queue::Job job) { job(); };
  }
  // Runs the waiting jobs, each on its own thread, and joins them.
  void run_jobs_on_threads() {
    std::vector<std::thread> threads;
    for (shade_queue::Job& job : jobs) threads.emplace_back(std::move(job));
    for (std::thread& t : threads) t.join();
    // The jobs were moved from, so the list is emptied to keep the next run from calling them and
    // to let tests count only new ones.
    jobs.clear();
  }
  std::size_t pending() const { return gpu.pending_draws.queue.size(); }
  std::uint64_t drawn() const { return record->draws; }
  // Needs at least one recorded draw, since back() on an empty list is undefined.
  const RecordedDraw& last() const { return record->last.back(); }

  mem::GuestMemory memory{0, 0x4000000};
  MemoryContext context{memory, transfer_testing::HEAP};
  Gpu gpu;
  std::vector<shade_queue::Job> jobs;
  // Not owned; gpu.hud holds the recorder.
  OverlayRecorder* record = nullptr;
};

// 700 vertices fall into chunks of 256, 256 and 188, and either order of running them must give
// the same list as shading in one piece.
TEST_F(ShadeAhead, ChunksJoinInOrderHoweverTheJobsEnd) {
  put_vertices(700);
  enum class Order { Reversed, Threads };
  for (const Order order : {Order::Reversed, Order::Threads}) {
    SCOPED_TRACE(order == Order::Reversed ? "reversed" : "on threads");
    // All three stores are emptied for each round, or the second would find the list of the first
    // and make no jobs.
    gpu.vertex_cache = VertexCache{};
    gpu.recent_draws.clear();
    gpu.shared_results = SharedResults{};
    EXPECT_EQ(draw(700), 700u);
    EXPECT_EQ(pending(), 1u);
    ASSERT_EQ(jobs.size(), 3u);
    const std::uint64_t before = drawn();
    if (order == Order::Reversed) {
      // Chunk 2 ends first and chunk 0 last, so here it is the job of chunk 0 that joins and
      // sends.
      for (auto job = jobs.rbegin(); job != jobs.rend(); ++job) (*job)();
      jobs.clear();
    } else {
      run_jobs_on_threads();
    }
    EXPECT_EQ(drawn(), before);  // still pending until drained
    EXPECT_TRUE(finish_pending_draw(context, gpu));
    EXPECT_FALSE(finish_pending_draw(context, gpu));
    ASSERT_EQ(drawn(), before + 1);
    EXPECT_EQ(last().kind, 3u);  // shaded, without positions
    EXPECT_FALSE(last().positions.has_value());
    EXPECT_TRUE(same_vertices(last().shaded, shaded(700)));
  }
}

// 40 vertices in chunks of 16 need three jobs (16, 16 and 8), while exactly 256 in chunks of 256
// must not start a second, empty one.
TEST_F(ShadeAhead, ChunkCountsFollowTheChunkSize) {
  struct Case {
    std::size_t chunk;
    std::uint32_t count;
    std::size_t jobs;
  };
  for (const Case& c : {Case{256, 700, 3}, Case{16, 40, 3}, Case{256, 256, 1}, Case{256, 1, 1}}) {
    SCOPED_TRACE(c.count);
    gpu.reuse.chunk = c.chunk;
    put_vertices(c.count);
    (void)draw(c.count);
    EXPECT_EQ(jobs.size(), c.jobs);
    run_jobs_on_threads();
    ASSERT_TRUE(finish_pending_draw(context, gpu));
    EXPECT_TRUE(same_vertices(last().shaded, shaded(c.count)));
  }
}

// Builds the jobs by hand, without a Gpu, and runs them in the order 2, 0, 1 so that the state
// between two of them can be looked at.
TEST(ShadeChunkJob, EachShadesItsRangeAndTheLastToEndSends) {
  shader::ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die("mov o0, v0\nend\n"));
  unit.prepare();
  std::vector<std::uint32_t> regs(0x300);
  regs[0x4F] = 1;
  regs[0x50] = 0x03020100;
  regs[0x2BD] = 1;
  std::vector<VertexInputs> inputs(700);
  for (std::size_t i = 0; i < inputs.size(); ++i) inputs[i][0] = {static_cast<float>(i), 0, 0, 1};
  ResultChannel channel = result_channel();
  auto results = std::make_shared<ChunkResults>();
  // Slots and counter must both match the number of jobs: run writes its slot by index without
  // growing the list, and the join waits for the counter's last step.
  results->slots.resize(3);
  auto remaining = std::make_shared<std::atomic<std::size_t>>(3);
  const auto shared_inputs = std::make_shared<const std::vector<VertexInputs>>(inputs);
  const auto shared_regs = std::make_shared<const std::vector<std::uint32_t>>(regs);
  const auto shared_unit = std::make_shared<const shader::ShaderUnit>(unit.snapshot());
  const auto job = [&](std::size_t chunk) {
    return ShadeChunkJob{.sender = channel.sender,
                         .inputs = shared_inputs,
                         .regs = shared_regs,
                         .vertex_unit = shared_unit,
                         .results = results,
                         .remaining = remaining,
                         .chunk = chunk,
                         .chunk_size = 256};
  };
  std::vector<ShadeChunkJob> chunks;
  for (std::size_t k = 0; k < 3; ++k) chunks.push_back(job(k));
  // The three jobs keep their own senders, so the receiver now depends on them alone.
  channel.sender.drop();
  chunks[2].run();
  chunks[0].run();
  // Two of three jobs are done and nothing is joined yet: slot 1 is still empty, and slot 2 holds
  // 700 - 512 = 188 vertices, the first with x 512.
  EXPECT_EQ(results->slots[0].size(), 256u);
  EXPECT_EQ(results->slots[1].size(), 0u);
  EXPECT_EQ(results->slots[2].size(), 188u);
  EXPECT_EQ(results->slots[2][0].position[0], 512.0F);
  // The flag must read false again on this thread once run has returned.
  EXPECT_FALSE(IN_SHADE_JOB);
  // Takes the counter from 1 to 0, so this job joins the slots by index, not in the order they
  // were filled.
  chunks[1].run();
  const SharedVertices joined = channel.receiver.receive();
  ASSERT_NE(joined, nullptr);
  ASSERT_EQ(joined->size(), 700u);
  for (std::size_t i = 0; i < 700; ++i) EXPECT_EQ((*joined)[i].position[0], static_cast<float>(i));
}

TEST_F(ShadeAhead, NothingIsQueuedWithoutEveryCondition) {
  put_vertices(200);
  run_jobs_inline();
  OverlayRecorder& h = *record;
  struct Case {
    const char* what;
    // Applied before the draw. The interpolator case changes nothing here, as its condition is the
    // argument of the draw itself.
    std::function<void(ShadeAhead&)> set;
    bool may_shade_ahead;
  };
  const std::vector<Case> cases = {
      {"shading ahead off", [](ShadeAhead& t) { t.gpu.reuse.shade_ahead = false; }, true},
      {"the interpolator records", [](ShadeAhead&) {}, false},
      {"no renderer", [](ShadeAhead& t) { t.gpu.renderer.reset(); }, true},
      {"a geometry shader", [](ShadeAhead& t) { (*t.gpu.regs)[0x229] = 2; }, true},
      {"an overlay draw", [&h](ShadeAhead&) { h.overlay = true; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.set(*this);
    const std::uint64_t before = drawn();
    EXPECT_EQ(draw(200, c.may_shade_ahead), 200u);
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(drawn(), before + 1);
    EXPECT_EQ(last().kind, 0u);  // unshaded inputs, straight to the draw routine
    // Undoes every case at once, so the next one starts with all conditions met except its own.
    gpu.reuse.shade_ahead = true;
    gpu.renderer = std::make_unique<transfer_testing::EngineRenderer>();
    (*gpu.regs)[0x229] = 0;
    h.overlay = false;
  }
}

// The new draw is queued before the depth is checked. At depth 2 the third draw makes three
// pending and the oldest is drawn, so four draws end with two drawn and two pending.
TEST_F(ShadeAhead, TheDepthBoundsThePendingDraws) {
  run_jobs_inline();
  put_vertices(20);
  struct Case {
    std::size_t depth;
    std::vector<std::size_t> pending_after;  // after each of four draws
  };
  for (const Case& c : {Case{2, {1, 2, 2, 2}}, Case{1, {1, 1, 1, 1}}}) {
    SCOPED_TRACE(c.depth);
    gpu.reuse.depth = c.depth;
    const std::uint64_t before = drawn();
    std::vector<std::size_t> after;
    // Draw k has 10 + k vertices, so the length of a recorded list tells which draw it was. All
    // are too short for the reuse probe, so each one is really queued.
    for (int k = 0; k < 4; ++k) {
      (void)draw(static_cast<std::uint32_t>(10 + k));
      after.push_back(pending());
    }
    EXPECT_EQ(after, c.pending_after);
    // The oldest went first: the first drawn had 10 vertices.
    ASSERT_EQ(drawn() - before, 4 - c.depth);
    // Counts back from the end, because the record also holds earlier rounds: at depth 1 three
    // draws were made, so the first is the third from last.
    const RecordedDraw& first = record->last[record->last.size() - (4 - c.depth)];
    EXPECT_EQ(first.shaded.size(), 10u);
    gpu.finish_pending_draws(context);
    EXPECT_EQ(pending(), 0u);
    // The fourth draw, 10 + 3 vertices, comes out last.
    EXPECT_EQ(last().shaded.size(), 13u);
  }
}

// Two draws fill the queue without passing the depth of 2, and each action must then draw both,
// oldest first, before it returns.
TEST_F(ShadeAhead, DrainsComeBeforeWhatReadsTheirTables) {
  run_jobs_inline();
  put_vertices(20);
  velmor::testing::QuietHook hook;
  struct Case {
    const char* what;
    std::function<void(ShadeAhead&)> act;
  };
  // A pending draw holds its own registers, positions and vertices but no copy of guest memory or
  // table data, so it has to be drawn before an action that may change or use them.
  const std::vector<Case> cases = {
      {"lighting data 0x1C8",
       [&hook](ShadeAhead& t) { t.gpu.write_register(t.context, hook, 0x1C8, 0x12345, 0xF); }},
      {"fog data 0xE8",
       [&hook](ShadeAhead& t) { t.gpu.write_register(t.context, hook, 0xE8, 1, 0xF); }},
      {"procedural texture data 0xB7",
       [&hook](ShadeAhead& t) { t.gpu.write_register(t.context, hook, 0xB7, 1, 0xF); }},
      {"sync_memory",
       [](ShadeAhead& t) { t.gpu.sync_memory(t.context, transfer_testing::HEAP, 16); }},
      {"a memory fill",
       [&hook](ShadeAhead& t) {
         t.gpu.execute(transfer_testing::command(GpuCommandKind::MemoryFill,
                                                 {mem::FCRAM_BASE, mem::FCRAM_BASE + 16, 0, 0, 0}),
                       t.context, hook);
       }},
      {"an immediate draw",
       [](ShadeAhead& t) {
         t.gpu.immediate_vertices.resize(3);
         draw_immediate(t.gpu, t.context);
       }},
      {"the frame end", [](ShadeAhead& t) { t.gpu.draw_path->end_frame(t.gpu, t.context); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    (void)draw(10);
    (void)draw(11);
    ASSERT_EQ(pending(), 2u);
    const std::uint64_t before = drawn();
    c.act(*this);
    EXPECT_EQ(pending(), 0u);
    // An action such as the immediate draw may add a draw of its own, hence at least two. Counting
    // back by however many were drawn still lands on the older pending one, with 10 vertices.
    ASSERT_GE(drawn(), before + 2);
    EXPECT_EQ(record->last[record->last.size() - (drawn() - before)].shaded.size(), 10u);
  }
}

// 127 vertices stay below the probe and 128 reach it. The sizes are read after a drain, because
// finish_pending_draw is what puts lists into the two caches.
TEST_F(ShadeAhead, TheReuseProbeNeedsMoreThan127UniqueVertices) {
  run_jobs_inline();
  put_vertices(128);
  (void)draw(127);
  gpu.finish_pending_draws(context);
  EXPECT_EQ(gpu.vertex_cache.size(), 0u);
  EXPECT_EQ(gpu.shared_results.current_size(), 0u);
  EXPECT_TRUE(gpu.recent_draws.empty());
  (void)draw(128);
  gpu.finish_pending_draws(context);
  EXPECT_EQ(gpu.vertex_cache.size(), 1u);
  EXPECT_EQ(gpu.shared_results.current_size(), 1u);
  EXPECT_EQ(gpu.recent_draws.size(), 1u);
  // Without the vertex cache nothing is probed or kept.
  gpu.reuse.vertex_cache = false;
  // Other x values make this a new draw, so keeping it would show as a second entry.
  put_vertices(128, 1000);
  (void)draw(128);
  gpu.finish_pending_draws(context);
  EXPECT_EQ(gpu.vertex_cache.size(), 1u);
  EXPECT_EQ(gpu.recent_draws.size(), 1u);
}

// Draws the same 300 vertices four times. The job count and the queue length tell the sources
// apart: jobs mean fresh shading, a pending draw without jobs means the shared results, and
// neither means the vertex cache.
TEST_F(ShadeAhead, ARepeatedDrawIsServedByTheCachesInTurn) {
  put_vertices(300);
  const std::vector<shader::OutputVertex> expected = shaded(300);
  // First sighting: shaded by jobs, then kept in both caches.
  (void)draw(300);
  // 300 vertices in chunks of 256 make jobs of 256 and 44.
  EXPECT_EQ(jobs.size(), 2u);
  run_jobs_on_threads();
  gpu.finish_pending_draws(context);
  EXPECT_TRUE(same_vertices(last().shaded, expected));
  // Second: the vertex cache's probes match, so it is drawn at once without shading.
  (void)draw(300);
  EXPECT_TRUE(jobs.empty());
  EXPECT_EQ(pending(), 0u);
  EXPECT_EQ(last().kind, 3u);
  EXPECT_TRUE(same_vertices(last().shaded, expected));
  // Third: the cache entry is used up; the fingerprint (sighting 2 of 32) finds the shared list
  // and no job is made.
  (void)draw(300);
  EXPECT_TRUE(jobs.empty());
  // A shared list still goes through the queue, unlike one from the vertex cache, and its drain
  // puts it back into that cache.
  EXPECT_EQ(pending(), 1u);
  gpu.finish_pending_draws(context);
  EXPECT_TRUE(same_vertices(last().shaded, expected));
  // Fourth: served by the vertex cache again, stored by the third's drain.
  (void)draw(300);
  EXPECT_EQ(pending(), 0u);
  EXPECT_TRUE(same_vertices(last().shaded, expected));
}

// Indices 3, 1, 3, 0 name three different vertices, which are shaded once each in order of first
// use: 3, 1, 0. The positions say where each index finds its vertex in that list, so the repeated
// 3 gives 0 twice.
TEST_F(ShadeAhead, IndexedDrawsKeepTheirPositions) {
  run_jobs_inline();
  put_vertices(4);
  (void)draw_indexed({3, 1, 3, 0});
  gpu.finish_pending_draws(context);
  EXPECT_EQ(last().positions, (std::vector<std::uint64_t>{0, 1, 0, 2}));
  const std::vector<shader::OutputVertex> all = shaded(4);
  EXPECT_TRUE(
      same_vertices(last().shaded, (std::vector<shader::OutputVertex>{all[3], all[1], all[0]})));
}

TEST_F(ShadeAhead, RegistersAreThoseOfTheQueuedDraw) {
  run_jobs_inline();
  put_vertices(10);
  // Taken before the output map changes, since shaded() uses the current registers.
  const std::vector<shader::OutputVertex> expected = shaded(10);
  (void)draw(10);
  (*gpu.regs)[0x50] = 0x0B0A0908;  // a later output map
  // Makes sure the new map gives other vertices; if it did not, the last check would pass with
  // either set of registers.
  ASSERT_FALSE(same_vertices(shaded(10), expected));
  gpu.finish_pending_draws(context);
  EXPECT_TRUE(same_vertices(last().shaded, expected));
}

TEST_F(ShadeAhead, AThrowingJobStillLetsTheDrainGoOn) {
  put_vertices(300);
  // Through the real shade queue, whose helpers catch what a job throws.
  gpu.pending_draws.push_job = [](shade_queue::Job job) {
    // The real job is held by the wrapper and never run. Its sender goes when the wrapper is
    // destroyed, and once both jobs of this draw are gone the drain stops waiting and gets null.
    shade_queue::push(
        [inner = std::move(job)]() mutable { throw std::runtime_error("a shading failure"); });
  };
  const std::uint64_t before = drawn();
  (void)draw(300);
  gpu.finish_pending_draws(context);
  // The failed draw still reaches the draw routine, with an empty list, so the record grows by
  // one.
  ASSERT_EQ(drawn(), before + 1);
  EXPECT_TRUE(last().shaded.empty());
  // Nothing of the failed draw is kept: the next sighting is shaded afresh.
  EXPECT_EQ(gpu.vertex_cache.size(), 0u);
  EXPECT_EQ(gpu.shared_results.current_size(), 0u);
  // With working jobs the same draw must give the full list, which it could not if the empty one
  // had been stored.
  gpu.pending_draws.push_job = shade_queue::push;
  (void)draw(300);
  gpu.finish_pending_draws(context);
  EXPECT_TRUE(same_vertices(last().shaded, shaded(300)));
}

TEST(ResultChannel, OneMessageOrNothingOnceEverySenderIsGone) {
  {
    ResultChannel channel = result_channel();
    // The copy counts as a second sender, and moving it into the thread leaves the count at two.
    // After the drop below one is left, so receive has to wait for its message.
    ResultSender second = channel.sender;
    std::thread t([s = std::move(second)]() mutable {
      s.send(std::make_shared<const std::vector<shader::OutputVertex>>(2));
    });
    channel.sender.drop();
    const SharedVertices got = channel.receiver.receive();
    t.join();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->size(), 2u);
  }
  {
    ResultChannel channel = result_channel();
    // This copy is the last sender once the other is dropped. Whether receive starts before or
    // after the thread's drop, it ends with null, as the wait also checks the count on entry.
    std::thread t([s = channel.sender]() mutable {
      try {
        throw std::runtime_error("failed");
      } catch (const std::runtime_error&) {
      }
      s.drop();
    });
    channel.sender.drop();
    EXPECT_EQ(channel.receiver.receive(), nullptr);
    t.join();
  }
  {
    // A message sent after the receiver went is dropped.
    ResultChannel channel = result_channel();
    auto list = std::make_shared<const std::vector<shader::OutputVertex>>(1);
    {
      // Takes over the state and closes it at the end of this scope, which marks the receiver as
      // gone.
      ResultReceiver gone = std::move(channel.receiver);
    }
    channel.sender.send(list);
    // The pointer passed to send was a copy that ended with the call, so a count of 1 shows that
    // the channel kept no reference.
    EXPECT_EQ(list.use_count(), 1);
  }
}

TEST_F(ShadeAhead, TheFrameEndCallsTheHudLayerOnce) {
  // The local pointer keeps the recorder alive while the Gpu has no layer, so `record` stays valid
  // for the count at the end.
  std::unique_ptr<HudLayer> layer = std::move(gpu.hud);
  gpu.draw_path->end_frame(gpu, context);  // no layer: nothing to call
  gpu.hud = std::move(layer);
  gpu.draw_path->end_frame(gpu, context);
  // Two frame ends but one count: the first found no layer to call.
  EXPECT_EQ(record->frame_ends, 1);
}

}  // namespace
}  // namespace velmor::gpu::raster
