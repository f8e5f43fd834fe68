// The code-module guest program on the interpreter, in a System: a static module and a module
// from the writer, whose code is ARM code, registered, loaded with auto link, called through
// the bound import at the module's mapping address and unloaded; also unloaded after the
// registry was carried through its saved form into a second System.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fixtures/cro_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "testing/native/library_writer.hpp"
#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-core/src/native_code/library_code_source.hpp"
#include "velmor-core/src/native_code/native_code.hpp"
#include "velmor-core/src/services/ldr_ro/ldr_ro_saved.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/services/guest_program_test_support.hpp"
#include "velmor-core/testing/system/carried_state_test_support.hpp"

namespace velmor::core::services {
namespace {

namespace guest = velmor::testing::guest;
using velmor::testing::cro_image;
using velmor::testing::cro_tag;
using velmor::testing::CroBytes;
using velmor::testing::CroSpec;

CroBytes words(std::initializer_list<std::uint32_t> values) {
  CroBytes bytes(values.size() * 4);
  std::size_t at = 0;
  for (const std::uint32_t v : values) {
    base::store_le(bytes.data() + at, v);
    at += 4;
  }
  return bytes;
}

// The static module: its handler answers r0 = all ones, r1 = 0; its data segment holds the
// import slot and the exported word.
CroSpec static_module() {
  return {.magic = "CRS0",
          .name = "static",
          .segments = {{.kind = 0,
                        .bytes = words({
                            0xE3E00000,  // mvn r0, #0
                            0xE3A01000,  // mov r1, #0
                            0xE12FFF1E,  // bx lr
                        })},
                       {.kind = 2, .bytes = words({0, 0x300})}},
          .named_exports = {{"static_value", cro_tag(1, 4)}},
          .named_imports = {{"module_entry", {{{cro_tag(1, 0), 2, 0}}}}},
          .handler_tag = cro_tag(0, 0),
          .static_base = guest::LDR_RO_CRS_BUFFER};
}

// The module: module_entry(x) answers x + its data word + static_value, and its own address.
// The two literals are patched at load: the first by an internal relocation to the data
// segment (moved to the data buffer), the second by the import of static_value.
CroSpec module() {
  return {
      .name = "module",
      .segments = {{.kind = 0,
                    .bytes = words({
                        0xE59F2018,  // ldr r2, [pc, #0x18]  (literal at 0x20)
                        0xE5922000,  // ldr r2, [r2]
                        0xE59F3014,  // ldr r3, [pc, #0x14]  (literal at 0x24)
                        0xE5933000,  // ldr r3, [r3]
                        0xE0800002,  // add r0, r0, r2
                        0xE0800003,  // add r0, r0, r3
                        0xE24F1020,  // sub r1, pc, #0x20   (the function's address)
                        0xE12FFF1E,  // bx lr
                        0,           // the data word's address
                        0,           // static_value's address
                    })},
                   {.kind = 2, .bytes = words({0x1000})},
                   {.kind = 3, .size = 0x10}},
      .named_exports = {{"module_entry", cro_tag(0, 0)}},
      .named_imports = {{"static_value", {{{cro_tag(0, 0x24), 2, 0}}}}},
      .internal_relocations = {{.target_tag = cro_tag(0, 0x20), .type = 2, .symbol_segment = 1}},
      .handler_tag = cro_tag(0, 0x1C)};
}

// Maps the title's module buffers and writes the two modules into them.
void place_modules(System& system) {
  memory::GuestMemory& memory = *system.memory;
  constexpr std::uint32_t buffers_size = 0x10000;
  const auto pages = memory.physical().alloc(memory::MemoryRegion::Application, buffers_size);
  ASSERT_TRUE(pages);
  memory.map(guest::LDR_RO_CRS_BUFFER, pages->phys, buffers_size, 7, memory::MemoryKind::Private);
  const auto crs = cro_image(static_module());
  const auto cro = cro_image(module());
  ASSERT_LE(crs.bytes.size(), guest::LDR_RO_CRO_BUFFER - guest::LDR_RO_CRS_BUFFER);
  ASSERT_LE(cro.bytes.size(), guest::LDR_RO_DATA_BUFFER - guest::LDR_RO_CRO_BUFFER);
  memory.write_bytes(guest::LDR_RO_CRS_BUFFER, crs.bytes);
  memory.write_bytes(guest::LDR_RO_CRO_BUFFER, cro.bytes);
}

TEST(LdrRoProgram, GuestCallsALoadedModuleThroughItsImport) {
  auto system = System::create(SystemConfig{});
  memory::GuestMemory& memory = *system->memory;
  place_modules(*system);

  const auto run = guest_program::run(*system, guest::ldr_ro_program_image());
  EXPECT_TRUE(run.exited) << "after " << run.steps << " steps";
  EXPECT_EQ(run.output, "ldr:ro checks: 29 of 29 passed\n");

  // Only the static module is left, and the module's pages are given back.
  const LdrRo& state = system->service_states.ldr_ro;
  ASSERT_EQ(state.modules.size(), 1u);
  EXPECT_EQ(state.modules.front().name, "static");
  EXPECT_TRUE(state.copies.empty());
  EXPECT_FALSE(memory.mapping_at(guest::LDR_RO_MAPPING));
  EXPECT_TRUE(state.unresolved.empty());
  EXPECT_EQ(memory.read_u32(guest::LDR_RO_DATA_BUFFER), 0x1000u);  // moved by the title
}

// The FCRAM ownership byte of the page at a physical address.
std::uint8_t page_owner(const System& system, std::uint32_t phys) {
  return system.memory->physical().ownership()[(phys - memory::FCRAM_BASE) / memory::PAGE_SIZE];
}

TEST(LdrRoProgram, AModuleLoadedThroughACopyUnloadsInTheLoadedSystem) {
  auto saving = System::create(SystemConfig{});
  place_modules(*saving);
  // Stopped within a few instructions of the load's reply.
  const LdrRo& saved = saving->service_states.ldr_ro;
  const guest_program::FrameFeed stop_after_load{
      16, 0, [&](System& system, std::uint32_t) { system.break_called = !saved.copies.empty(); }};
  const auto first = guest_program::run(*saving, guest::ldr_ro_program_image(), &stop_after_load);
  ASSERT_FALSE(first.exited) << first.output;
  ASSERT_EQ(saved.modules.size(), 2u);
  ASSERT_EQ(saved.copies.size(), 1u);
  const auto [mapping, copy] = *saved.copies.begin();
  EXPECT_EQ(mapping, guest::LDR_RO_MAPPING);
  EXPECT_EQ(copy.buffer, guest::LDR_RO_CRO_BUFFER);
  saving->break_called = false;

  auto loaded = System::create(SystemConfig{});
  velmor::core::carried_state::carry_machine(*saving, *loaded);
  if (HasFatalFailure()) return;
  velmor::core::carried_state::carry(saved, loaded->service_states.ldr_ro, write_ldr_ro_state,
                                     read_ldr_ro_state);
  if (HasFatalFailure()) return;
  const LdrRo& state = loaded->service_states.ldr_ro;
  EXPECT_EQ(state.static_module, saved.static_module);
  ASSERT_EQ(state.modules.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const cro::LoadedCro& a = state.modules[k];
    const cro::LoadedCro& b = saved.modules[k];
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.base, b.base);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.named_exports, b.named_exports);
    EXPECT_EQ(a.indexed_exports, b.indexed_exports);
    EXPECT_EQ(a.segment_bases, b.segment_bases);
    EXPECT_EQ(a.auto_link, b.auto_link);
  }
  EXPECT_EQ(state.modules[1].base, guest::LDR_RO_MAPPING);
  EXPECT_EQ(state.unresolved, saved.unresolved);
  EXPECT_EQ(state.copies, saved.copies);
  ASSERT_NE(page_owner(*loaded, copy.phys), 0u);

  // Both Systems run the program on: the unload, the call after it and the checks.
  const auto saving_rest = guest_program::run_loaded(*saving);
  const auto loaded_rest = guest_program::run_loaded(*loaded);
  EXPECT_TRUE(saving_rest.exited);
  EXPECT_TRUE(loaded_rest.exited);
  EXPECT_EQ(loaded_rest.output, "ldr:ro checks: 29 of 29 passed\n");
  EXPECT_TRUE(state.copies.empty());
  EXPECT_FALSE(loaded->memory->mapping_at(guest::LDR_RO_MAPPING));
  for (std::uint32_t page = 0; page < copy.mapped_size; page += memory::PAGE_SIZE) {
    EXPECT_EQ(page_owner(*loaded, copy.phys + page), 0u) << page;
  }
  // The module went back into the title's buffer as it does without a load between.
  std::vector<std::uint8_t> expected(copy.size);
  std::vector<std::uint8_t> got(copy.size);
  saving->memory->read_bytes(guest::LDR_RO_CRO_BUFFER, expected);
  loaded->memory->read_bytes(guest::LDR_RO_CRO_BUFFER, got);
  EXPECT_EQ(got, expected);
}

std::vector<std::string>& native_code_lines() {
  static std::vector<std::string> lines;
  return lines;
}

void keep_native_code_line(log::Level, std::string_view target, std::string_view message) {
  if (target == "velmor_core::rurodiriro") native_code_lines().emplace_back(message);
}

TEST(LdrRoProgram, ALibraryModuleFollowsTheLoadAndTheUnload) {
  if (!log::logger("velmor_core::rurodiriro").enabled(log::Level::Info)) {
    GTEST_SKIP() << "the native code's info lines are filtered out";
  }
  static const bool tapped = [] {
    log::add_tap(&keep_native_code_line);
    return true;
  }();
  ASSERT_TRUE(tapped);
  native_code_lines().clear();

  std::string pattern = (std::filesystem::temp_directory_path() / "velmor-ldr-ro-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  // One entry over the module's literals, which the guest never runs.
  velmor::testing::native::TestLibrary spec;
  spec.modules = {{.name = "module", .size = 0x28, .entries = {{.address = 0x20, .code = 5}}}};
  const auto built = velmor::testing::native::build_library(spec, folder, "modules");
  ASSERT_TRUE(built) << built.error();
  auto source = native_code::load_library(*built, castforge::abi::LibraryCheck::NamedByUser);
  ASSERT_TRUE(source) << source.error();
  auto* library = dynamic_cast<native_code::LibraryCodeSource*>(source->get());
  ASSERT_NE(library, nullptr);

  auto system = System::create(SystemConfig{});
  place_modules(*system);
  system->code_source = std::move(*source);
  const auto run = guest_program::run(*system, guest::ldr_ro_program_image());
  EXPECT_TRUE(run.exited) << "after " << run.steps << " steps";
  EXPECT_EQ(run.output, "ldr:ro checks: 29 of 29 passed\n");

  // The static module has no table in the library; the module's load is told, its unload not.
  EXPECT_EQ(native_code_lines(),
            std::vector<std::string>{"rurodiriro code for module runs at 0x00180000"});
  ASSERT_EQ(library->library().modules().size(), 1u);
  EXPECT_EQ(*library->library().modules()[0].base, 0u);
  system.reset();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace velmor::core::services
