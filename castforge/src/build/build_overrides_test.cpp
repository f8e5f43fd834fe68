// Builds with override sources: the guest kernels with crc32 replaced by C that runs the
// generated function and adds one, in ARM and in Thumb; the note on a target without code and
// the order of the events; and what ends a build before any code is looked at.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "castforge/abi/src/checked_open.hpp"
#include "castforge/src/build/build_driver.hpp"
#include "castforge/testing/build/build_kernels_test_support.hpp"
#include "castforge/testing/build/build_test_support.hpp"
#include "testing/guest/guest_programs.hpp"
#include "testing/native/harness/kernel_harness.hpp"
#include "velmor-core/src/native_code/native_code.hpp"

namespace castforge::build {
namespace {

namespace guest = velmor::testing::guest;
namespace harness = velmor::testing::native;
namespace native_code = velmor::core::native_code;

constexpr std::uint64_t OVERRIDE_TITLE = 0x0004000000ABD000;
// Enough for a whole kernel in one run, so the override's own work after the call happens.
constexpr std::uint64_t WHOLE_KERNEL = 10'000'000;

// The symbol's value as the table gives it, which for a Thumb function has bit 0 set. An unknown
// name records a failure and returns 0; ASSERT macros cannot be used here because the function
// returns a value, so the calling test goes on.
std::uint32_t symbol_value(guest::Isa isa, std::string_view name) {
  for (const guest::FunctionSymbol& s : guest::function_symbols(isa)) {
    if (s.name == name) return s.value;
  }
  ADD_FAILURE() << "no symbol " << name;
  return 0;
}

// Makes the parent folders first, so tests can name files in folders that do not exist yet. The
// temporary stream closes with the statement, before a build reads the file.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The file's bytes unchanged. A file that cannot be opened reads as an empty string, which then
// differs from any text a test wrote.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Guest memory the kernels leave alone, where an override may count its runs.
constexpr std::uint32_t MARK = 0x00120000;

// One kernel's outcome: r0 at its end, and how much the word at MARK grew during that run alone.
struct KernelRun {
  std::uint32_t r0 = 0;
  std::uint32_t mark_added = 0;
};

// Every kernel through the library, one run of the whole kernel at a time where it can.
std::vector<KernelRun> run_all_kernels(guest::Isa isa, const std::filesystem::path& library) {
  auto source = native_code::load_library(library, abi::LibraryCheck::Sha256File);
  // A library that does not load gives an empty list, so callers compare the size with the number
  // of kernels before they index it.
  if (!source) {
    ADD_FAILURE() << source.error();
    return {};
  }
  // One guest memory serves all the kernels in turn, so what an override leaves at MARK carries
  // over to the next kernel.
  auto memory = harness::kernel_memory(isa);
  const harness::NativeCall call = [&source](velmor::cpu::Cpu& cpu, velmor::memory::GuestMemory& m,
                                             std::uint64_t ticks) {
    return (*source)->run(cpu, m, ticks);
  };
  std::vector<KernelRun> runs;
  for (const guest::Kernel& kernel : guest::kernels()) {
    // Read before each run because the count is never reset: after crc32 has raised it from 0 to
    // 1, a later kernel sees 1 before and 1 after, and reports 0.
    const std::uint32_t before = memory->read_u32(MARK);
    const harness::KernelEnd got =
        harness::run_kernel_native(*memory, **source, call, kernel, WHOLE_KERNEL);
    // The kernel has to reach its end within the run, otherwise r0 would be an intermediate value.
    EXPECT_TRUE(got.exit) << kernel.name;
    runs.push_back({got.cpu.r[0], memory->read_u32(MARK) - before});
  }
  return runs;
}

TEST(BuildOverrides, ArmCrc32ReplacedByAFolderOfSources) {
  testing::ScratchHome home;
  const std::uint32_t crc32 = symbol_value(guest::Isa::Arm, "guest_crc32");
  // Bit 0 clear marks an ARM address, and the override below is written with the address exactly
  // as it stands here.
  ASSERT_EQ(crc32 & 1, 0u);
  const auto sources = home.folder() / "hand-written";
  // Doubled braces come out of fmt as single ones. The override runs the generated function first
  // and then passes its r0 to plus_one, which is defined in plain.c, so the library links only if
  // the hand-written sources are linked together.
  const std::string crc_text = fmt::format(
      "#include \"overrides.h\"\n\nuint32_t plus_one(uint32_t value);\n\n"
      "KESTLE_OVERRIDE(0x{0:08X}) {{\n  CALL(KESTLE_ORIGINAL(0x{0:08X}));\n"
      "  ctx->r[0] = plus_one(ctx->r[0]);\n}}\n",
      crc32);
  write_text(sources / "crc.c", crc_text);
  // Nothing is there to call: the build only says so.
  write_text(
      sources / "none.c",
      "#include \"overrides.h\"\n\nKESTLE_OVERRIDE(0x00FF0000) { ctx->r[15] = ctx->r[14]; }\n");
  // No uses, still compiled and linked.
  write_text(sources / "plain.c",
             "#include <stdint.h>\n\nuint32_t plus_one(uint32_t value) { return value + 1; }\n");

  testing::BuildEvents events;
  BuildOptions options;
  options.compiler = compile::CCompiler{"gcc", {}};
  options.output_dir = home.folder() / "out";
  options.override_path = sources;
  const auto built = build_from_images(OVERRIDE_TITLE, testing::kernel_images(guest::Isa::Arm),
                                       options, events.recorder());
  ASSERT_TRUE(built) << built.error();
  const auto work = *options.output_dir;
  // The override sources are copied byte for byte into `hand` under the work folder, and their
  // objects are written beside them.
  EXPECT_EQ(read_text(work / "hand" / "crc.c"), crc_text);
  EXPECT_TRUE(std::filesystem::exists(work / "hand" / "plain.o"));

  std::size_t generated_units = 0;
  // The iterator does not descend into subfolders, so the copies in `hand` are left out of this
  // count.
  for (const auto& entry : std::filesystem::directory_iterator(work)) {
    if (entry.path().extension() == ".c") ++generated_units;
  }
  ASSERT_GE(events.list.size(), 4u);
  // The note on the target without code comes before Generated, ahead of any compiling.
  const auto* message = std::get_if<Message>(&events.list[0]);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->text,
            "no code at 0x00FF0000 for override_0x00FF0000 to replace, so it cannot call the "
            "original");
  const auto* generated = std::get_if<Generated>(&events.list[1]);
  ASSERT_NE(generated, nullptr);
  // Both KESTLE_OVERRIDE uses count, the one at 0x00FF0000 included although no code is there;
  // plain.c adds none.
  EXPECT_EQ(generated->override_entries, 2u);
  // Everything between Generated and the last event must be Compiling. With the four events
  // asserted above, the loop checks at least index 2.
  for (std::size_t i = 2; i + 1 < events.list.size(); ++i) {
    const auto* compiling = std::get_if<Compiling>(&events.list[i]);
    ASSERT_NE(compiling, nullptr) << i;
    // The three added units are crc.c, none.c and plain.c.
    EXPECT_EQ(compiling->total, generated_units + 3);
  }
  // With an output folder named, the build ends at Compiled and no Installed event follows.
  EXPECT_TRUE(std::holds_alternative<Compiled>(events.list.back()));

  // crc32 answers one more than the host's, every other kernel what the host answers.
  const std::vector<KernelRun> runs = run_all_kernels(guest::Isa::Arm, *built);
  ASSERT_EQ(runs.size(), guest::kernels().size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const guest::Kernel& kernel = guest::kernels()[i];
    EXPECT_EQ(runs[i].r0, kernel.host() + (kernel.name == "crc32" ? 1u : 0u)) << kernel.name;
  }
}

TEST(BuildOverrides, ThumbCrc32ReplacedByOneSourceFile) {
  testing::ScratchHome home;
  const std::uint32_t crc32 = symbol_value(guest::Isa::Thumb, "guest_crc32");
  // A Thumb function's address has bit 0 set, and the override names it with that bit.
  ASSERT_EQ(crc32 & 1, 1u);
  const auto source = home.folder() / "crc_thumb.c";
  // The count at MARK goes up before the original is called and r0 after it, so the two values
  // show separately that the override was entered and that it resumed after the call. The address
  // is in lower-case hex here, upper-case in the ARM test.
  write_text(source,
             fmt::format("#include \"overrides.h\"\n\n"
                         "KESTLE_OVERRIDE(0x{0:08x}) {{\n"
                         "  mem_write32(ctx, 0x{1:08X}u, mem_read32(ctx, 0x{1:08X}u) + 1);\n"
                         "  CALL(KESTLE_ORIGINAL(0x{0:08x}));\n  ctx->r[0] += 1;\n}}\n",
                         crc32, MARK));
  testing::BuildEvents events;
  BuildOptions options;
  // No output folder is set, so the work goes to the cache folder under the scratch home and the
  // last event is Installed.
  options.compiler = compile::CCompiler{"gcc", {}};
  options.override_path = source;
  const auto built = build_from_images(OVERRIDE_TITLE, testing::kernel_images(guest::Isa::Thumb),
                                       options, events.recorder());
  ASSERT_TRUE(built) << built.error();
  const auto work = home.folder() / "cache" / "castforge" / "0004000000ABD000";
  EXPECT_TRUE(std::filesystem::exists(work / "hand" / "crc_thumb.c"));
  ASSERT_FALSE(events.list.empty());
  const auto* generated = std::get_if<Generated>(&events.list.front());
  ASSERT_NE(generated, nullptr);
  EXPECT_EQ(generated->override_entries, 1u);
  EXPECT_TRUE(std::holds_alternative<Installed>(events.list.back()));

  // The override runs once, for crc32 alone, which answers the host's result + 1.
  const std::vector<KernelRun> runs = run_all_kernels(guest::Isa::Thumb, *built);
  ASSERT_EQ(runs.size(), guest::kernels().size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const guest::Kernel& kernel = guest::kernels()[i];
    const bool crc = kernel.name == "crc32";
    EXPECT_EQ(runs[i].mark_added, crc ? 1u : 0u) << kernel.name;
    EXPECT_EQ(runs[i].r0, kernel.host() + (crc ? 1u : 0u)) << kernel.name;
  }
}

TEST(BuildOverrides, WhatEndsTheBuildBeforeDiscovery) {
  testing::ScratchHome home;
  const auto folder = home.folder() / "sources";
  // The first override is well formed; the build fails on the second, which names a module that
  // the images do not include.
  write_text(folder / "sound.c",
             "KESTLE_OVERRIDE(0x00100000) {}\nKESTLE_OVERRIDE_IN(sound, 0x10) {}\n");
  // An underscore inside the number is refused, and the error names both the file and the text as
  // written.
  write_text(home.folder() / "bad" / "a.c", "KESTLE_OVERRIDE(0x1_0) {}\n");
  const auto missing = home.folder() / "missing.c";

  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {folder, "the title has no module called sound"},
      {home.folder() / "bad",
       (home.folder() / "bad" / "a.c").string() + ", 0x1_0 is not an address"},
      {missing, "could not read " + missing.string() + ", No such file or directory"},
  };
  // Each failure must come before the first event and before the output folder is made. The folder
  // is shared by the cases, so it is checked after each build.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    testing::BuildEvents events;
    BuildOptions options;
    options.compiler = compile::CCompiler{"gcc", {}};
    options.output_dir = home.folder() / "out";
    options.override_path = c.path;
    const auto built = build_from_images(OVERRIDE_TITLE, testing::kernel_images(guest::Isa::Arm),
                                         options, events.recorder());
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), c.error);
    EXPECT_TRUE(events.list.empty());
    EXPECT_FALSE(std::filesystem::exists(*options.output_dir));
  }
}

}  // namespace
}  // namespace castforge::build
