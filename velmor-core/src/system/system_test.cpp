// Building and dropping a System with its GPU and stand-in devices, its GPU-thread choice,
// its storage root and the TLS blocks of its threads.
#include "velmor-core/src/system/system.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/fixtures/scoped_env.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/gpu_thread/software_hook.hpp"
#include "velmor-gpu/src/gpu_hook.hpp"
#include "velmor-gpu/src/gpu_job.hpp"
#include "velmor-gpu/src/shade_queue.hpp"

namespace velmor::core {
// Named so that the files of a unity build do not share helpers.
namespace system_test {

using velmor::testing::ScopedEnv;

TEST(System, StartsEmptyWithTheStandIns) {
  // A null value unsets the variable, so a setting in the developer's shell cannot give this
  // System a GPU thread.
  const ScopedEnv env("VELMOR_GPU_THREAD", nullptr);
  SystemConfig config;
  config.fixed_clock_ms = 3'000'000'000'000;
  auto s = System::create(config);
  EXPECT_EQ(s->clock_base_ms, 3'000'000'000'000u);
  EXPECT_TRUE(s->memory->mappings().empty());
  // 0x4000 pages of 0x1000 bytes are the 0x4000000 bytes of SYSTEM_APPLICATION_MEMORY.
  EXPECT_EQ(s->memory->physical().region(memory::MemoryRegion::Application).page_count, 0x4000u);
  EXPECT_EQ(s->kernel->linear_base, DEFAULT_LINEAR_HEAP_BASE);
  EXPECT_EQ(s->kernel->title_id, 0u);
  EXPECT_TRUE(s->kernel->threads.empty());
  EXPECT_FALSE(s->gpu->has_thread());
  EXPECT_EQ(s->gpu_hook->name(), "software");
  EXPECT_EQ(s->service_states.dsp.voices.size(), 24u);
  EXPECT_EQ(s->service_states.dsp.pipes.size(), 8u);
  EXPECT_FALSE(s->service_states.dsp.audio_on);
  // With no data folder configured the storage root is a relative path; the next test sets a
  // folder.
  EXPECT_EQ(s->service_states.fs.storage_root, std::filesystem::path("user"));
  // The three deadlines are spelled out as numbers, so changing a constant in system.hpp shows up
  // here.
  EXPECT_EQ(s->frame_deadline, 4'481'136u);
  EXPECT_EQ(s->next_periodic_tick, 0x140000u);
  EXPECT_EQ(s->next_forced_tick, 0x2000u);
  EXPECT_EQ(s->busy_check_tick, 0u);
  EXPECT_EQ(s->cpu.cpsr.mode, cpu::CpuMode::System);
  EXPECT_EQ(s->config.nickname, "Velmor");
  EXPECT_EQ(s->config.console_id, 0x564D000000000001u);
  EXPECT_FALSE(s->process_exited || s->break_called || s->lcd_force_black);

  SystemConfig no_skip;
  no_skip.skip_busy_loops = false;
  // Skipping is turned off by putting the next check at the largest tick there is, rather than by
  // a flag of its own.
  EXPECT_EQ(System::create(no_skip)->busy_check_tick, std::numeric_limits<std::uint64_t>::max());
}

TEST(System, StorageLivesUnderTheDataFolder) {
  SystemConfig config;
  config.data_dir = std::filesystem::path("/data/velmor");
  EXPECT_EQ(System::create(config)->service_states.fs.storage_root,
            std::filesystem::path("/data/velmor/user"));
}

TEST(System, TheEnvironmentChoosesTheGpuThreadPerSystem) {
  struct Case {
    const char* env;  // null: unset
    std::optional<bool> configured;
    bool thread;
  };
  // Only "0" means no, so even "no" gives a thread. The last two rows differ just in the
  // configured value, which shows that unreadable text falls back to the config instead of
  // counting as yes or no.
  const Case cases[] = {
      {nullptr, std::nullopt, false},
      {nullptr, true, true},
      {nullptr, false, false},
      {"0", true, false},
      {"1", false, true},
      {"no", std::nullopt, true},
      {"", false, true},
      {"\xff", true, true},  // not valid text: counts as unset
      {"\xff", std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Set before create, which reads the variable once per System; a later change would not move a
    // running one.
    const ScopedEnv env("VELMOR_GPU_THREAD", c.env);
    SystemConfig config;
    config.gpu_thread = c.configured;
    auto s = System::create(config);
    EXPECT_EQ(s->gpu->has_thread(), c.thread) << (c.env ? c.env : "unset");
  }
}

// Remembers the program words command lists upload; written on the GPU thread, read after
// it was joined.
class ProgramWords final : public gpu::GpuHook {
 public:
  std::string name() const override { return "program words"; }
  void on_draw(std::span<const std::uint32_t, 768>, bool) override {}
  void on_program_word(std::uint32_t w) override { words.push_back(w); }
  void on_descriptor_word(std::uint32_t) override {}
  void on_frame_end() override {}
  std::vector<std::uint32_t> words;
};

TEST(System, DroppingWaitsForTheGpuThread) {
  const ScopedEnv env("VELMOR_GPU_THREAD", "1");
  auto s = System::create({});
  ASSERT_TRUE(s->gpu->has_thread());
  constexpr std::uint32_t GUEST_VRAM = 0x1F000000;
  // The CPU side writes through this guest address, while the jobs below name the same bytes by
  // their physical address from VRAM_BASE.
  s->memory->map(GUEST_VRAM, memory::VRAM_BASE, memory::VRAM_SIZE,
                 memory::PERM_READ | memory::PERM_WRITE, memory::MemoryKind::Io);
  // Lists that still read the memory when the drop begins: each uploads one program word.
  constexpr std::uint32_t LISTS = 50;
  std::vector<std::uint32_t> expected;
  // The queued jobs point at this hook, so it must stand until the GPU thread is joined; the reset
  // below does that while the hook is still in scope.
  ProgramWords hook;
  // A list is a value followed by a header naming the register, 8 bytes in all: list 3 starts at
  // offset 24 and uploads 0xC0DE0003.
  for (std::uint32_t i = 0; i < LISTS; ++i) {
    const std::uint32_t word = 0xC0DE0000 + i;
    s->memory->write_u32(GUEST_VRAM + 8 * i, word);
    s->memory->write_u32(GUEST_VRAM + 8 * i + 4, 0x000F02CC);  // vertex program data
    expected.push_back(word);
  }
  for (std::uint32_t i = 0; i < LISTS; ++i) {
    s->gpu->enqueue({&hook,
                     s->memory.get(),
                     {0, {memory::VRAM_BASE + 8 * i, 8, 0, 0, 0, 0}},
                     s->kernel->linear_base,
                     gpu::NO_INTERRUPT});
  }
  // The destructor waits for the GPU before it drops the memory. Without that wait, lists still in
  // the queue would read memory already freed.
  s.reset();
  // Equality asks for all 50 words in the order they were queued, so a dropped or reordered list
  // fails as well.
  EXPECT_EQ(hook.words, expected);
}

// Counts this process's threads by name through Linux's /proc. The kernel keeps 15 characters of a
// thread name, enough for the 12 of the prefix. A thread that ends during the walk leaves an empty
// name and is not counted.
std::size_t shade_helpers_running() {
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with("shade helper")) ++n;
  }
  return n;
}

// Helpers started while a System lives are joined when it goes, after the job they run.
TEST(System, DroppingStopsTheShadeHelpers) {
  auto s = System::create({});
  std::atomic<bool> ran{false};
  gpu::shade_queue::push([&ran] {
    // The delay makes it likely that the job is still going when the reset below begins, so the
    // drop has to wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ran = true;
  });
  EXPECT_GE(shade_helpers_running(), 1u);
  s.reset();
  // The job writes to a local by reference, so it must have finished by the time reset returns.
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(shade_helpers_running(), 0u);
}

// The real GPU, with and without its thread: framebuffer set-up, a list that draws, a frame end.
TEST(System, RunsItsGpuThroughTheThreadOrInline) {
  for (const char* env : {"1", "0"}) {
    const ScopedEnv scoped("VELMOR_GPU_THREAD", env);
    auto s = System::create({});
    EXPECT_EQ(s->gpu->has_thread(), *env == '1');
    // Register 0x100 = 0x1234, then a draw.
    const std::array<std::uint32_t, 4> list{0x1234, 0x000F0100, 1, 0x000F022E};
    for (std::size_t k = 0; k < list.size(); ++k) {
      std::array<std::uint8_t, 4> word{};
      // Guest words are little-endian: 0x1234 is stored as 34 12 00 00. The write goes to physical
      // memory because this test maps nothing.
      for (std::size_t b = 0; b < 4; ++b) word[b] = static_cast<std::uint8_t>(list[k] >> (8 * b));
      s->memory->physical().write(static_cast<std::uint32_t>(memory::VRAM_BASE + 4 * k), word);
    }
    const auto job = [&](std::uint32_t kind, std::array<std::uint32_t, 6> words,
                         std::uint8_t interrupt) {
      return gpu::GpuJob{
          s->gpu_hook.get(), s->memory.get(), {kind, words}, s->kernel->linear_base, interrupt};
    };
    std::vector<std::uint8_t> raised;
    // The framebuffer set-up comes first, then the 16-byte list, then the frame end. Only the list
    // carries an interrupt to raise, number 5.
    for (const gpu::GpuJob& j : {job(5, {0, 1, 0x18000000, 0x18100000, 960, 0}, 0xFF),
                                 job(0, {memory::VRAM_BASE, 16}, 5), job(7, {}, 0xFF)}) {
      // A job run at once hands its interrupt back here, while a queued one leaves it for
      // take_interrupts. Those already waiting are taken first, which keeps the order in which the
      // jobs finished.
      if (const std::uint8_t code = s->gpu->submit(j); code != gpu::NO_INTERRUPT) {
        for (const std::uint8_t earlier : s->gpu->take_interrupts()) raised.push_back(earlier);
        raised.push_back(code);
      }
    }
    // After the wait no job is pending, so the last take below misses no interrupt.
    s->gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
    for (const std::uint8_t code : s->gpu->take_interrupts()) raised.push_back(code);
    // Both ways of running must raise the interrupt exactly once.
    EXPECT_EQ(raised, std::vector<std::uint8_t>{5}) << env;
    EXPECT_EQ(s->gpu->gpu().framebuffer(0),
              (gpu::LcdFramebuffer{{0, 0x18000000}, {0, 0x18100000}, 960, 0, 1}))
        << env;
    // The cast holds because System::create installs a SoftwareHook.
    EXPECT_EQ(static_cast<gpu_thread::SoftwareHook&>(*s->gpu_hook).draws(), 1u) << env;
  }
}

TEST(System, PrepareTlsMapsOnePagePerEightThreads) {
  auto s = System::create({});
  // Eight blocks fill a page, so the ninth thread, index 8, needs a second one.
  for (int i = 0; i < 9; ++i) {
    const std::uint32_t t = s->kernel->create_thread("t", 0x100000, 0x10000000, 0, 48, 0);
    s->prepare_tls(t);
  }
  const std::uint32_t first = s->kernel->threads[0].tls_address;
  EXPECT_EQ(first, 0x1FF82000u);
  const auto mapping = s->memory->mapping_at(first);
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping->kind, memory::MemoryKind::Locked);
  EXPECT_EQ(mapping->size, 0x1000u);
  const auto base = s->memory->physical().region(memory::MemoryRegion::Base);
  // The block is backed by the first page of the BASE region, not by application memory.
  EXPECT_EQ(mapping->phys, memory::FCRAM_BASE + base.first_page * memory::PAGE_SIZE);
  ASSERT_TRUE(s->memory->mapping_at(s->kernel->threads[8].tls_address));
  EXPECT_EQ(s->memory->mappings().size(), 2u);

  // A block whose page is mapped is zeroed again.
  s->memory->write_u32(first + 0x10, 0xFFFFFFFF);
  // The page is mapped already, so this call only clears the block; the 0xFFFFFFFF written above
  // must read back as 0.
  s->prepare_tls(0);
  EXPECT_EQ(s->memory->read_u32(first + 0x10), 0u);
}

TEST(SystemDeath, PrepareTlsOfAMissingThreadStops) {
  auto s = System::create({});
  // A new System has no threads, so index 3 is out of range. The call runs in a child process, and
  // the message it dies with must contain this text.
  EXPECT_DEATH(s->prepare_tls(3), "thread index");
}

TEST(ThreadText, DescriptionAndName) {
  kernel::GuestThread t;
  t.name = "main";
  t.priority = 48;
  t.processor = -2;
  EXPECT_EQ(thread_description(&t), "main (priority 48, core -2)");
  // No thread gives empty text here, whereas thread_name_or lets the caller choose the fallback.
  EXPECT_EQ(thread_description(nullptr), "");
  EXPECT_EQ(thread_name_or(&t, "none"), "main");
  EXPECT_EQ(thread_name_or(nullptr, "none"), "none");
}

}  // namespace system_test
}  // namespace velmor::core
