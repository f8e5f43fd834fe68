// The two kinds of code source: a library's lookup cache, its modules and stale functions, an
// x86-64 runtime's overrides, and the opening of either kind by path.
#include "velmor-core/src/native_code/code_source.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "castforge/abi/src/rurodiriro_library.hpp"
#include "velmor-aot/src/runtime/aot_cache.hpp"
#include "velmor-core/src/native_code/aot_code_source.hpp"
#include "velmor-core/src/native_code/library_code_source.hpp"
#include "velmor-core/src/native_code/native_code.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::native_code {
namespace {

namespace abi = castforge::abi;
namespace fs = std::filesystem;

// Checks how code sources answer for a guest address, using small hand-made tables in place of
// real compiled code. The library tests wrap static entry and module tables in a
// `LibraryCodeSource` and look into its cache slots between calls; the native functions are empty
// because only their addresses are compared. The other tests save an image into a temporary folder
// and open it by path through `load_library`. The tables, and the module base the library writes
// to, are shared by the whole process, so a test that loads a module must unload it again.
void native_a(abi::Context*) {}
void native_b(abi::Context*) {}
void native_module(abi::Context*) {}

// Two keys that share a lookup slot, both entries of the executable.
std::pair<std::uint32_t, std::uint32_t> colliding_keys() {
  // The search has no upper limit and ends only because slots repeat. `first` is the smaller key,
  // so the table built from the pair is in ascending order.
  const std::uint32_t first = 0x100000;
  for (std::uint32_t k = first + 4;; k += 4) {
    if (lookup_slot(k) == lookup_slot(first)) return {first, k};
  }
}

// Has to stay above `EXECUTABLE`, which reads it: variables in one source file are initialized in
// the order they are defined.
const auto KEYS = colliding_keys();
const abi::Entry EXECUTABLE[] = {{KEYS.first, native_a}, {KEYS.second, native_b}};
// The library stores the module's current base here through the pointer in `MODULES`; 0 means not
// loaded.
std::uint32_t module_base = 0;
// Module entries are offsets from the base, so with the module at 0x300000 this one answers for
// 0x300040.
const abi::Entry MODULE_ENTRIES[] = {{0x40, native_module}};
const abi::Module MODULES[] = {{"CRO_one", &module_base, 0x100, 1, MODULE_ENTRIES}};

LibraryCodeSource library_source() {
  // The 2 and the 1 are the lengths of the two tables and must be kept in step with them.
  auto library = abi::RurodiriroLibrary::check_abi(abi::KESTLE_ABI, EXECUTABLE, 2, MODULES, 1);
  EXPECT_TRUE(library) << library.error();
  return LibraryCodeSource(std::move(*library));
}

// Each lookup throws the other key out of the shared slot, so a hit must compare the stored
// address and not trust the slot alone. The repeated rounds show that an evicted key is found
// again.
TEST(LibraryCodeSource, CollidingKeysTakeTurnsInTheirSlot) {
  LibraryCodeSource source = library_source();
  ASSERT_NE(KEYS.first, KEYS.second);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(source.library_lookup(KEYS.first), native_a);
    EXPECT_EQ(source.slot(KEYS.first).address, KEYS.first);
    EXPECT_EQ(source.library_lookup(KEYS.second), native_b);
    // Asks for the slot of the first key but finds the second one's address, which proves that
    // they share it.
    EXPECT_EQ(source.slot(KEYS.first).address, KEYS.second);
  }
  EXPECT_TRUE(source.has_code(KEYS.first));
  // Only the executable's entries are counted as entry points; the module's own entry is not among
  // them.
  EXPECT_EQ(source.describe(), "2 entry points, 1 modules");
}

// A miss is cached too: the slot holds the address with null code, which differs from an unused
// slot, whose address is `LOOKUP_EMPTY`.
TEST(LibraryCodeSource, MissesAreKeptUntilTheCacheIsRenewed) {
  LibraryCodeSource source = library_source();
  memory::GuestMemory memory(0, 0x4000000);
  EXPECT_EQ(source.lookup(0x200000), nullptr);
  EXPECT_EQ(source.slot(0x200000).address, 0x200000u);
  EXPECT_EQ(source.slot(0x200000).code, nullptr);

  // No function went stale, yet the cache is still emptied.
  EXPECT_EQ(source.refresh_after_code_change(memory), 0u);
  EXPECT_EQ(source.slot(0x200000).address, LOOKUP_EMPTY);
}

TEST(LibraryCodeSource, ModulesAreFoundByName) {
  LibraryCodeSource source = library_source();
  memory::GuestMemory memory(0, 0x4000000);
  (void)source.lookup(0x300040);
  source.find_changed_functions("CRO_two", 0x300000, memory);  // no such module
  EXPECT_EQ(source.slot(0x300040).address, 0x300040u);
  EXPECT_EQ(module_base, 0u);

  source.find_changed_functions("CRO_one", 0x300000, memory);
  EXPECT_EQ(module_base, 0x300000u);
  // The miss cached for 0x300040 before the module was loaded has to go, or it would hide the
  // function that now lives there.
  EXPECT_EQ(source.slot(0x300040).address, LOOKUP_EMPTY);
  EXPECT_EQ(source.library_lookup(0x300040), native_module);

  source.find_changed_functions("CRO_one", 0, memory);
  EXPECT_EQ(module_base, 0u);
  // Unloading must drop the cached hit as well, or the lookup would still return code of a module
  // that is gone.
  EXPECT_EQ(source.library_lookup(0x300040), nullptr);
}

class OpenedCodeSources : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmor-code-source-XXXXXX").string();
    // `mkdtemp` writes the real name over the X's in the string itself, so `pattern` can be used
    // as the folder afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path saved_image() {
    aot::runtime::AotImage image;
    image.code.assign(64, 0xC3);
    // The second key is odd: bit 0 marks Thumb code at 0x100100. `owners` needs one item for each
    // entry.
    image.entries = {{0x100000, 8}, {0x100101, 16}};
    image.owners = {abi::NO_ORIGIN, abi::NO_ORIGIN};
    const fs::path path = folder_ / "title.aot";
    EXPECT_TRUE(aot::runtime::save_aot_cache(path, image));
    return path;
  }

  fs::path folder_;
};

TEST_F(OpenedCodeSources, AnImageFileOpensAsCompiledCode) {
  auto source = load_library(saved_image(), abi::LibraryCheck::NamedByUser);
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ((*source)->describe(), "2 entry points, 0.0 MiB native x86_64 AOT");
  EXPECT_TRUE((*source)->has_code(0x100101));
  // The key is matched with its Thumb bit, so the same address asked for as ARM code finds
  // nothing.
  EXPECT_FALSE((*source)->has_code(0x100100));
}

TEST_F(OpenedCodeSources, ADamagedImageFileIsNoLibrary) {
  const fs::path path = saved_image();
  fs::resize_file(path, fs::file_size(path) - 1);
  auto source = load_library(path, abi::LibraryCheck::NamedByUser);
  ASSERT_FALSE(source);
  // The intact file is 172 bytes long, so changing the code or entries in `saved_image` changes
  // both numbers. The message also shows that the file was still taken for an image and not tried
  // as a library.
  EXPECT_EQ(source.error(), "corrupt AOT image: 172 bytes of tables and code, the file has 171");
}

TEST_F(OpenedCodeSources, AMissingPathAnswersTheLibrarysError) {
  const fs::path path = folder_ / "missing.so";
  auto source = load_library(path, abi::LibraryCheck::NamedByUser);
  auto library = abi::RurodiriroLibrary::open(path, abi::LibraryCheck::NamedByUser);
  ASSERT_FALSE(source);
  ASSERT_FALSE(library);
  // The library's error has to come through unchanged, so it is compared with the one a direct
  // open gives.
  EXPECT_EQ(source.error(), library.error());
}

TEST_F(OpenedCodeSources, OverridesReachTheRuntime) {
  auto source = load_library(saved_image(), abi::LibraryCheck::NamedByUser);
  ASSERT_TRUE(source);
  auto& aot = dynamic_cast<AotCodeSource&>(**source);
  const std::vector<NativeOverride> overrides = {{0x100000, 0x1234}};
  // Without a hook state the runtime's own is left alone, so it still reads 0. Index 0 is the
  // entry for 0x100000, the first in the image.
  aot.install_overrides(overrides, std::nullopt);
  EXPECT_EQ(aot.runtime().overrides()[0], 0x1234u);
  EXPECT_EQ(aot.runtime().hook_state()[7], 0);
  HookStateBytes state{};
  state[7] = 0xFF;
  aot.install_overrides({}, state);
  // Each call replaces the whole set of overrides, so an empty list clears the 0x1234 set before.
  EXPECT_EQ(aot.runtime().overrides()[0], 0u);
  EXPECT_EQ(aot.runtime().hook_state()[7], 0xFF);
}

}  // namespace
}  // namespace velmor::core::native_code
