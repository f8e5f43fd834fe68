// The file-system guest program on the interpreter, packaged as a title with a RomFS: its save
// data, its RomFS and the system's archives through the real supervisor calls and fs:USER.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "testing/fixtures/romfs_writer.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/services/system_archives/system_data_archive.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/services/guest_program_test_support.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-fs/src/rom_image.hpp"

namespace velmor::core::services {
namespace {

namespace fsys = std::filesystem;
namespace guest = velmor::testing::guest;

// Runs a guest program as a title's .code section until it exits, then checks the text it printed
// and the files it left on the host. The fixture gives the test a fresh temporary folder that
// becomes the system's data_dir, so the host checks find only what this run wrote. The image has
// to be attached and the title id set before the run, because the code is taken from that image
// and the save is expected under a folder named by an id.
constexpr std::uint64_t REGION_MANIFEST = 0x0004009B00010402;

std::string read_host_text(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class FsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fsys::path(::testing::TempDir()) / "velmor-fs-program-XXXXXX");
    // mkdtemp replaces the XXXXXX inside the string itself, so the template must be a mutable
    // buffer. If it fails, data stays empty and the removal in TearDown has nothing to delete.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    data = tmpl;
  }
  void TearDown() override {
    std::error_code ignored;
    fsys::remove_all(data, ignored);
  }

  // The title as a dump carries it: the program as its code, a RomFS beside it.
  static std::unique_ptr<::velmor::fs::GameImage> title() {
    const base::Bytes program = guest::fs_program_image();
    velmor::testing::NcchFields fields;
    fields.exefs = {{".code", std::vector<std::uint8_t>(program.begin(), program.end())}};
    fields.romfs =
        velmor::testing::RomfsWriter().file("greeting.txt", "hello from the RomFS").build().bytes;
    auto image = ::velmor::fs::GameImage::open_image(
        ::velmor::fs::RomImage::from_bytes(velmor::testing::ncch_image(fields).bytes));
    // A fatal assertion cannot be used in a function that returns a value, so a failure is
    // recorded here and the null pointer is left for the test to assert on.
    EXPECT_TRUE(image) << image.error().message();
    return image ? std::make_unique<::velmor::fs::GameImage>(std::move(*image)) : nullptr;
  }

  fsys::path data;
};

TEST_F(FsProgram, GuestKeepsItsSaveAndReadsItsRomfsAndTheSystemArchives) {
  SystemConfig config;
  config.data_dir = data;
  auto system = System::create(config);
  system->image = title();
  ASSERT_NE(system->image, nullptr);
  system->kernel->title_id = velmor::testing::TITLE_ID;

  const auto code = system->image->exefs_file(".code");
  ASSERT_TRUE(code);
  const auto run = guest_program::run(*system, *code);
  EXPECT_TRUE(run.exited) << "after " << run.steps << " steps";

  const auto manifest = system_archives::open_system_data_archive(REGION_MANIFEST, {});
  ASSERT_TRUE(manifest);
  // The size comes from opening the same archive on the host side, so it follows the archive's
  // content. The number of checks is fixed text and has to change together with the guest program.
  EXPECT_EQ(run.output, fmt::format("region manifest size 0x{:08X}\nfs checks: 108 of 108 passed\n",
                                    manifest->bytes.size()));

  const fsys::path save = data / "user" / "savedata" / "00040000000F7E00";
  EXPECT_EQ(read_host_text(save / "save.bin"), "saved by the guest");
  EXPECT_TRUE(fsys::is_directory(save / "dir"));
  // Only the first four bytes are compared. A missing file reads as an empty string, so the
  // comparison fails instead of substr throwing.
  EXPECT_EQ(read_host_text(data / "user" / "extdata" / "shared" / "00048000F000000B" / "CFL_DB.dat")
                .substr(0, 4),
            "CFOG");
}

}  // namespace
}  // namespace velmor::core::services
