// System::boot with a library or a compiled image file named in the configuration: what it
// binds, what it logs and where the hints go.
#include "velmor-core/src/system/loader/boot_code_source.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "testing/native/library_writer.hpp"
#include "velmor-aot/src/runtime/aot_cache.hpp"
#include "velmor-core/src/native_code/aot_code_source.hpp"
#include "velmor-core/src/native_code/library_code_source.hpp"
#include "velmor-core/testing/system/loader/boot_test_support.hpp"

namespace velmor::core::loader {
namespace {

using namespace test_support;

// A title of one page of code at 0x00100000.
Bytes one_page_title() {
  auto f = title_fields(Bytes(0x3000, 0xA5));
  f.exheader.data_size = 0x1000;
  f.exheader.bss_size = 0;
  return velmor::testing::ncch_image(f).bytes;
}

std::filesystem::path library_with_generation(const ScratchFolder& folder, const std::string& name,
                                              std::optional<std::uint32_t> generation) {
  velmor::testing::native::TestLibrary spec;
  spec.generation = generation;
  spec.entries = {{.address = 0x100000, .code = 1}, {.address = 0x100041, .code = 2}};
  const auto built = velmor::testing::native::build_library(spec, folder.path(), name);
  EXPECT_TRUE(built) << built.error();
  return built ? *built : std::filesystem::path{};
}

std::filesystem::path saved_image(const ScratchFolder& folder, bool damaged) {
  aot::runtime::AotImage image;
  image.code.assign(64, 0xC3);
  image.entries = {{0x100000, 8}, {0x100101, 16}};
  image.owners = {aot::runtime::NO_ORIGIN, aot::runtime::NO_ORIGIN};
  const auto path = folder.path() / "title.aot";
  EXPECT_TRUE(aot::runtime::save_aot_cache(path, image));
  if (damaged) std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1);
  return path;
}

enum class Bound { Library, Compiled, Nothing };

TEST(BootCodeSource, TheConfiguredPathDecidesTheCodeSource) {
  ScratchFolder folder;
  const auto library = library_with_generation(folder, "00040000000F7E00", 3);
  const auto old_library = library_with_generation(folder, "old", 2);
  const struct {
    const char* name;
    std::filesystem::path given;
    std::filesystem::path used;  // what the log and the hints name
    Bound bound;
    std::string line;
    bool older = false;
  } cases[] = {
      {"a library", library, library, Bound::Library,
       "running recompiled code from " + library.string() + ", 2 entry points, 0 modules"},
      {"its folder", folder.path(), library, Bound::Library,
       "running recompiled code from " + library.string() + ", 2 entry points, 0 modules"},
      {"an older library", old_library, old_library, Bound::Library,
       "running recompiled code from " + old_library.string() + ", 2 entry points, 0 modules",
       true},
      {"a compiled image", saved_image(folder, false), folder.path() / "title.aot", Bound::Compiled,
       "running recompiled code from " + (folder.path() / "title.aot").string() +
           ", 2 entry points, 0.0 MiB native x86_64 AOT"},
  };
  for (const auto& c : cases) {
    SystemConfig config = test_config();
    config.library_path = c.given;
    LoaderLogCapture capture;
    auto s = boot_ok(one_page_title(), config);
    const std::string log_text = capture.take();
    ASSERT_TRUE(s) << c.name;
    ASSERT_NE(s->code_source, nullptr) << c.name;
    EXPECT_TRUE(s->code_source->has_code(0x100000)) << c.name;
    const bool library_bound =
        dynamic_cast<native_code::LibraryCodeSource*>(s->code_source.get()) != nullptr;
    EXPECT_EQ(library_bound, c.bound == Bound::Library) << c.name;
    EXPECT_NE(log_text.find(c.line), std::string::npos) << c.name << "\n" << log_text;
    EXPECT_EQ(log_text.find("an older castforge made " + c.used.string() +
                            ", recompiling the game again brings the newest improvements") !=
                  std::string::npos,
              c.older)
        << c.name << "\n"
        << log_text;
    ASSERT_TRUE(s->hints.has_value()) << c.name;
    EXPECT_EQ(s->hints->path(), std::filesystem::path(c.used).replace_extension(".hints"))
        << c.name;
  }
}

TEST(BootCodeSource, AnUnusableImageFileInterpretsEverything) {
  ScratchFolder folder;
  const auto path = saved_image(folder, true);
  SystemConfig config = test_config();
  config.library_path = path;
  LoaderLogCapture capture;
  auto s = boot_ok(one_page_title(), config);
  const std::string log_text = capture.take();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->code_source, nullptr);
  EXPECT_NE(log_text.find("could not load " + path.string() +
                          ", corrupt AOT image: 172 bytes of tables and code, the file has 171, "
                          "interpreting everything"),
            std::string::npos)
      << log_text;
}

}  // namespace
}  // namespace velmor::core::loader
