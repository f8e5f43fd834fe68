// Binding a code source to a running title and switching libraries: the refusals, the overrides
// and their lockstep exception, a failed switch and one to compiled code.
#include "velmor-core/src/system/code_source_binding.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "testing/native/library_writer.hpp"
#include "velmor-aot/src/runtime/aot_cache.hpp"
#include "velmor-core/src/native_code/aot_code_source.hpp"
#include "velmor-core/src/native_code/library_code_source.hpp"
#include "velmor-core/src/system/linked_code.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"

namespace velmor::core {
namespace {

namespace files = std::filesystem;

// Exercises the binding with small pieces of code: a two-entry image loaded into the AOT runtime,
// and libraries built in a temporary folder. The first tests bind a source directly and read back
// the override slots and hook state, with and without lockstep verification. The rest switch by
// path and check the error text or what the system holds afterwards: its code source, its hints
// and the hint file on disk. Lockstep mode is fixed for a whole process, so the two override tests
// skip themselves according to environment variables.
aot::runtime::AotImage two_entry_image() {
  aot::runtime::AotImage image;
  image.code.assign(64, 0xC3);
  image.entries = {{0x100000, 8}, {0x100101, 16}};
  image.owners = {aot::runtime::NO_ORIGIN, aot::runtime::NO_ORIGIN};
  return image;
}

// Every call loads its own runtime, because the source takes it over and System in turn takes over
// the source.
std::unique_ptr<native_code::AotCodeSource> compiled_code() {
  auto runtime = aot::runtime::AotRuntime::load(two_entry_image());
  EXPECT_TRUE(runtime) << runtime.error();
  return std::make_unique<native_code::AotCodeSource>(std::move(*runtime));
}

SystemConfig config_with_overrides() {
  SystemConfig config;
  // The first address is an entry of the compiled image and the second is not, yet both get a
  // slot, in configuration order.
  config.native_overrides = {{0x100000, 0xAAAA}, {0x100200, 0xBBBB}};
  std::array<std::uint8_t, 32> state{};
  // One nonzero byte tells an installed state from a block of zeros.
  state[7] = 0xFF;
  config.hook_state = state;
  return config;
}

TEST(CodeSourceBinding, SetAotInstallsTheConfiguredOverrides) {
  if (std::getenv("VELMOR_VERIFY_LOCKSTEP") != nullptr) GTEST_SKIP() << "runs without lockstep";
  auto system = System::create(config_with_overrides());
  system->set_aot(compiled_code());
  auto* bound = dynamic_cast<native_code::AotCodeSource*>(system->code_source.get());
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bound->runtime().overrides()[0], 0xAAAAu);
  EXPECT_EQ(bound->runtime().overrides()[1], 0xBBBBu);
  EXPECT_EQ(bound->runtime().hook_state()[7], 0xFF);
  EXPECT_TRUE(system->code_source->has_code(0x100101));
}

// Its own CTest entry sets VELMOR_VERIFY_LOCKSTEP=1 (read once per process).
TEST(CodeSourceBinding, LockstepSkipsTheOverrides) {
  if (std::getenv("VELMOR_CODE_SOURCE_BINDING_CASE") == nullptr) GTEST_SKIP() << "own process";
  // The warning appears once per process, but the skip must hold for each System, so a second
  // round checks it after the warning is used up.
  for (int round = 0; round < 2; ++round) {
    auto system = System::create(config_with_overrides());
    system->set_aot(compiled_code());
    auto* bound = dynamic_cast<native_code::AotCodeSource*>(system->code_source.get());
    ASSERT_NE(bound, nullptr);
    // Zero here and in the state byte shows that nothing was installed; the configured values are
    // 0xAAAA and 0xFF.
    EXPECT_EQ(bound->runtime().overrides()[0], 0u);
    EXPECT_EQ(bound->runtime().hook_state()[7], 0);
  }
}

TEST(CodeSourceBinding, SwitchRefusalsComeInOrder) {
  const std::string linked_or_given =
      "the game runs code linked in, or a library given to it, or nothing but the interpreter";
  {
    // Linked code is refused first, even with no game held.
    SystemConfig config;
    // No image is set either, so the error text shows which check ran first. use_installed_library
    // is on to leave linked_code as the sole cause of the refusal.
    config.linked_code = std::make_shared<LinkedCode>();
    config.use_installed_library = true;
    auto system = System::create(config);
    const auto status = system->switch_rurodiriro_library("/nowhere.so");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), linked_or_given);
  }
  {
    auto system = System::create(SystemConfig{});
    system->set_aot(compiled_code());
    const auto status = system->switch_rurodiriro_library("/nowhere.so");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), linked_or_given);
    EXPECT_NE(system->code_source, nullptr);  // nothing changes on a refusal
  }
  {
    // This configuration passes the first check, which leaves the absent image as the reason.
    SystemConfig config;
    config.use_installed_library = true;
    auto system = System::create(config);
    const auto status = system->switch_rurodiriro_library("/nowhere.so");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "no game is running");
  }
}

// Gives each test a system that gets past both early refusals: installed libraries are allowed and
// an image covers 0x100000 to 0x104000. It starts with hints and compiled code in place, so a test
// can see whether a switch replaces or drops them.
class LibrarySwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (files::temp_directory_path() / "velmor-switch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    SystemConfig config;
    config.use_installed_library = true;
    system_ = System::create(config);
    system_->image = std::make_unique<velmor::fs::GameImage>();
    system_->image->exheader.text.address = 0x100000;
    system_->image->exheader.text.pages = 4;
    system_->hints = hints::Hints::load(folder_ / "old.so", 0x100000, 0x104000);
    // An address inside the range gives the hints something to save.
    system_->hints->note_interpreted_pc(0x100040, false);
    system_->set_aot(compiled_code());
  }
  void TearDown() override { files::remove_all(folder_); }

  files::path folder_;
  std::unique_ptr<System> system_;
};

TEST_F(LibrarySwitch, AFailedSwitchInterpretsWithItsHintsWritten) {
  const files::path missing = folder_ / "missing.so";
  const auto status = system_->switch_rurodiriro_library(missing);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("could not load " + missing.string() + ", "))
      << status.error();
  // The old source and hints are gone though nothing replaced them, and old.hints on disk shows
  // that the save came before the drop.
  EXPECT_EQ(system_->code_source, nullptr);
  EXPECT_FALSE(system_->hints.has_value());
  EXPECT_TRUE(files::exists(folder_ / "old.hints"));
}

TEST_F(LibrarySwitch, SwitchesToACompiledImage) {
  const files::path path = folder_ / "title.aot";
  ASSERT_TRUE(aot::runtime::save_aot_cache(path, two_entry_image()));
  ASSERT_TRUE(system_->switch_rurodiriro_library(path));
  ASSERT_NE(system_->code_source, nullptr);
  EXPECT_EQ(system_->code_source->describe(), "2 entry points, 0.0 MiB native x86_64 AOT");
  ASSERT_TRUE(system_->hints.has_value());
  EXPECT_EQ(system_->hints->path(), folder_ / "title.hints");
}

TEST_F(LibrarySwitch, ALibraryTakenAfterAModuleLoadFollowsTheModules) {
  // Only CRO_one has a counterpart in the library built below; the module named static checks that
  // one the library doesn't know gains no code.
  for (const auto& [name, base] :
       {std::pair{"static", 0x200000u}, std::pair{"CRO_one", 0x300000u}}) {
    cro::LoadedCro loaded;
    loaded.name = name;
    loaded.base = base;
    system_->service_states.ldr_ro.modules.push_back(loaded);
  }
  velmor::testing::native::TestLibrary spec;
  spec.entries = {{.address = 0x100000, .code = 1}};
  spec.modules = {{.name = "CRO_one", .size = 0x100, .entries = {{.address = 0x40, .code = 2}}}};
  const auto built = velmor::testing::native::build_library(spec, folder_, "modules");
  ASSERT_TRUE(built) << built.error();

  ASSERT_TRUE(system_->switch_rurodiriro_library(*built));
  ASSERT_NE(system_->code_source, nullptr);
  EXPECT_TRUE(system_->code_source->has_code(0x100000));
  // Module base 0x300000 plus entry offset 0x40. The same offset from 0x200000 must stay without
  // code.
  EXPECT_TRUE(system_->code_source->has_code(0x300040));
  EXPECT_FALSE(system_->code_source->has_code(0x200040));
  auto* library = dynamic_cast<native_code::LibraryCodeSource*>(system_->code_source.get());
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(*library->library().modules()[0].base, 0x300000u);
  EXPECT_EQ(system_->hints->path(), folder_ / "modules.hints");
}

TEST_F(LibrarySwitch, AnInstalledLibraryIsTakenOnlyWithItsDigestFile) {
  velmor::testing::native::TestLibrary spec;
  spec.entries = {{.address = 0x100000, .code = 1}};
  const auto built = velmor::testing::native::build_library(spec, folder_, "installed");
  ASSERT_TRUE(built) << built.error();
  // Without the digest file the Sha256File check has to refuse the library.
  files::remove(castforge::abi::sha256_file_of(*built));

  const auto refused =
      system_->switch_rurodiriro_library(*built, castforge::abi::LibraryCheck::Sha256File);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("could not load " + built->string() + ", "))
      << refused.error();
  EXPECT_EQ(system_->code_source, nullptr);

  // The same library is accepted once its digest is written. This switch starts from the state the
  // refusal left, with no source and no hints.
  velmor::testing::native::write_sha256_file(*built);
  ASSERT_TRUE(system_->switch_rurodiriro_library(*built, castforge::abi::LibraryCheck::Sha256File));
  ASSERT_NE(system_->code_source, nullptr);
  EXPECT_TRUE(system_->code_source->has_code(0x100000));
}

}  // namespace
}  // namespace velmor::core
