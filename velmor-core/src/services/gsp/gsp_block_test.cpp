// The GSP block: the relay ring, the GX command queue, the framebuffer info of both screens,
// TriggerCmdReqQueue's deferral to the frame end, and the block unmapped.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/gsp/gsp.hpp"
#include "velmor-core/testing/services/gsp/gsp_test_support.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using gpu::GpuCommandKind;
using gsp_testing::Job;
using gsp_testing::job;

// Each test writes the shared block by hand, runs one block operation and compares the block's
// bytes, the recorded jobs and the pending interrupt ids with literal values. The suite runs once
// with jobs inline and once on the GPU thread, so job checks go through finished_jobs, which waits
// for the GPU first. Block headers can be read straight after a call, because the operations write
// them on the calling thread. Offsets are spelled out here instead of taken from gsp.hpp, so a
// changed layout constant fails a test.
constexpr std::uint32_t BLOCK = 0x10000000;
constexpr std::uint32_t RELAY = BLOCK;
constexpr std::uint32_t TOP_INFO = BLOCK + 0x200;
constexpr std::uint32_t BOTTOM_INFO = BLOCK + 0x240;
constexpr std::uint32_t GX = BLOCK + 0x800;

class GspBlock : public ServiceFixture, public ::testing::WithParamInterface<bool> {
 protected:
  gsp_testing::JobLog* gpu_log = nullptr;

  void SetUp() override {
    ServiceFixture::SetUp();
    unsetenv("VELMOR_GPU_ASYNC");
    gpu_log = &gsp_testing::install_job_log(*system, GetParam());
    gsp_testing::map_block(*system, BLOCK);
    gsp_testing::map_title_memory(*system);
  }
  memory::GuestMemory& mem() { return *system->memory; }
  Gsp& gsp() { return system->service_states.gsp; }
  // The wait comes first so that every queued job has run, then the drain delivers the events
  // those jobs left. Reading does not empty the log: later calls return earlier jobs too until
  // gpu_log is cleared.
  std::vector<Job> finished_jobs() {
    system->gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
    system->drain_gpu_events();
    return gpu_log->jobs();
  }
  // Slots follow a 0x20 byte header, so slot 14, the last one, starts at GX + 0x1E0 and ends at GX
  // + 0x200. The queue header is left to the caller.
  void gx_slot(std::uint32_t k, std::array<std::uint32_t, 8> words) {
    for (std::uint32_t i = 0; i < 8; ++i) mem().write_u32(GX + 0x20 + k * 0x20 + 4 * i, words[i]);
  }
  // Entry `index` of a screen's framebuffer info: left, right, stride, format.
  void framebuffer_entry(std::uint32_t info, std::uint32_t index,
                         std::array<std::uint32_t, 4> fields) {
    // The 8 is the header word plus the first word of the entry, which stays unwritten. Entry 1
    // therefore has its left address at info + 0x24.
    for (std::uint32_t i = 0; i < 4; ++i)
      mem().write_u32(info + 8 + index * 0x1C + 4 * i, fields[i]);
  }
  // The result word is 0 whether the queue ran, was deferred or the block is unmapped, so callers
  // must check the effect themselves. A failed ASSERT_TRUE leaves only this helper, not the test
  // that called it.
  void trigger() {
    request({0x000C0000});
    ASSERT_TRUE(Gsp::handle_request(*system, buffer(), word(0)));
    EXPECT_EQ(word(1), 0u);
  }
};

TEST_P(GspBlock, InterruptsGoRoundTheRingAndAFullRingCountsAMiss) {
  struct Case {
    std::uint8_t index;
    std::uint8_t count;
    int position;  // where the id lands; -1 for none
    std::uint8_t count_after;
    std::uint8_t missed;
  };
  const auto [event, handle] = system->kernel->create_event("relay", kernel::ResetType::OneShot);
  gsp().relay_event = event;
  // The id lands at (index + count) % 52: 50 + 3 wraps to entry 1 and 51 + 1 to entry 0. With 0 +
  // 51 the last free entry is taken, and a count of 52 leaves no room, so only the missed byte
  // changes.
  for (const Case& c : {Case{0, 0, 0, 1, 0}, Case{50, 3, 1, 4, 0}, Case{51, 1, 0, 2, 0},
                        Case{0, 51, 51, 52, 0}, Case{10, 52, -1, 52, 1}}) {
    // The 0xC header bytes and 52 entries fill exactly 0x40 bytes. The 0xEE pattern makes a write
    // to a wrong entry, or to header byte 3, visible.
    for (std::uint32_t i = 0; i < 0x40; ++i) mem().write_u8(RELAY + i, 0xEE);
    mem().write_u8(RELAY, c.index);
    mem().write_u8(RELAY + 1, c.count);
    mem().write_u8(RELAY + 2, 0);
    // Nothing waits on the event, so it would stay signalled from the case before and hide a
    // missing signal.
    system->kernel->objects.as<kernel::Event>(event)->signalled = false;
    system->cpu.exclusive = 1;
    Gsp::signal_interrupt(*system, GSP_PPF);

    const std::string at = std::to_string(c.index) + " + " + std::to_string(c.count);
    // A position of -1 matches no k, so for the full ring every entry must still hold 0xEE.
    for (int k = 0; k < 52; ++k) {
      EXPECT_EQ(mem().read_u8(RELAY + 0x0C + static_cast<std::uint32_t>(k)),
                k == c.position ? GSP_PPF : 0xEE)
          << at << " entry " << k;
    }
    EXPECT_EQ(mem().read_u8(RELAY), c.index) << at;
    EXPECT_EQ(mem().read_u8(RELAY + 1), c.count_after) << at;
    EXPECT_EQ(mem().read_u8(RELAY + 2), c.missed) << at;
    EXPECT_EQ(mem().read_u8(RELAY + 3), 0xEE) << at;
    EXPECT_TRUE(system->kernel->objects.as<kernel::Event>(event)->signalled) << at;
    EXPECT_EQ(system->cpu.exclusive, 0) << at;
  }
}

TEST_P(GspBlock, TheGxQueueWrapsAndAdvancesBeforeEachCommand) {
  // Index 14, two commands, bytes 2 and 3 set: slot 14, then slot 0.
  mem().write_u32(GX, 0xBEEF020E);
  // The size 0x103 is not a multiple of 4 and reaches the job as 0x100.
  gx_slot(14, {1, 0x14000000, 0x103, 0, 0, 0, 0, 0});
  // One fill command carries two fills. Their width bits sit in word 7: 1 at bit 8 gives width 3,
  // 2 at bit 24 gives width 4.
  gx_slot(0, {2, 0x1F000000, 5, 0x1F000100, 0x1F000200, 6, 0x1F000300, (1u << 8) | (2u << 24)});
  gx_slot(1, {1, 0x14001000, 0x100, 0, 0, 0, 0, 0});  // not counted: stays
  // Only inline jobs are sure to run before the next header write; on the GPU thread a job could
  // see a later header.
  if (!GetParam()) gpu_log->peek_address = GX;
  Gsp::run_gx_commands(*system);
  // Each command sees the header already past it.
  if (!GetParam()) {
    // The list sees count 1 and index 0, as 14 + 1 wraps at 15. Both fills belong to the second
    // command, so both see count 0 and index 1.
    EXPECT_EQ(gpu_log->peeked, (std::vector<std::uint32_t>{0x0100, 1, 1}));
  }
  EXPECT_EQ(mem().read_u32(GX), 1u);  // index 1, count 0, bytes 2-3 cleared
  EXPECT_EQ(finished_jobs(),
            (std::vector<Job>{
                job(GpuCommandKind::CommandList, {0x20000000, 0x100}, GSP_P3D),
                job(GpuCommandKind::MemoryFill, {0x18000000, 0x18000100, 5, 3}, GSP_PSC0),
                job(GpuCommandKind::MemoryFill, {0x18000200, 0x18000300, 6, 4}, GSP_PSC1),
            }));
  // A fill waits for the list before it: the list's id comes first.
  EXPECT_EQ(gsp_testing::pending_ids(*system),
            (std::vector<std::uint8_t>{GSP_P3D, GSP_PSC0, GSP_PSC1}));
}

TEST_P(GspBlock, EveryGxCommandKindAndAnUnknownOne) {
  mem().write_u32(GX, 0x0600);
  // DMA addresses reach the job as the title wrote them, while the transfers below get physical
  // ones.
  gx_slot(0, {0, 0x14000000, 0x1F000000, 0x40, 0, 0, 0, 0});
  gx_slot(1, {3, 0x14000000, 0x1F000000, 0x00F00190, 0x00F00190, 0x1000, 0, 0});
  // Only the low byte of word 0 selects the command, so 0x104 is a texture copy. Word 6 must not
  // show up in the job.
  gx_slot(2, {0x104, 0x1F000000, 0x14000000, 0x100, 0x10, 0x20, 0xDEAD, 0});
  // A cache flush uses up its slot but queues no job.
  gx_slot(3, {5, 0x14000000, 0x100, 0, 0, 0, 0, 0});
  gx_slot(4, {9, 1, 2, 3, 4, 5, 6, 7});
  // The first fill starts at 0, which means no fill: it gives neither a job nor an interrupt. The
  // second has width bits 3, which give width 4 just as 2 does.
  gx_slot(5, {2, 0, 1, 0x100, 0x14000000, 9, 0x14000010, 0x03000300});
  ServiceLogCapture capture;
  Gsp::run_gx_commands(*system);
  EXPECT_EQ(mem().read_u32(GX), 6u);
  EXPECT_EQ(
      finished_jobs(),
      (std::vector<Job>{
          job(GpuCommandKind::DmaCopy, {0x14000000, 0x1F000000, 0x40}, GSP_DMA),
          job(GpuCommandKind::DisplayTransfer,
              {0x20000000, 0x18000000, 0x00F00190, 0x00F00190, 0x1000}, GSP_PPF),
          job(GpuCommandKind::TextureCopy, {0x18000000, 0x20000000, 0x100, 0x10, 0x20}, GSP_PPF),
          job(GpuCommandKind::MemoryFill, {0x20000000, 0x20000010, 9, 4}, GSP_PSC1),
      }));
  EXPECT_EQ(occurrences(capture.take(), "unknown GX command 0x09"), 1u);
}

// Past VRAM's end, and a source nothing is mapped at: refused, yet each raises its interrupt in
// its place, after the list before it.
TEST_P(GspBlock, ARefusedFillOrDmaStillRaisesItsInterrupt) {
  mem().write_u32(GX, 0x0400);
  gx_slot(0, {1, 0x14000000, 0x100, 0, 0, 0, 0, 0});
  gx_slot(1, {0, 0x30000000, 0x1F000000, 0x100, 0, 0, 0, 0});
  // VRAM ends at 0x1F600000, inside the first fill's range, so that fill is refused while the
  // second one of the same command still runs.
  gx_slot(2, {2, 0x1F5FF000, 1, 0x1F601000, 0x1F000000, 2, 0x1F000010, 0x02000200});
  gx_slot(3, {2, 0x1F5FF000, 1, 0x1F601000, 0x1F5FF000, 1, 0x1F601000, 0});
  Gsp::run_gx_commands(*system);
  EXPECT_EQ(finished_jobs(),
            (std::vector<Job>{
                job(GpuCommandKind::CommandList, {0x20000000, 0x100}, GSP_P3D),
                job(GpuCommandKind::MemoryFill, {0x18000000, 0x18000010, 2, 4}, GSP_PSC1),
            }));
  // A refusal waits for the GPU before it raises its id. That is why slot 2's PSC1, from a real
  // job, comes before the PSC0 refused in slot 3.
  EXPECT_EQ(gsp_testing::pending_ids(*system),
            (std::vector<std::uint8_t>{GSP_P3D, GSP_DMA, GSP_PSC0, GSP_PSC1, GSP_PSC0, GSP_PSC1}));
}

TEST_P(GspBlock, FramebufferInfoIsAppliedScreenByScreen) {
  mem().write_u32(TOP_INFO, 0xCDCD0001);  // index 1, nothing new
  framebuffer_entry(TOP_INFO, 1, {0x1F000000, 0, 720, 2});
  Gsp::read_framebuffer_info(*system);
  EXPECT_TRUE(finished_jobs().empty());
  // With an update byte of 0 the header is not rewritten, so even its upper half survives.
  EXPECT_EQ(mem().read_u32(TOP_INFO), 0xCDCD0001u);

  // Entry 1 starts 0x20 into the screen's part, its left address 4 bytes further.
  mem().write_u32(TOP_INFO, 0xCDCD0101);
  mem().write_u32(BOTTOM_INFO, 0x0100);
  framebuffer_entry(BOTTOM_INFO, 0, {0x14000000, 0x14100000, 480, 0x42});
  // This checks the helper's own offset against the layout before the jobs rely on it.
  EXPECT_EQ(mem().read_u32(TOP_INFO + 0x20 + 4), 0x1F000000u);
  system->cpu.exclusive = 1;
  Gsp::read_framebuffer_info(*system);
  EXPECT_EQ(finished_jobs(),
            (std::vector<Job>{
                job(GpuCommandKind::SetFramebuffer, {0, 1, 0x18000000, 0, 720, 2}),
                job(GpuCommandKind::SetFramebuffer, {1, 0, 0x20000000, 0x20100000, 480, 0x42}),
            }));
  // The header is replaced by the bare index, which clears the update byte and the 0xCDCD above
  // it.
  EXPECT_EQ(mem().read_u32(TOP_INFO), 1u);
  EXPECT_EQ(mem().read_u32(BOTTOM_INFO), 0u);
  EXPECT_EQ(system->cpu.exclusive, 0);
}

TEST_P(GspBlock, ASecondPictureInAFrameDefersTheQueueToTheFrameEnd) {
  // A list posted and triggered: it runs at once while the top screen shows one picture.
  const auto post_list = [&](std::uint32_t address) {
    const std::uint32_t header = mem().read_u32(GX);
    const std::uint32_t index = header & 0xFF;
    const std::uint32_t count = (header >> 8) & 0xFF;
    // A new command goes behind those still counted, as a title would post it. Each run moves the
    // index on, so the three lists take slots 0, 1 and 2.
    gx_slot((index + count) % 15, {1, address, 0x100, 0, 0, 0, 0, 0});
    mem().write_u32(GX, ((count + 1) << 8) | index);
  };
  const auto publish_top = [&](std::uint32_t left) {
    mem().write_u32(TOP_INFO, 0x0100);
    framebuffer_entry(TOP_INFO, 0, {left, 0, 720, 2});
  };
  publish_top(0x1F000000);
  post_list(0x14000000);
  trigger();
  // The same index and left address as the picture already recorded for this frame is no second
  // picture, so the queue still runs.
  publish_top(0x1F000000);
  post_list(0x14001000);
  trigger();
  EXPECT_EQ(finished_jobs().size(), 2u);
  EXPECT_FALSE(gsp().gx_deferred);

  // The index stays 0; the changed left address alone causes the deferral.
  publish_top(0x1F100000);  // another picture in the same frame
  post_list(0x14002000);
  trigger();
  EXPECT_TRUE(gsp().gx_deferred);
  EXPECT_EQ(finished_jobs().size(), 2u);
  EXPECT_EQ(mem().read_u32(GX) >> 8, 1u);

  // The log still holds the first two lists, which would otherwise lead the comparison below.
  gpu_log->clear();
  system->end_frame();
  EXPECT_FALSE(gsp().gx_deferred);
  EXPECT_EQ(gsp().screen_seen[0].seen, 0u);
  // The frame's end is queued first, then the new picture, and the deferred list last.
  EXPECT_EQ(finished_jobs(), (std::vector<Job>{
                                 job(GpuCommandKind::FrameEnd, {}),
                                 job(GpuCommandKind::SetFramebuffer, {0, 0, 0x18100000, 0, 720, 2}),
                                 job(GpuCommandKind::CommandList, {0x20002000, 0x100}, GSP_P3D),
                             }));
  // The list's id may come later from the GPU thread; the two screens' ids come together.
  const std::vector<std::uint8_t> ids = gsp_testing::pending_ids(*system);
  const auto pdc0 = std::find(ids.begin(), ids.end(), GSP_PDC0);
  ASSERT_NE(pdc0, ids.end());
  // The search may stop at the last id, so this guards the read of the one after it.
  ASSERT_NE(pdc0 + 1, ids.end());
  EXPECT_EQ(*(pdc0 + 1), GSP_PDC1);

  // The next frame starts afresh: its first picture runs the queue at once.
  publish_top(0x1F000000);
  post_list(0x14003000);
  trigger();
  // This picture differs from the last one shown, but the frame end reset the record, so it is
  // stored and not compared.
  EXPECT_FALSE(gsp().gx_deferred);
  EXPECT_EQ(mem().read_u32(GX) >> 8, 0u);
}

TEST_P(GspBlock, NothingHappensWhileTheBlockIsUnmapped) {
  const auto [event, handle] = system->kernel->create_event("relay", kernel::ResetType::OneShot);
  gsp().relay_event = event;
  mem().write_u32(GX, 0x0100);
  gx_slot(0, {1, 0x14000000, 0x100, 0, 0, 0, 0, 0});
  mem().write_u32(TOP_INFO, 0x0100);
  // Only the service's address is cleared. The guest memory stays mapped, so a stray write to the
  // block would show in the checks below.
  gsp().shared_memory_address = 0;

  Gsp::signal_interrupt(*system, GSP_PDC0);
  Gsp::run_gx_commands(*system);
  Gsp::read_framebuffer_info(*system);
  trigger();
  EXPECT_EQ(mem().read_u8(RELAY + 1), 0u);
  EXPECT_EQ(mem().read_u32(GX), 0x0100u);
  EXPECT_EQ(mem().read_u32(TOP_INFO), 0x0100u);
  EXPECT_TRUE(finished_jobs().empty());
  EXPECT_FALSE(system->kernel->objects.as<kernel::Event>(event)->signalled);
}

INSTANTIATE_TEST_SUITE_P(Gpu, GspBlock, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Threaded" : "Inline"; });

}  // namespace
}  // namespace velmor::core::services
