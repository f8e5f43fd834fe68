// The title program as a compressed cartridge image and as an installable, a module in each
// RomFS, built from the dump's path into a library whose module table names the module; and
// the texts of a dump that cannot be opened or whose code cannot be read.
#include <gtest/gtest.h>

#include <fstream>

#include "castforge/abi/src/rurodiriro_library.hpp"
#include "castforge/src/build/build_driver.hpp"
#include "castforge/testing/build/build_test_support.hpp"
#include "testing/fixtures/module_title_writer.hpp"
#include "testing/guest/guest_programs.hpp"

namespace castforge::build {
namespace {

namespace t = velmor::testing;

// Writes the bytes to `name` under `folder` and returns the full path. The stream is a temporary
// that closes at the end of its statement, so the file is complete on disk before a build opens
// it.
std::filesystem::path write_dump(const std::filesystem::path& folder, const std::string& name,
                                 const t::Bytes& bytes) {
  const auto path = folder / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(BuildFromDump, TheTitleAndItsModuleBuildIntoOneLibrary) {
  testing::ScratchHome home;
  const velmor::base::Bytes code = t::guest::title_program_image();
  const t::ModuleTitleDumps dumps = t::module_title_dumps({code.begin(), code.end()});
  ASSERT_FALSE(dumps.compressed_cartridge.empty());
  const std::pair<std::string, t::Bytes> cases[] = {{"title.cci", dumps.compressed_cartridge},
                                                    {"title.cia", dumps.installable}};
  // Both containers hold the same title and module, so a single set of expectations covers the two
  // ways of opening a dump.
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    BuildOptions options;
    options.compiler = compile::CCompiler{"gcc", {}};
    // One folder per container (out_title.cci, out_title.cia): the second build cannot pass on the
    // library left by the first.
    options.output_dir = home.folder() / ("out_" + name);
    const auto built =
        build_rurodiriro_library(write_dump(home.folder(), name, bytes), options, {});
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(*built, *options.output_dir / "00040000000F7E00.so");
    const auto library = abi::RurodiriroLibrary::open(*built, abi::LibraryCheck::Sha256File);
    ASSERT_TRUE(library) << library.error();
    ASSERT_EQ(library->modules().size(), 1u);
    // The name is a C string in the library's table, so its characters are compared and not the
    // pointers.
    EXPECT_STREQ(library->modules()[0].name, "title_module");
    // Both module functions, and the title's own from its entry on.
    EXPECT_EQ(library->modules()[0].count, 2u);
    EXPECT_GT(library->entries().size(), 4u);
  }
}

TEST(BuildFromDump, DumpsThatCannotBeReadEndTheBuildWithTheirTexts) {
  testing::ScratchHome home;
  // 0x400 bytes of the same value match no ROM format, so the failure comes from opening the dump.
  const auto garbage = write_dump(home.folder(), "garbage.3ds", t::Bytes(0x400, 0x5A));
  t::NcchFields broken;
  // The code is flagged as compressed but is 16 bytes of 0xFF: the sizes read from its footer
  // reach far past those 16 bytes, and decompression fails after the container itself has opened.
  broken.exefs = {{".code", t::Bytes(16, 0xFF)}};
  broken.exheader.compress_code = true;
  const auto bad_code = write_dump(home.folder(), "bad_code.cxi", t::ncch_image(broken).bytes);

  struct Case {
    std::string name;
    std::filesystem::path dump;
    std::string compiler;
    std::string error;
  };
  // The last case pairs the unreadable dump with a missing compiler and expects the compiler's
  // text, which fixes the order: the compiler is looked for before the dump is opened.
  const std::vector<Case> cases = {
      {"unrecognized", garbage, "gcc",
       "could not load " + garbage.string() + ", unrecognized ROM format"},
      {"code", bad_code, "gcc",
       "could not read the code, malformed BLZ stream: footer points outside the buffer"},
      {"compiler first", garbage, "no-such-cc",
       "there is no C compiler (no-such-cc), install gcc or clang, or name it in CC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildOptions options;
    options.compiler = compile::CCompiler{c.compiler, {}};
    options.output_dir = home.folder() / "out";
    const auto built = build_rurodiriro_library(c.dump, options, {});
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), c.error);
  }
  // All the cases name the same output folder, so one check after the loop shows that none of them
  // created it.
  EXPECT_FALSE(std::filesystem::exists(home.folder() / "out"));
}

}  // namespace
}  // namespace castforge::build
