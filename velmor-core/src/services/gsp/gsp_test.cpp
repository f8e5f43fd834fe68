// The gsp::Gpu requests, hand-built, with the GPU inline and on its own thread: the jobs they
// queue and the interrupts those raise, the register window, and the relay-queue registration.
#include "velmor-core/src/services/gsp/gsp.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "velmor-core/src/kernel/result_code.hpp"
#include "velmor-core/testing/services/gsp/gsp_test_support.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"
#include "velmor-gpu/src/gpu.hpp"

namespace velmor::core::services {
namespace {

using gpu::GpuCommandKind;
using gsp_testing::Job;
using gsp_testing::job;

constexpr std::uint32_t SHARED_BLOCK = 0x10000000;
constexpr std::uint32_t DATA = 0x08000000;  // request data: word i holds 0x100 + i
constexpr std::uint32_t NONE = gpu::NO_INTERRUPT;

// The first two pin the VRAM range: 0x1F000000 up to 0x1F5FFFFF moves down by 0x07000000, and
// 0x1F600000, the first address past it, comes back unchanged. The second argument is the base of
// the linear heap: 0x1BFFFFFF lies 0x07FFFFFF past 0x14000000 and lands the same distance past
// 0x20000000, while 0x1C000000 is already outside. With the base at 0x30000000, an address of
// 0x14000000 is no longer translated.
static_assert(gsp_to_physical(0x1F000000, 0x14000000) == 0x18000000);
static_assert(gsp_to_physical(0x1F5FFFFC, 0x14000000) == 0x185FFFFC);
static_assert(gsp_to_physical(0x1F600000, 0x14000000) == 0x1F600000);
static_assert(gsp_to_physical(0x1BFFFFFF, 0x14000000) == 0x27FFFFFF);
static_assert(gsp_to_physical(0x1C000000, 0x14000000) == 0x1C000000);
static_assert(gsp_to_physical(0x3FFFFFFC, 0x30000000) == 0x2FFFFFFC);
static_assert(gsp_to_physical(0x14000000, 0x30000000) == 0x14000000);

// The jobs expected from a register write whose data starts at DATA, where SetUp puts 0x100 + i in
// word i. From offset 0x401000 a count of 3 gives 0x401000, 0x401004 and 0x401008 with 0x100 to
// 0x102; with same_offset all three go to 0x401000.
std::vector<Job> register_writes(std::uint32_t offset, std::uint32_t count, bool same_offset) {
  std::vector<Job> jobs;
  for (std::uint32_t i = 0; i < count; ++i) {
    jobs.push_back(job(GpuCommandKind::WriteExternalRegister,
                       {same_offset ? offset : offset + 4 * i, 0x100 + i}));
  }
  return jobs;
}

// Runs requests against a GPU that logs its jobs, so a test can compare the exact job words. The
// parameter chooses the GPU thread (true) or inline running (false); both must give the same jobs
// and interrupts.
class GspRequests : public ServiceFixture, public ::testing::WithParamInterface<bool> {
 protected:
  // Set in SetUp from the reference install_job_log returns; the fixture does not delete it.
  gsp_testing::JobLog* gpu_log = nullptr;

  void SetUp() override {
    ServiceFixture::SetUp();
    // Cleared before the GPU is set up, so that the test's parameter and not the caller's
    // environment decides between threaded and inline.
    unsetenv("VELMOR_GPU_ASYNC");
    gpu_log = &gsp_testing::install_job_log(*system, GetParam());
    gsp_testing::map_block(*system, SHARED_BLOCK);
    gsp_testing::map_title_memory(*system);
    map_scratch(DATA, 0x1000);
    // 0x400 words fill the 0x1000-byte page exactly, so data read from any word of it can be
    // recognised by its value.
    for (std::uint32_t i = 0; i < 0x400; ++i) system->memory->write_u32(DATA + 4 * i, 0x100 + i);
  }
  // Sends the words with the first as the header. The result tells whether the service took the
  // request, not whether it succeeded; that is in word 1 of the reply.
  bool handle(std::initializer_list<std::uint32_t> words) {
    request(words);
    return Gsp::handle_request(*system, buffer(), word(0));
  }
  // The jobs run so far, and the interrupts they raised, once the GPU thread is idle.
  std::vector<Job> finished_jobs() {
    // The order matters: the jobs must have finished before their events are drained, and only the
    // drain delivers their interrupts. A test must therefore call this before it looks at the
    // pending ids.
    system->gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
    system->drain_gpu_events();
    return gpu_log->jobs();
  }
};

// Sends every request of the table on its own and checks three things: the reply, the jobs with
// their translated addresses, and the interrupt ids those jobs left in the shared block.
TEST_P(GspRequests, EachRequestQueuesItsJobsAndRaisesTheirInterrupts) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> request;
    // In the order they must be queued; an empty list means that the request is answered without
    // any job.
    std::vector<Job> jobs;
    std::vector<std::uint8_t> interrupts;
  };
  // Worked values: the list at 0x1F000004 of 0x1003 bytes is cut to 0x1F000000 and 0x1000, then
  // translated to 0x18000000. A write of 6 bytes makes one whole word, and 0x80 bytes is accepted
  // where 0x84 is not. The fills' last two words hold the widths in bits 8 and 9: 0x100 gives 1,
  // so 3 bytes, and 0x300 gives 3, so 4 bytes. A skipped fill does not stop the other one, which
  // keeps its own interrupt.
  const std::vector<Case> cases = {
      {"WriteHWRegs of 0x80 bytes",
       {0x00010082, 0x401000, 0x80, 0, DATA},
       register_writes(0x401000, 32, false),
       {}},
      {"WriteHWRegs of 0x84 bytes", {0x00010082, 0x401000, 0x84, 0, DATA}, {}, {}},
      {"WriteHWRegs at 0x420000", {0x00010082, 0x420000, 4, 0, DATA}, {}, {}},
      {"WriteHWRegs of 6 bytes",
       {0x00010082, 0x401000, 6, 0, DATA},
       register_writes(0x401000, 1, false),
       {}},
      {"WriteHWRegRepeat of 12 bytes",
       {0x00030082, 0x401000, 12, 0, DATA},
       register_writes(0x401000, 3, true),
       {}},
      {"SetBufferSwap",
       {0x00050200, 1, 1, 0x1F000000, 0x14000100, 720, 0x42},
       {job(GpuCommandKind::SetFramebuffer, {1, 1, 0x18000000, 0x20000100, 720, 0x42})},
       {}},
      {"SetCommandList 4 bytes into VRAM",
       {0x000600C2, 0x1F000004, 0x1003},
       {job(GpuCommandKind::CommandList, {0x18000000, 0x1000}, GSP_P3D)},
       {GSP_P3D}},
      {"SetCommandList in the linear heap",
       {0x000600C2, 0x14000010, 0x100},
       {job(GpuCommandKind::CommandList, {0x20000010, 0x100}, GSP_P3D)},
       {GSP_P3D}},
      {"SetCommandList elsewhere",
       {0x000600C2, 0x08000010, 0x100},
       {job(GpuCommandKind::CommandList, {0x08000010, 0x100}, GSP_P3D)},
       {GSP_P3D}},
      {"RequestDma, untranslated",
       {0x00070104, 0x14000000, 0x1F000000, 0x100},
       {job(GpuCommandKind::DmaCopy, {0x14000000, 0x1F000000, 0x100}, GSP_DMA)},
       {GSP_DMA}},
      {"SetDisplayTransfer",
       {0x000D0140, 0x14000000, 0x1F000000, 0x00F00190, 0x00F00190, 0x1000},
       {job(GpuCommandKind::DisplayTransfer,
            {0x20000000, 0x18000000, 0x00F00190, 0x00F00190, 0x1000}, GSP_PPF)},
       {GSP_PPF}},
      {"SetTextureCopy leaves word 6",
       {0x000E0180, 0x1F000000, 0x14000000, 0x100, 0x10, 0x20, 0xDEAD},
       {job(GpuCommandKind::TextureCopy, {0x18000000, 0x20000000, 0x100, 0x10, 0x20}, GSP_PPF)},
       {GSP_PPF}},
      {"SetMemoryFill of two fills",
       {0x000F0200, 0x1F000000, 0xFF, 0x1F000100, 0x1F001000, 0x1234, 0x1F001010, 0x100, 0x300},
       {job(GpuCommandKind::MemoryFill, {0x18000000, 0x18000100, 0xFF, 3}, GSP_PSC0),
        job(GpuCommandKind::MemoryFill, {0x18001000, 0x18001010, 0x1234, 4}, GSP_PSC1)},
       {GSP_PSC0, GSP_PSC1}},
      {"SetMemoryFill whose first start is 0",
       {0x000F0200, 0, 0xFF, 0x1F000100, 0x14000000, 7, 0x14000020, 0, 0},
       {job(GpuCommandKind::MemoryFill, {0x20000000, 0x20000020, 7, 2}, GSP_PSC1)},
       {GSP_PSC1}},
      {"SetMemoryFill whose second end is its start",
       {0x000F0200, 0x1F000000, 1, 0x1F000010, 0x1F001000, 2, 0x1F001000, 0x200, 0},
       {job(GpuCommandKind::MemoryFill, {0x18000000, 0x18000010, 1, 4}, GSP_PSC0)},
       {GSP_PSC0}},
      {"FlushDataCache", {0x00080082, 0x14000000, 0x100, 0, 0xFFFF8001}, {}, {}},
      {"SaveVramSysArea", {0x00190000}, {}, {}},
      {"StoreDataCache", {0x001F0082, 0x14000000, 0x100, 0, 0xFFFF8001}, {}, {}},
  };
  for (const Case& c : cases) {
    // Cases share one System, so the log and the pending count start afresh; otherwise a case
    // would also see the jobs and ids of those before it.
    gpu_log->clear();
    system->memory->write_u8(SHARED_BLOCK + 1, 0);  // no ids pending
    // Clears what the last case left, so that words past the end of a short request hold FILL.
    request({});
    for (std::uint32_t i = 0; i < c.request.size(); ++i) buffer().write(i, c.request[i]);
    ASSERT_TRUE(Gsp::handle_request(*system, buffer(), c.request[0])) << c.name;
    const std::uint32_t id = c.request[0] >> 16;
    // The reply is the request's id with 0x40 in the low half, then result 0; word 2 must still be
    // what the request put there, or FILL. Out-of-range register writes also answer 0, so only the
    // job list shows that they did nothing.
    EXPECT_EQ(words(3), (std::vector<std::uint32_t>{(id << 16) | 0x40, 0,
                                                    c.request.size() > 2 ? c.request[2] : FILL}))
        << c.name;
    EXPECT_EQ(finished_jobs(), c.jobs) << c.name;
    EXPECT_EQ(gsp_testing::pending_ids(*system), c.interrupts) << c.name;
  }
}

// Guest-sized requests: the buffers and ranges must lie whole in mapped memory, or the request
// is refused with the invalid-pointer result before any job is queued.
TEST_P(GspRequests, GuestSizedRequestsStayInsideMappedMemory) {
  // The result is compared as its raw word, the form in which the reply carries it.
  constexpr std::uint32_t INVALID_POINTER = kernel::RESULT_INVALID_POINTER.raw;
  struct Case {
    const char* name;
    std::vector<std::uint32_t> request;
    std::uint32_t result;
    // Only the number of jobs is compared here; the other table checks their contents.
    std::size_t jobs;
    std::vector<std::uint8_t> interrupts;
  };
  // The data page ends at 0x08001000: 0x1000 bytes are 1024 words and pass, while 0x1004 would
  // read one word beyond. A source of 0xFFFFFFFC with 8 bytes runs past the top of the 32-bit
  // range. In the request with one fill unmapped the first fill is good, yet no job is expected:
  // both ranges have to be checked before either is queued.
  const std::vector<Case> cases = {
      {"WriteHWRegRepeat of 2^30 words",
       {0x00030082, 0x401000, 0x40000000, 0, DATA},
       INVALID_POINTER,
       0,
       {}},
      {"WriteHWRegRepeat of the data page", {0x00030082, 0x401000, 0x1000, 0, DATA}, 0, 1024, {}},
      {"WriteHWRegRepeat one word past it",
       {0x00030082, 0x401000, 0x1004, 0, DATA},
       INVALID_POINTER,
       0,
       {}},
      {"WriteHWRegRepeat wrapping",
       {0x00030082, 0x401000, 8, 0, 0xFFFFFFFC},
       INVALID_POINTER,
       0,
       {}},
      {"SetMemoryFill of 4 GiB",
       {0x000F0200, 0x1F000000, 1, 0xFFFFFFFF, 0, 0, 0, 0x200, 0},
       INVALID_POINTER,
       0,
       {}},
      {"SetMemoryFill past VRAM's end",
       {0x000F0200, 0x1F5FF000, 1, 0x1F601000, 0, 0, 0, 0x200, 0},
       INVALID_POINTER,
       0,
       {}},
      {"SetMemoryFill with one fill unmapped",
       {0x000F0200, 0x1F001000, 1, 0x1F001010, 0x14000000, 2, 0x14003000, 0x200, 0x200},
       INVALID_POINTER,
       0,
       {}},
      {"SetMemoryFill of the linear page",
       {0x000F0200, 0x14000000, 1, 0x14001000, 0, 0, 0, 0, 0},
       0,
       1,
       {GSP_PSC0}},
      {"RequestDma of 4 GiB", {0x00070104, 0x1F000000, DATA, 0xFFFFFFFF}, INVALID_POINTER, 0, {}},
      {"RequestDma from unmapped memory",
       {0x00070104, 0x30000000, DATA, 0x100},
       INVALID_POINTER,
       0,
       {}},
      {"RequestDma into unmapped memory",
       {0x00070104, DATA, 0x10000000 - 0x1000, 0x100},
       INVALID_POINTER,
       0,
       {}},
      {"RequestDma of the data page", {0x00070104, DATA, 0x1F000000, 0x1000}, 0, 1, {GSP_DMA}},
  };
  for (const Case& c : cases) {
    gpu_log->clear();
    system->memory->write_u8(SHARED_BLOCK + 1, 0);
    request({});
    for (std::uint32_t i = 0; i < c.request.size(); ++i) buffer().write(i, c.request[i]);
    ASSERT_TRUE(Gsp::handle_request(*system, buffer(), c.request[0])) << c.name;
    const std::uint32_t id = c.request[0] >> 16;
    EXPECT_EQ(words(2), (std::vector<std::uint32_t>{(id << 16) | 0x40, c.result})) << c.name;
    EXPECT_EQ(finished_jobs().size(), c.jobs) << c.name;
    // A refused request raises no interrupt either, so its list is empty; the accepted fill and
    // DMA copy each raise one.
    EXPECT_EQ(gsp_testing::pending_ids(*system), c.interrupts) << c.name;
  }
}

// The first request is too long and the second starts outside the range. The second is the masked
// form, which warns under the same WriteHWRegs name, and its 8 bytes cover two registers, so a
// warning per word would be counted twice.
TEST_P(GspRequests, AnOutOfRangeWriteWarnsOncePerRequest) {
  // Has to exist before the requests are sent, since it collects what is logged while it lives.
  ServiceLogCapture capture;
  EXPECT_TRUE(handle({0x00010082, 0x400000, 0x84, 0, DATA}));
  EXPECT_TRUE(handle({0x00020084, 0x420000, 8, 0, DATA, 0, DATA}));
  const std::string log = capture.take();
  EXPECT_EQ(occurrences(log, "gsp WriteHWRegs out of range: offset 0x400000 size 0x84"), 1u);
  EXPECT_EQ(occurrences(log, "gsp WriteHWRegs out of range: offset 0x420000 size 0x8"), 1u);
  // A warned request is dropped whole: not even the words that would fit are queued.
  EXPECT_TRUE(finished_jobs().empty());
}

// For ids it does not handle the service returns false and must leave all words as they were,
// because the dispatcher still has to answer from the same buffer. The ids tried are 0, 0x1D, 0x20
// and 0xFFFF.
TEST_P(GspRequests, DeclinedIdsLeaveTheBufferToTheDispatcher) {
  for (const std::uint32_t header : {0x00000000u, 0x001D0040u, 0x00200000u, 0xFFFF0000u}) {
    EXPECT_FALSE(handle({header, 1, 2})) << header;
    EXPECT_EQ(words(3), (std::vector<std::uint32_t>{header, 1, 2})) << header;
  }
}

TEST_P(GspRequests, RepliesWithWordsOfTheirOwn) {
  ASSERT_TRUE(handle({0x00120000}));
  // The low half 0x80 announces two words after the header, both 0; FILL in the fourth shows that
  // nothing is written beyond them.
  EXPECT_EQ(words(4), (std::vector<std::uint32_t>{0x00120080, 0, 0, FILL}));

  // The top screen shows buffer 1, the bottom one buffer 0; guest addresses come back.
  gpu_log->framebuffers[0] = {{0x18000000, 0x18100000}, {0x20000000, 0x20100000}, 720, 0x42, 1};
  gpu_log->framebuffers[1] = {{0x18200000, 0}, {0, 0}, 480, 3, 0};
  ASSERT_TRUE(handle({0x00180000}));
  // For each screen the reply gives left address, right address, format and stride, so 0x42 comes
  // before 720 although the log holds them the other way round. The top screen's buffer 1 at
  // 0x18100000 returns as 0x1F100000 and 0x20100000 as 0x14100000. The bottom screen's right
  // address of 0 stays 0.
  EXPECT_EQ(words(11), (std::vector<std::uint32_t>{0x00180240, 0, 0x1F100000, 0x14100000, 0x42, 720,
                                                   0x1F200000, 0, 3, 480, FILL}));

  ASSERT_TRUE(handle({0x000B0040, 0x100}));  // only the low byte counts
  EXPECT_FALSE(system->lcd_force_black);
  ASSERT_TRUE(handle({0x000B0040, 1}));
  EXPECT_TRUE(system->lcd_force_black);
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x000B0040, 0}));
}

TEST_P(GspRequests, CommandListsAreRecordedUntilTheirInterrupt) {
  // Frame and ticks are set before the requests because each submission is recorded with them, and
  // the latency is measured from there.
  system->frames = 3;
  system->cpu.ticks = 1000;
  ASSERT_TRUE(handle({0x000600C2, 0x14000000, 0x100}));
  ASSERT_TRUE(handle({0x000600C2, 0x14000100, 0x100}));
  // Each finished list closes the oldest record: the second one finishes in a later frame.
  system->gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  // Moved on after the GPU is idle but before the drain. With the thread, a list counts as
  // finished when its event is drained, not when the GPU got through it, so these are the values
  // that enter the figures.
  system->cpu.ticks = 1500;
  system->frames = 4;
  system->drain_gpu_events();
  const Gsp& gsp = system->service_states.gsp;
  EXPECT_TRUE(gsp.list_submissions.empty());
  EXPECT_EQ(gsp.lists_finished, 2u);
  if (GetParam()) {
    // Two lists submitted at tick 1000 and closed at 1500 add 500 each; both were submitted in
    // frame 3 and closed in frame 4, so both are late.
    EXPECT_EQ(gsp.list_latency_ticks, 1000u);
    EXPECT_EQ(gsp.late_lists, 2u);
  } else {
    EXPECT_EQ(gsp.list_latency_ticks, 0u);  // inline: done as they were submitted
    EXPECT_EQ(gsp.late_lists, 0u);
  }
}

// Every test of the fixture runs twice, and the suffix of its name tells which way the GPU ran.
INSTANTIATE_TEST_SUITE_P(Gpu, GspRequests, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Threaded" : "Inline"; });

// The register window over a real GPU: writes become the GPU's external registers, reads wait
// for the GPU thread and see what the queued writes left.
class GspRegisters : public ServiceFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    unsetenv("VELMOR_GPU_ASYNC");
    // The old GPU is destroyed before the next one is started; assigning directly would start the
    // new one while the old still existed.
    system->gpu.reset();
    system->gpu = gpu_thread::GpuThread::start(std::make_unique<gpu::Gpu>(), GetParam());
    map_scratch(DATA, 0x1000, 0);
  }
  // For requests that must succeed. It returns void because ASSERT_TRUE needs that, and a failed
  // assertion leaves only this helper, not the calling test.
  void send_request(std::initializer_list<std::uint32_t> words) {
    request(words);
    ASSERT_TRUE(Gsp::handle_request(*system, buffer(), word(0)));
    EXPECT_EQ(word(1), 0u);
  }
  // Word i of the data page, so a buffer at DATA + 0x100 starts at data(0x40).
  std::uint32_t data(std::uint32_t i) { return system->memory->read_u32(DATA + 4 * i); }
};

// No wait for the GPU thread appears here on purpose: the read request itself has to wait until
// the queued writes are done, or it would return old values in the threaded run.
TEST_P(GspRegisters, ReadsSeeTheQueuedWritesAndZerosOutsideTheWindow) {
  system->memory->write_u32(DATA, 0xAAAAAAAA);
  system->memory->write_u32(DATA + 4, 0x11111111);
  send_request({0x00010082, 0x400000, 8, 0, DATA});
  // Two words below the window, the two written, then past the block.
  send_request({0x00040080, 0x3FFFF8, 0x10, 0, DATA + 0x100});
  // 0x404000 is the first offset past the block, whose last register is at 0x403FFC.
  send_request({0x00040080, 0x404000, 4, 0, DATA + 0x110});
  EXPECT_EQ(
      (std::vector<std::uint32_t>{data(0x40), data(0x41), data(0x42), data(0x43), data(0x44)}),
      (std::vector<std::uint32_t>{0, 0, 0xAAAAAAAA, 0x11111111, 0}));

  // The masked form keeps the bits the mask leaves clear.
  system->memory->write_u32(DATA + 0x200, 0x12345678);
  system->memory->write_u32(DATA + 0x204, 0x0000FFFF);
  send_request({0x00020084, 0x400000, 4, 0, DATA + 0x200, 0, DATA + 0x204});
  send_request({0x00040080, 0x400000, 4, 0, DATA + 0x300});
  // The mask 0x0000FFFF takes 0x5678 from the new word and keeps 0xAAAA from the register's
  // 0xAAAAAAAA.
  EXPECT_EQ(data(0xC0), 0xAAAA5678u);
}

// ReadHWRegs reads the window's words and writes zeros for the rest; a buffer outside mapped
// memory refuses it before any word is written.
TEST_P(GspRegisters, ReadsStayInsideTheWindowAndTheGuestsBuffer) {
  system->memory->write_u32(DATA, 0xAAAAAAAA);
  send_request({0x00010082, 0x403FFC, 4, 0, DATA});  // the block's last register
  // Filled with a value that is neither the register's nor 0, so a word the read leaves out cannot
  // pass for a written zero.
  for (std::uint32_t i = 0; i < 0x400; ++i) system->memory->write_u32(DATA + 4 * i, 0xEEEEEEEE);
  // Only the first of the 1024 words lies in the window; the other 1023 must be written as zeros,
  // not skipped.
  send_request({0x00040080, 0x403FFC, 0x1000, 0, DATA});
  EXPECT_EQ(data(0), 0xAAAAAAAAu);
  for (std::uint32_t i = 1; i < 0x400; ++i) ASSERT_EQ(data(i), 0u) << i;  // past the block

  // 0x1004 is one word more than the page holds, and 0x40000000 is far beyond it. The page is
  // refilled for each size, so every word can show that the refusal came before the first write.
  for (const std::uint32_t size : {0x40000000u, 0x1004u}) {
    for (std::uint32_t i = 0; i < 0x400; ++i) system->memory->write_u32(DATA + 4 * i, 0xEEEEEEEE);
    // Sent by hand, because send_request expects result 0.
    request({0x00040080, 0x400000, size, 0, DATA});
    ASSERT_TRUE(Gsp::handle_request(*system, buffer(), word(0)));
    EXPECT_EQ(word(1), kernel::RESULT_INVALID_POINTER.raw) << size;
    for (std::uint32_t i = 0; i < 0x400; ++i) ASSERT_EQ(data(i), 0xEEEEEEEEu) << size;
  }
}

INSTANTIATE_TEST_SUITE_P(Gpu, GspRegisters, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Threaded" : "Inline"; });

// RegisterInterruptRelayQueue and its undoing: the held event and the one block.
class GspRelayQueue : public ServiceFixture {
 protected:
  kernel::Kernel& k() { return *system->kernel; }
  // Gives 0 for an index that names no object, so counts can be compared without a null check.
  std::uint32_t count_of(std::uint32_t index) {
    const kernel::KernelObject* object = k().objects.get(index);
    return object != nullptr ? object->ref_count : 0;
  }
  // The event's handle goes in word 3. The reply replaces the request in the same buffer, so
  // callers read it from there afterwards.
  void register_event(std::uint32_t handle) {
    request({0x00130042, 1, 0, handle});
    ASSERT_TRUE(Gsp::handle_request(*system, buffer(), word(0)));
  }
};

TEST_F(GspRelayQueue, ASecondRegistrationSwapsTheEventAndKeepsTheBlock) {
  const auto [first, first_handle] = k().create_event("first", kernel::ResetType::OneShot);
  const auto [second, second_handle] = k().create_event("second", kernel::ResetType::OneShot);
  // Taken after the event is made, so it already includes the title's own handle; the checks below
  // look only at what registration adds or drops.
  const std::uint32_t before = count_of(first);

  register_event(first_handle);
  const std::uint32_t block_handle = word(4);
  // Word 4 carries the block's handle, and FILL in word 5 marks the end of the reply.
  EXPECT_EQ(words(6), (std::vector<std::uint32_t>{0x00130082, 0x2A07, 0, 0, block_handle, FILL}));
  EXPECT_EQ(count_of(first), before + 1);
  // Kept as an object index, so the last check can find the block without going through its
  // handle.
  const auto block_index = k().resolve_handle(block_handle);
  ASSERT_TRUE(block_index.has_value());
  const auto* block = k().objects.as<kernel::SharedMemory>(*block_index);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->name, "GSP");
  EXPECT_EQ(block->size, 0x1000u);
  EXPECT_EQ(k().handles.name_of(block_handle), "GSP shared memory");

  register_event(second_handle);
  EXPECT_EQ(words(5), (std::vector<std::uint32_t>{0x00130082, 0x2A07, 0, 0, block_handle}));
  // The swap has to give back the count on the first event as it takes one on the second;
  // otherwise the first could never be freed.
  EXPECT_EQ(count_of(first), before);
  EXPECT_EQ(count_of(second), before + 1);
  EXPECT_EQ(system->service_states.gsp.relay_event, second);
  EXPECT_EQ(system->service_states.gsp.relay_event_handle, second_handle);

  // The title's own handle goes; the service's count keeps the event.
  k().handles.remove(k(), second_handle);
  EXPECT_NE(k().objects.get(second), nullptr);
  request({0x00140000});
  ASSERT_TRUE(Gsp::handle_request(*system, buffer(), word(0)));
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00140040, 0}));
  // Unregistering drops the last count, and the event goes with it.
  EXPECT_EQ(k().objects.get(second), nullptr);
  EXPECT_FALSE(system->service_states.gsp.relay_event.has_value());
  EXPECT_FALSE(system->service_states.gsp.relay_event_handle.has_value());

  // Unregistering leaves the block; a handle that names nothing registers no event.
  register_event(0x7777);
  EXPECT_EQ(word(4), block_handle);
  EXPECT_FALSE(system->service_states.gsp.relay_event.has_value());
  // The handle is stored as it was given even though it resolves to nothing; only relay_event
  // tells whether there is an event to signal.
  EXPECT_EQ(system->service_states.gsp.relay_event_handle, 0x7777u);
  EXPECT_NE(k().objects.get(*block_index), nullptr);
}

// Both acquire requests are tried in turn, with a release after each, so the second also starts
// without the right and has to set it itself.
TEST_F(GspRelayQueue, TheTwoAcquireCallsHoldTheRightAndTheReleaseCallDropsIt) {
  // A reference, not a copy, so each check sees what the request just changed.
  const Gsp& gsp = system->service_states.gsp;
  for (const std::uint32_t acquire : {0x00150002u, 0x00160042u}) {
    request({acquire, 0, 0, 0xFFFF8001});
    ASSERT_TRUE(Gsp::handle_request(*system, buffer(), word(0)));
    EXPECT_EQ(word(1), 0u);
    EXPECT_TRUE(gsp.right_acquired) << std::hex << acquire;
    request({0x00170000});
    ASSERT_TRUE(Gsp::handle_request(*system, buffer(), word(0)));
    EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00170040, 0}));
    EXPECT_FALSE(gsp.right_acquired);
  }
}

// The registration fails at the block's memory, and the failure must leave nothing behind: no new
// object, no count on the event and no stored handle.
TEST_F(GspRelayQueue, WithBaseDrainedTheTitleIsToldAndNothingIsMade) {
  memory::PhysicalMemory& physical = system->memory->physical();
  // Takes page after page until Base has none left, so the block's 0x1000 bytes cannot be
  // allocated.
  while (physical.alloc(memory::MemoryRegion::Base, 0x1000)) {
  }
  const auto [event, handle] = k().create_event("relay", kernel::ResetType::OneShot);
  // Counted after the event is made, so the number would grow only by what the registration
  // creates.
  const std::uint32_t objects = k().objects.size();
  const std::uint32_t before = count_of(event);
  register_event(handle);
  // The failure reply has 0x40 in its low half and carries just the result, unlike the 0x82 form
  // with a handle that success gives.
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00130040, kernel::RESULT_OUT_OF_MEMORY.raw}));
  EXPECT_EQ(k().objects.size(), objects);
  EXPECT_EQ(count_of(event), before);
  EXPECT_FALSE(system->service_states.gsp.shared_memory_handle.has_value());
  EXPECT_FALSE(system->service_states.gsp.relay_event.has_value());
}

}  // namespace
}  // namespace velmor::core::services
