// What the loader lays over or beside a game: the update, downloadable content, the three
// containers a title comes in, and the choice of code source.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "testing/fixtures/romfs_writer.hpp"
#include "testing/renderer/recording_factory.hpp"
#include "velmor-core/src/native_code/aot_code_source.hpp"
#include "velmor-core/src/system/linked_code.hpp"
#include "velmor-core/testing/system/loader/boot_test_support.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-fs/src/layered.hpp"
#include "velmor-fs/src/romfs.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::loader {
namespace {

using namespace test_support;
using velmor::testing::CiaContent;
using velmor::testing::CiaFields;
using velmor::testing::TITLE_ID;

constexpr std::uint64_t UPDATE_ID = 0x0004000E00000000 | (TITLE_ID & 0xFFFFFFFF);
constexpr std::uint64_t DLC_ID = 0x0004008C00000000 | (TITLE_ID & 0xFFFFFFFF);

// A title of one page each whose code bytes all hold `fill`.
Bytes small_ncch(std::uint8_t fill, std::uint32_t data_size = 0x1000) {
  auto f = title_fields(Bytes(0x2000 + data_size, fill));
  f.exheader.data_size = data_size;
  f.exheader.bss_size = 0;
  return velmor::testing::ncch_image(f).bytes;
}

Bytes cia_of(std::uint64_t title_id, std::uint16_t version, std::vector<CiaContent> contents) {
  CiaFields f;
  f.title_id = title_id;
  f.title_version = version;
  f.contents = std::move(contents);
  return velmor::testing::cia_image(f).bytes;
}

bool has(const std::string& log_text, const std::string& text) {
  return log_text.find(text) != std::string::npos;
}

TEST(BootContent, TheUpdateGoesUnderTheGameWithItsOwnExtendedHeaderAndCode) {
  ScratchFolder folder;
  // The update's .data is two pages: its extended header, not the game's, lays out memory.
  SystemConfig config = test_config();
  config.update_path = folder.write(
      "update.cia", cia_of(UPDATE_ID, 0x0410, {{.index = 0, .data = small_ncch(0xB2, 0x2000)}}));
  LoaderLogCapture capture;
  auto s = boot_ok(small_ncch(0xA1), config);
  const std::string log_text = capture.take();
  ASSERT_TRUE(s);
  EXPECT_TRUE(has(log_text, "the update to v1.1.0 from ")) << log_text;
  ASSERT_TRUE(s->image->update);
  EXPECT_EQ(s->memory->read_u8(0x00100000), 0xB2);
  const auto data = s->memory->mapping_at(0x00102000);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->size, 0x2000u);
}

TEST(BootContent, AnUnusableUpdateIsLeftOutWithItsReason) {
  ScratchFolder folder;
  const struct {
    const char* name;
    Bytes file;
    const char* warning;
  } cases[] = {
      {"no content 0", cia_of(UPDATE_ID, 0, {{.index = 1, .data = small_ncch(0xB2)}}),
       "can't be read, cartridge has no executable partition, playing without it"},
      {"not an update", cia_of(DLC_ID, 0, {{.index = 0, .data = small_ncch(0xB2)}}),
       "can't be read, malformed CIA: it is not an update, playing without it"},
      {"another game", cia_of(UPDATE_ID + 1, 0, {{.index = 0, .data = small_ncch(0xB2)}}),
       "updates 0004000E000F7E01, not this game, it is left out"},
      {"not a CIA", Bytes(0x100, 0), "malformed CIA: an update comes as a CIA"},
  };
  for (const auto& c : cases) {
    SystemConfig config = test_config();
    config.update_path = folder.write("update.cia", c.file);
    LoaderLogCapture capture;
    auto s = boot_ok(small_ncch(0xA1), config);
    const std::string log_text = capture.take();
    ASSERT_TRUE(s) << c.name;
    EXPECT_TRUE(has(log_text, c.warning)) << c.name << "\n" << log_text;
    EXPECT_FALSE(s->image->update) << c.name;
    EXPECT_EQ(s->memory->read_u8(0x00100000), 0xA1) << c.name;
  }
}

TEST(BootContent, OnlyDownloadableContentOfThisGameIsKept) {
  ScratchFolder folder;
  SystemConfig config = test_config();
  config.dlc_paths = {
      folder.write("good.cia", cia_of(DLC_ID, 0x0020,
                                      {{.index = 0, .data = Bytes(0x100, 1)},
                                       {.index = 1, .data = Bytes(0x100, 2), .present = false}})),
      folder.write("update.cia", cia_of(UPDATE_ID, 0, {{.index = 0, .data = Bytes(0x100, 1)}})),
      folder.write("other.cia", cia_of(DLC_ID + 0x100, 0, {{.index = 0, .data = Bytes(0x100, 1)}})),
      folder.write("locked.cia",
                   cia_of(DLC_ID, 0, {{.index = 0, .type = 1, .data = Bytes(0x100, 1)}})),
      folder.write("short.cia", Bytes(0x10, 0)),
      folder.path() / "missing.cia",
  };
  LoaderLogCapture capture;
  auto s = boot_ok(small_ncch(0xA1), config);
  const std::string log_text = capture.take();
  ASSERT_TRUE(s);
  ASSERT_EQ(s->dlc.size(), 1u);
  EXPECT_EQ(s->dlc[0].title_id, DLC_ID);
  EXPECT_TRUE(
      has(log_text, "DLC v0.2.0 from " + config.dlc_paths[0].string() + ", 1 of its 2 contents"))
      << log_text;
  EXPECT_TRUE(has(log_text, "update.cia can't be read, malformed CIA: it is not DLC")) << log_text;
  EXPECT_TRUE(has(log_text, "other.cia is DLC of 0004008C000F7F00, not this game")) << log_text;
  EXPECT_TRUE(has(log_text, "locked.cia can't be read, this .cia is encrypted")) << log_text;
  EXPECT_TRUE(has(log_text, "short.cia can't be read, malformed CIA: DLC comes as a CIA"))
      << log_text;
  EXPECT_TRUE(has(log_text, "missing.cia can't be read, i/o error")) << log_text;
}

TEST(BootContent, CartridgeAndInstallableTitlesBootLikeABareOne) {
  const Bytes ncch = small_ncch(0xC3);
  const Bytes files[] = {
      velmor::testing::ncsd_image({ncch}).bytes,
      cia_of(TITLE_ID, 0, {{.index = 0, .data = ncch}}),
  };
  for (const Bytes& file : files) {
    LoaderLogCapture capture;
    auto s = boot_ok(file);
    const std::string log_text = capture.take();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->memory->read_u8(0x00100000), 0xC3);
    EXPECT_TRUE(has(log_text, "loaded Title [CTR-P-QVNE] title=00040000000F7E00 v0")) << log_text;
    EXPECT_TRUE(has(log_text, "load phases: title=0ms mods=")) << log_text;
    EXPECT_EQ(s->config.region, 1);  // "E" is neither Japan nor Europe
  }
}

TEST(BootContent, TheTitleIsInterpretedWhenNoNativeCodeCanBeUsed) {
  ScratchFolder folder;
  ASSERT_EQ(::setenv("XDG_DATA_HOME", folder.path().c_str(), 1), 0);
  static const LinkedCode other_title{.title_id = TITLE_ID + 1, .interface_version = 4};
  static const LinkedCode old_interface{.title_id = TITLE_ID, .interface_version = 3};
  const struct {
    const char* name;
    std::shared_ptr<const LinkedCode> linked;
    std::optional<std::filesystem::path> library;
    bool installed;
    const char* line;
  } cases[] = {
      {"linked for another title",
       std::shared_ptr<const LinkedCode>(std::shared_ptr<void>{}, &other_title), folder.path(),
       true,
       "the code linked in is for title 00040000000F7E01, not 00040000000F7E00, "
       "interpreting everything"},
      {"linked with another interface",
       std::shared_ptr<const LinkedCode>(std::shared_ptr<void>{}, &old_interface), std::nullopt,
       false,
       "could not use the code linked in, it was built for version 3 of the interface, "
       "this is 4, interpreting everything"},
      {"a library folder", nullptr, folder.path(), false, "00040000000F7E00.so, "},
  };
  for (const auto& c : cases) {
    SystemConfig config = test_config();
    config.linked_code = c.linked;
    config.library_path = c.library;
    config.use_installed_library = c.installed;
    config.compile_aot = true;
    LoaderLogCapture capture;
    auto s = boot_ok(small_ncch(0xA1), config);
    const std::string log_text = capture.take();
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->code_source, nullptr) << c.name;
    EXPECT_TRUE(has(log_text, c.line)) << c.name << "\n" << log_text;
    EXPECT_FALSE(has(log_text, "compiled AOT in")) << c.name;
  }
  ::unsetenv("XDG_DATA_HOME");
}

// Only a missing installed library goes on to the x86-64 step, which binds what it compiled.
TEST(BootContent, WithoutAnInstalledLibraryTheCodeIsCompiledAtBoot) {
  ScratchFolder folder;
  ASSERT_EQ(::setenv("XDG_DATA_HOME", folder.path().c_str(), 1), 0);
  SystemConfig config = test_config();
  config.use_installed_library = true;
  config.compile_aot = true;
  LoaderLogCapture capture;
  auto s = boot_ok(small_ncch(0xA1), config);
  const std::string log_text = capture.take();
  ASSERT_TRUE(s);
  EXPECT_NE(dynamic_cast<native_code::AotCodeSource*>(s->code_source.get()), nullptr);
  EXPECT_TRUE(has(
      log_text, "no recompiled code for 00040000000F7E00, interpreting, castforge build makes it"))
      << log_text;
  EXPECT_TRUE(has(log_text, "compiled AOT in ")) << log_text;
  // The text's first word is an entry point.
  EXPECT_NE(s->code_source->lookup(0x00100000), nullptr);
  ::unsetenv("XDG_DATA_HOME");
}

TEST(BootContent, RendererOptionsWithoutTheHardwareRendererAreReported) {
  ScratchFolder folder;
  std::filesystem::create_directories(folder.path() / "mods" / "00040000000F7E00" / "textures");
  SystemConfig config = test_config();
  config.data_dir = folder.path();
  config.frame_interpolation = true;
  config.hardware_renderer = true;
  // A host without a Vulkan device.
  auto factory = std::make_shared<velmor::testing::RecordingFactory>();
  factory->pick_error = "could not create an instance, ERROR_INCOMPATIBLE_DRIVER";
  config.renderer_factory = factory;
  {
    LoaderLogCapture capture;
    auto s = boot_ok(small_ncch(0xA1), config);
    const std::string log_text = capture.take();
    EXPECT_TRUE(has(log_text, "it is off")) << log_text;
    EXPECT_TRUE(has(log_text, ", drawing in software")) << log_text;
    EXPECT_FALSE(has(log_text, "texture packs need")) << "an empty folder says nothing";
  }
  folder.write("mods/00040000000F7E00/textures/pack.txt", Bytes(1, 1));
  LoaderLogCapture capture;
  auto s = boot_ok(small_ncch(0xA1), config);
  EXPECT_TRUE(has(capture.take(), "texture packs need the 3D drawn on the GPU, they are left out"));
}

// The RomFS file's text as the booted title's layered image holds it.
std::string booted_romfs_text(const System& s, std::string_view path) {
  if (!s.image || !s.image->layered) return "<not layered>";
  Bytes image(s.image->layered->size());
  if (s.image->layered->read_at(*s.image->image, 0, image) != image.size()) return "<short>";
  const auto romfs = fs::RomFs::read_level3(image, 0);
  if (!romfs) return "<no romfs>";
  const auto entry = romfs->find_file(path);
  if (!entry) return "<missing>";
  const auto data = romfs->file_data(image, *entry);
  return data ? std::string(data->begin(), data->end()) : "<outside>";
}

TEST(BootContent, LibraryModsAndTheLooseRomfsAreLaidByTheManifestsOrder) {
  ScratchFolder folder;
  const std::string root = "mods/00040000000F7E00/";
  std::filesystem::create_directories(folder.path() / root / "library" / "first");
  std::filesystem::create_directories(folder.path() / root / "library" / "second");
  const auto text = [](std::string_view t) { return Bytes(t.begin(), t.end()); };
  const auto put = [&](const std::string& path, std::string_view t) {
    std::filesystem::create_directories((folder.path() / path).parent_path());
    folder.write(path, text(t));
  };
  put(root + "mods.json",
      R"({"mods": [{"id": "first", "name": "First"}, {"id": "second", "name": "Second"}]})");
  put(root + "library/first/romfs/data/a.txt", "first a");
  put(root + "library/second/romfs/data/a.txt", "second a");
  put(root + "library/second/romfs/data/b.txt", "second b");
  put(root + "romfs/data/b.txt", "loose b");
  put(root + "romfs/data/c.txt", "loose c");

  auto f = title_fields(Bytes(0x3000, 0xA1));
  f.exheader.data_size = 0x1000;
  f.exheader.bss_size = 0;
  f.romfs = velmor::testing::RomfsWriter()
                .file("data/a.txt", "game a")
                .file("data/b.txt", "game b")
                .file("data/d.txt", "game d")
                .build()
                .bytes;
  SystemConfig config = test_config();
  config.data_dir = folder.path();
  LoaderLogCapture capture;
  auto s = boot_ok(velmor::testing::ncch_image(f).bytes, config);
  ASSERT_TRUE(s);
  EXPECT_TRUE(
      has(capture.take(), "mods (3 dirs): 2 files replaced, 1 added, 0 patched, 0 removed"));
  // The counts stay with the System for the mods page.
  EXPECT_EQ(s->mod_layers, (mods::LayerStats{2, 1, 0, 0}));
  EXPECT_EQ(booted_romfs_text(*s, "data/a.txt"), "first a");
  EXPECT_EQ(booted_romfs_text(*s, "data/b.txt"), "second b");
  EXPECT_EQ(booted_romfs_text(*s, "data/c.txt"), "loose c");
  EXPECT_EQ(booted_romfs_text(*s, "data/d.txt"), "game d");
}

}  // namespace
}  // namespace velmor::core::loader
