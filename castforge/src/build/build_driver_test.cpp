// The guest kernels built into a library with gcc and with clang-19 as the compiler, installed
// or built into a named folder, opened through the loader and run through the native bridge
// against the interpreter and the host; a changed byte makes the installed library refused.
#include "castforge/src/build/build_driver.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>

#include "castforge/abi/src/checked_open.hpp"
#include "castforge/testing/build/build_kernels_test_support.hpp"
#include "castforge/testing/build/build_test_support.hpp"
#include "testing/guest/guest_programs.hpp"
#include "testing/guest/large_image.hpp"
#include "testing/native/harness/kernel_harness.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-core/src/native_code/native_code.hpp"

namespace castforge::build {
namespace {

namespace guest = velmor::testing::guest;
namespace harness = velmor::testing::native;
namespace native_code = velmor::core::native_code;

constexpr std::uint64_t BUILD_TITLE = 0x0004000000ABC000;
constexpr std::uint64_t PER_CALL = 64;

// Every kernel through the library against the interpreter's end and the host's result.
void run_kernels(guest::Isa isa, native_code::CodeSource& source) {
  auto reference = harness::kernel_memory(isa);
  auto memory = harness::kernel_memory(isa);
  const harness::NativeCall call = [&source](velmor::cpu::Cpu& cpu, velmor::memory::GuestMemory& m,
                                             std::uint64_t ticks) {
    return source.run(cpu, m, ticks);
  };
  for (const guest::Kernel& kernel : guest::kernels()) {
    SCOPED_TRACE(std::string(guest::isa_name(isa)) + " " + std::string(kernel.name));
    const harness::KernelEnd expected = harness::run_kernel_interpreted(*reference, kernel);
    const harness::KernelEnd got =
        harness::run_kernel_native(*memory, source, call, kernel, PER_CALL);
    EXPECT_EQ(got.cpu.r[0], kernel.host());
    EXPECT_EQ(harness::kernel_end_differences(expected, got), "");
    EXPECT_GT(got.native_runs, 0u);
  }
}

TEST(BuildDriver, KernelsBuiltWithGccAreInstalledAndRunAsTheInterpreterRunsThem) {
  testing::ScratchHome home;
  for (const guest::Isa isa : {guest::Isa::Arm, guest::Isa::Thumb}) {
    SCOPED_TRACE(std::string(guest::isa_name(isa)));
    testing::BuildEvents events;
    BuildOptions options;
    options.compiler = compile::CCompiler{"gcc", {}};
    const auto built =
        build_from_images(BUILD_TITLE, testing::kernel_images(isa), options, events.recorder());
    ASSERT_TRUE(built) << built.error();
    const auto target = home.install_dir() / "0004000000ABC000.so";
    EXPECT_EQ(*built, target);
    const auto work = home.folder() / "cache" / "castforge" / "0004000000ABC000";
    EXPECT_TRUE(std::filesystem::exists(work / "entries.c"));
    EXPECT_TRUE(std::filesystem::exists(work / "0004000000ABC000.so.sha256"));

    ASSERT_GE(events.list.size(), 4u);
    const auto* generated = std::get_if<Generated>(&events.list.front());
    ASSERT_NE(generated, nullptr);
    EXPECT_GE(generated->files, 4u);
    const auto* compiling = std::get_if<Compiling>(&events.list[1]);
    ASSERT_NE(compiling, nullptr);
    EXPECT_EQ(compiling->total, generated->files - 2);  // all but kestle.h and functions.h
    EXPECT_TRUE(std::holds_alternative<Compiled>(events.list[events.list.size() - 2]));
    const auto* installed = std::get_if<Installed>(&events.list.back());
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(installed->path, target.string());

    auto source = native_code::load_library(*built, abi::LibraryCheck::Sha256File);
    ASSERT_TRUE(source) << source.error();
    run_kernels(isa, **source);
  }

  // One byte changed: the installed library no longer matches its SHA-256 file.
  const auto target = home.install_dir() / "0004000000ABC000.so";
  {
    std::fstream file(target, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(100);
    const char byte = static_cast<char>(file.get());
    file.seekp(100);
    file.put(static_cast<char>(byte ^ 1));
  }
  const auto refused = native_code::load_library(target, abi::LibraryCheck::Sha256File);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find(abi::SHA256_MISMATCH), std::string::npos) << refused.error();
}

// A compiler whose -O2 never ends (gcc otherwise): every unit is stopped at its limit and
// compiled again at -O1, and the library runs the kernels as the interpreter does.
TEST(BuildDriver, AUnitPastItsTimeIsCompiledAtO1AndTheLibraryStillRuns) {
  testing::ScratchHome home;
  const auto log = home.folder() / "levels.log";
  const auto wrapper = home.folder() / "slow_gcc";
  std::ofstream(wrapper) << "#!/bin/sh\n"
                         << "for a; do case \"$a\" in -O*) echo \"$a\" >> '" << log.string()
                         << "';; esac; done\n"
                         << "for a; do [ \"$a\" = -O2 ] && exec sleep 600; done\n"
                         << "exec gcc \"$@\"\n";
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  BuildOptions options;
  options.compiler = compile::CCompiler{wrapper.string(), {}};
  options.output_dir = home.folder() / "out";
  options.unit_time_limit = std::chrono::milliseconds(500);
  const auto built =
      build_from_images(BUILD_TITLE, testing::kernel_images(guest::Isa::Thumb), options, {});
  ASSERT_TRUE(built) << built.error();
  std::ifstream levels(log);
  std::size_t o2 = 0;
  std::size_t o1 = 0;
  for (std::string level; levels >> level;) {
    if (level == "-O2") ++o2;
    if (level == "-O1") ++o1;
  }
  EXPECT_GT(o2, 0u);
  EXPECT_EQ(o1, o2);
  auto source = native_code::load_library(*built, abi::LibraryCheck::Sha256File);
  ASSERT_TRUE(source) << source.error();
  run_kernels(guest::Isa::Thumb, **source);
}

// The optimisation levels a compiler wrapper saw, one word a compile ("-O2", "-O1").
struct Levels {
  std::size_t o2 = 0;
  std::size_t o1 = 0;
};

Levels levels_in(const std::filesystem::path& log) {
  Levels levels;
  std::ifstream in(log);
  for (std::string level; in >> level;) {
    if (level == "-O2") ++levels.o2;
    if (level == "-O1") ++levels.o1;
  }
  return levels;
}

// gcc behind a script that notes each command line's level in `log`.
compile::CCompiler gcc_noting_levels(const std::filesystem::path& folder,
                                     const std::filesystem::path& log) {
  const auto wrapper = folder / "gcc_levels";
  std::ofstream(wrapper) << "#!/bin/sh\n"
                         << "for a; do case \"$a\" in -O*) echo \"$a\" >> '" << log.string()
                         << "';; esac; done\n"
                         << "exec gcc \"$@\"\n";
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  return {wrapper.string(), {}};
}

std::vector<image::ModuleImage> switch_images(const guest::LargeImage& large) {
  image::CodeImage code{
      large.code, guest::LOAD_ADDRESS, std::nullopt, {{guest::LOAD_ADDRESS, discover::TAG_CALL}}};
  std::vector<image::ModuleImage> images;
  images.push_back({"executable", std::move(code)});
  return images;
}

// The switch function through the library, to the interpreter's end.
void run_switch(const guest::LargeImage& large, native_code::CodeSource& source) {
  constexpr std::uint32_t COUNTER = 1000;
  const auto memory_of = [&large] {
    auto memory = std::make_unique<velmor::memory::GuestMemory>(0, 0x4000000);
    memory->map(
        guest::LOAD_ADDRESS, 0x20100000, guest::MEMORY_SIZE,
        velmor::memory::PERM_READ | velmor::memory::PERM_WRITE | velmor::memory::PERM_EXECUTE,
        velmor::memory::MemoryKind::Private);
    memory->write_bytes(guest::LOAD_ADDRESS, large.code);
    return memory;
  };
  const guest::Kernel counter{"switch", COUNTER, nullptr};
  auto reference = memory_of();
  auto memory = memory_of();
  const harness::KernelEnd expected = harness::run_kernel_interpreted(*reference, counter);
  const harness::KernelEnd got = harness::run_kernel_native(
      *memory, source,
      [&source](velmor::cpu::Cpu& cpu, velmor::memory::GuestMemory& m, std::uint64_t ticks) {
        return source.run(cpu, m, ticks);
      },
      counter, 1'000'000);
  EXPECT_EQ(expected.cpu.r[0], guest::switch_sum(COUNTER));
  EXPECT_EQ(harness::kernel_end_differences(expected, got), "");
  EXPECT_GT(got.native_runs, 0u);
}

// Pins the calling thread, and so the compile workers and compilers it starts, to the first
// `count` processors it may run on, as `taskset` would, until the end of the scope.
class PinnedProcessors {
 public:
  explicit PinnedProcessors(int count) {
    CPU_ZERO(&saved_);
    if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &pinned);
        ++taken;
      }
    }
    pinned_ = ::sched_setaffinity(0, sizeof pinned, &pinned) == 0;
  }
  ~PinnedProcessors() {
    if (pinned_) (void)::sched_setaffinity(0, sizeof saved_, &saved_);
  }
  PinnedProcessors(const PinnedProcessors&) = delete;
  PinnedProcessors& operator=(const PinnedProcessors&) = delete;

  [[nodiscard]] bool pinned() const { return pinned_; }

 private:
  cpu_set_t saved_;
  bool pinned_ = false;
};

std::mutex stopped_lines_mutex;
std::vector<std::string> stopped_lines;

void keep_stopped_unit_line(velmor::log::Level, std::string_view target, std::string_view message) {
  if (target != "castforge::compile" || message.find("at -O1") == std::string_view::npos) return;
  const std::lock_guard lock(stopped_lines_mutex);
  stopped_lines.emplace_back(message);
}

// A Thumb function of one switch with thousands of cases, built with gcc on two processors: it
// is written in pieces that gcc compiles at -O2 within the default bound (no unit compiled
// again at -O1), and the library runs the function to the interpreter's end. The build's time
// is recorded with the result (build_ms), not checked.
TEST(BuildDriver, ALargeThumbSwitchBuildsOnTwoProcessorsAtO2AndRuns) {
  testing::ScratchHome home;
  const guest::LargeImage large = guest::switch_image(3000);
  const auto log = home.folder() / "levels.log";
  BuildOptions options;
  options.compiler = gcc_noting_levels(home.folder(), log);
  options.output_dir = home.folder() / "out";
  std::optional<PinnedProcessors> pinned(std::in_place, 2);
  ASSERT_TRUE(pinned->pinned());
  const auto began = std::chrono::steady_clock::now();
  const auto built = build_from_images(BUILD_TITLE, switch_images(large), options, {});
  const auto took = std::chrono::steady_clock::now() - began;
  pinned.reset();
  ASSERT_TRUE(built) << built.error();
  ::testing::Test::RecordProperty(
      "build_ms",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  const Levels levels = levels_in(log);
  EXPECT_GT(levels.o2, 1u);  // the function's pieces spread over more than one unit
  EXPECT_EQ(levels.o1, 0u);
  auto source = native_code::load_library(*built, abi::LibraryCheck::Sha256File);
  ASSERT_TRUE(source) << source.error();
  run_switch(large, **source);
}

// The same function with a bound shorter than gcc's -O2 takes over a unit: each unit stopped
// at it is compiled again at -O1, with one warning, and the library still runs the function.
TEST(BuildDriver, ALargeThumbSwitchStoppedAtItsBoundIsCompiledAtO1AndRuns) {
  static const bool tapped = [] {
    velmor::log::add_tap(&keep_stopped_unit_line);
    return true;
  }();
  ASSERT_TRUE(tapped);
  testing::ScratchHome home;
  const guest::LargeImage large = guest::switch_image(3000);
  const auto log = home.folder() / "levels.log";
  BuildOptions options;
  options.compiler = gcc_noting_levels(home.folder(), log);
  options.output_dir = home.folder() / "out";
  options.unit_time_limit = std::chrono::milliseconds(200);
  std::size_t lines_before = 0;
  {
    const std::lock_guard lock(stopped_lines_mutex);
    lines_before = stopped_lines.size();
  }
  const auto built = build_from_images(BUILD_TITLE, switch_images(large), options, {});
  ASSERT_TRUE(built) << built.error();
  const Levels levels = levels_in(log);
  EXPECT_GT(levels.o1, 0u);
  EXPECT_LE(levels.o1, levels.o2);
  if (velmor::log::logger("castforge::compile").enabled(velmor::log::Level::Warn)) {
    const std::lock_guard lock(stopped_lines_mutex);
    EXPECT_EQ(stopped_lines.size() - lines_before, levels.o1);
    for (std::size_t i = lines_before; i < stopped_lines.size(); ++i) {
      EXPECT_NE(stopped_lines[i].find("longer than 200ms to compile at -O2"), std::string::npos)
          << stopped_lines[i];
    }
  }
  auto source = native_code::load_library(*built, abi::LibraryCheck::Sha256File);
  ASSERT_TRUE(source) << source.error();
  run_switch(large, **source);
}

TEST(BuildDriver, KernelsBuiltWithClangIntoANamedFolderRun) {
  testing::ScratchHome home;
  const auto folder = home.folder() / "out";
  BuildOptions options;
  options.compiler = compile::CCompiler{"clang-19", {}};
  options.output_dir = folder;
  const auto built =
      build_from_images(BUILD_TITLE, testing::kernel_images(guest::Isa::Arm), options, {});
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(*built, folder / "0004000000ABC000.so");
  EXPECT_FALSE(std::filesystem::exists(home.install_dir()));
  auto source = native_code::load_library(*built, abi::LibraryCheck::Sha256File);
  ASSERT_TRUE(source) << source.error();
  run_kernels(guest::Isa::Arm, **source);
}

TEST(BuildDriver, StopsAndErrorsEndTheBuild) {
  testing::ScratchHome home;
  testing::BuildEvents events;
  BuildOptions options;
  options.compiler = compile::CCompiler{"gcc", {}};
  options.stop = std::make_shared<std::atomic<bool>>(true);
  const auto stopped = build_from_images(BUILD_TITLE, testing::kernel_images(guest::Isa::Arm),
                                         options, events.recorder());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "stopped");
  ASSERT_EQ(events.list.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Generated>(events.list[0]));

  options.stop.reset();
  options.compiler = compile::CCompiler{"no-such-cc", {}};
  const auto no_compiler =
      build_from_images(BUILD_TITLE, testing::kernel_images(guest::Isa::Arm), options, {});
  ASSERT_FALSE(no_compiler);
  EXPECT_EQ(no_compiler.error(),
            "there is no C compiler (no-such-cc), install gcc or clang, or name it in CC");

  // A cache folder others can write is not used.
  options.compiler = compile::CCompiler{"gcc", {}};
  const auto shared = home.folder() / "cache" / "castforge" / "0004000000ABC000";
  std::filesystem::create_directories(shared);
  std::filesystem::permissions(shared, std::filesystem::perms::all);
  const auto refused =
      build_from_images(BUILD_TITLE, testing::kernel_images(guest::Isa::Arm), options, {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("could not create " + shared.string() + ", "));
}

}  // namespace
}  // namespace castforge::build
