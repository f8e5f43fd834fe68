// The ldr:ro port: Initialize, LoadCRO in place, through a copy and through a mirror, fix
// levels, unloading and the code source's notices.
#include "velmor-core/src/services/ldr_ro/ldr_ro.hpp"

#include <string>
#include <utility>
#include <vector>

#include "testing/fixtures/cro_writer.hpp"
#include "velmor-core/src/cro/cro_format.hpp"
#include "velmor-core/src/native_code/code_source.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using velmor::testing::cro_image;
using velmor::testing::cro_tag;
using velmor::testing::CroImage;
using velmor::testing::CroSpec;

// Sends raw ldr:ro command words and checks the reply words, the registry, guest memory and the
// count of used physical pages. The fixture maps one 0x30000-byte block that holds the static
// module, the module's own buffer and its data and bss buffers. A test that loads a module first
// calls initialize(), then place_lib() for a fresh image, then load(). A recording code source
// shows which module names and bases the service announced.
constexpr std::uint32_t BUFFERS = 0x08000000;
constexpr std::uint32_t CRS_BUFFER = BUFFERS;
constexpr std::uint32_t CRO_BUFFER = BUFFERS + 0x10000;
constexpr std::uint32_t RO_DATA = BUFFERS + 0x20000;
constexpr std::uint32_t BSS = BUFFERS + 0x21000;
// Lies outside the mapped block, so a load to this address needs a new mapping, made from a copy
// or a mirror of the buffer.
constexpr std::uint32_t MAPPING = 0x00800000;

// Appends each notice to a vector it holds by reference. The System owns the source once it is
// installed, so the tests read the notices from the fixture's vector instead.
class RecordingCodeSource : public native_code::CodeSource {
 public:
  explicit RecordingCodeSource(std::vector<std::pair<std::string, std::uint32_t>>& calls)
      : calls_(calls) {}
  void find_changed_functions(std::string_view name, std::uint32_t base,
                              memory::GuestMemory&) override {
    calls_.emplace_back(std::string(name), base);
  }

 private:
  std::vector<std::pair<std::string, std::uint32_t>>& calls_;
};

// A module whose segment sizes fit what load() passes: 16 bytes of data for 0x10 and 0x40 of bss.
// The handler tag points at the last word of the 64 code bytes (0x3C + 4 = 0x40). Padding to
// 0x3000 leaves room for a high fix level to cut whole pages off the end.
CroSpec lib_spec() {
  return {.name = "lib",
          .segments = {{.kind = 0, .bytes = velmor::testing::CroBytes(64, 0x11)},
                       {.kind = 2, .bytes = velmor::testing::CroBytes(16, 0x22)},
                       {.kind = 3, .size = 0x40}},
          .named_exports = {{"f", cro_tag(0, 4)}},
          .named_imports = {{"g", {{{cro_tag(0, 0), 2, 0}}}}},
          .handler_tag = cro_tag(0, 0x3C),
          .pad_to = 0x3000};
}

class LdrRoService : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    const auto pages = system->memory->physical().alloc(memory::MemoryRegion::Application, 0x30000);
    ASSERT_TRUE(pages);
    system->memory->map(BUFFERS, pages->phys, pages->size, 3, memory::MemoryKind::Private);
    system->code_source = std::make_unique<RecordingCodeSource>(calls);
  }
  LdrRo& state() { return system->service_states.ldr_ro; }
  memory::GuestMemory& memory() { return *system->memory; }

  // Registers a static module without exports, linked for CRS_BUFFER. LoadCRO tests need this
  // first; a failed assertion here ends this helper but not the test that called it.
  void initialize() {
    const CroImage crs = cro_image({.magic = "CRS0", .name = "static", .static_base = CRS_BUFFER});
    memory().write_bytes(CRS_BUFFER, crs.bytes);
    send("ldr:ro", {0x000100C2, CRS_BUFFER, static_cast<std::uint32_t>(crs.bytes.size()), 0});
    ASSERT_EQ(words(2), (std::vector<std::uint32_t>{0x00010040, 0}));
  }
  // Writes the image anew on each call, because loading and unloading change the bytes in the
  // buffer.
  std::uint32_t place_lib() {
    const CroImage image = cro_image(lib_spec());
    memory().write_bytes(CRO_BUFFER, image.bytes);
    return static_cast<std::uint32_t>(image.bytes.size());
  }
  // The command id sits in the upper half of the header: id 4 gives 0x000402C2 and id 9 gives
  // 0x000902C2. The tests use both ids to load.
  void load(std::uint32_t id, std::uint32_t mapping, std::uint32_t size, std::uint32_t fix) {
    send("ldr:ro",
         {id << 16 | 0x02C2, CRO_BUFFER, mapping, size, RO_DATA, 0, 0x10, BSS, 0x40, 0x101, fix});
  }
  std::vector<std::uint8_t> bytes(std::uint32_t at, std::uint32_t n) {
    std::vector<std::uint8_t> out(n);
    memory().read_bytes(at, out);
    return out;
  }

  std::vector<std::pair<std::string, std::uint32_t>> calls;
};

TEST_F(LdrRoService, LoadsInPlaceWhenTheMappingIsTheBufferOrZero) {
  initialize();
  EXPECT_EQ(state().static_module, CRS_BUFFER);
  // The second turn reuses the same buffer, so it also depends on the first turn's unload having
  // worked.
  for (const std::uint32_t mapping : {0u, CRO_BUFFER}) {
    const std::uint32_t size = place_lib();
    load(4, mapping, size, 0);
    // The third word is the module's fixed size, which is 0 at fix level 0.
    EXPECT_EQ(words(3), (std::vector<std::uint32_t>{0x00040080, 0, 0}));
    EXPECT_EQ(state().modules.back().base, CRO_BUFFER);
    EXPECT_TRUE(state().copies.empty());
    EXPECT_EQ(calls.back(), (std::pair<std::string, std::uint32_t>{"lib", CRO_BUFFER}));
    send("ldr:ro", {0x00050042, CRO_BUFFER});
    EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00050040, 0}));
    // An unload is announced with the same name and base 0.
    EXPECT_EQ(calls.back(), (std::pair<std::string, std::uint32_t>{"lib", 0}));
  }
}

TEST_F(LdrRoService, CopyShrinksToTheFixedSizeAndGivesItsPagesBack) {
  initialize();
  const std::uint32_t size = place_lib();
  // Taken after initialize(), so the later differences come from the copy and the test's own
  // allocation.
  const std::uint32_t used =
      memory().physical().region_used_bytes(memory::MemoryRegion::Application);
  load(9, MAPPING, size, 3);
  ASSERT_EQ(word(0), 0x00090080u);
  const std::uint32_t fixed = word(2);
  EXPECT_EQ(fixed, 0x1000u);
  ASSERT_EQ(state().copies.size(), 1u);
  const ModuleCopy copy = state().copies.at(MAPPING);
  EXPECT_EQ(copy.mapped_size, 0x1000u);
  EXPECT_EQ(copy.size, fixed);
  // One page is still in use: the copy kept its first 0x1000 bytes and gave back the rest.
  EXPECT_EQ(memory().physical().region_used_bytes(memory::MemoryRegion::Application),
            used + 0x1000);
  // The title's buffer holds the laid-out module.
  EXPECT_EQ(bytes(CRO_BUFFER, fixed), bytes(MAPPING, fixed));
  EXPECT_EQ(memory().read_u32(CRO_BUFFER + cro::HEADER_FIXED_SIZE), fixed);
  // The freed pages serve the next allocation.
  const auto next = memory().physical().alloc(memory::MemoryRegion::Application, 0x1000);
  ASSERT_TRUE(next);
  // The page right behind the shortened copy is free again, which shows that the tail was released
  // and not the start.
  EXPECT_EQ(next->phys, copy.phys + 0x1000);

  send("ldr:ro", {0x00050042, MAPPING});
  EXPECT_TRUE(state().copies.empty());
  EXPECT_FALSE(memory().mapping_at(MAPPING));
  // The total has not moved although the copy's page is free, because the page allocated above as
  // next is still held.
  EXPECT_EQ(memory().physical().region_used_bytes(memory::MemoryRegion::Application),
            used + 0x1000);
  // Offsets relative again in the buffer.
  const CroImage image = cro_image(lib_spec());
  EXPECT_EQ(memory().read_u32(CRO_BUFFER + cro::HEADER_CODE_OFFSET),
            base::load_le<std::uint32_t>(&image.bytes[cro::HEADER_CODE_OFFSET]));
}

TEST_F(LdrRoService, WithoutFreePagesTheModuleRunsThroughAMirror) {
  initialize();
  const std::uint32_t size = place_lib();
  const auto& region = memory().physical().region(memory::MemoryRegion::Application);
  auto ownership = memory().physical().ownership();
  // Marks each page of the region as owned, so the allocation for a copy must fail. It has to come
  // after the fixture and initialize() have what they need.
  std::fill_n(ownership.begin() + region.first_page, region.page_count, std::uint8_t{1});
  ServiceLogCapture log;
  load(4, MAPPING, size, 0);
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00040080, 0}));
  EXPECT_EQ(
      occurrences(
          log.take(),
          fmt::format("ldr:ro: no memory for a 0x{:X}-byte module, running it from its buffer",
                      size)),
      1u);
  EXPECT_TRUE(state().copies.empty());
  EXPECT_EQ(state().modules.back().base, MAPPING);
  // A write through the mapping shows up in the buffer, so both addresses reach the same memory.
  memory().write_u32(MAPPING + 0x40, 0x12345678);
  EXPECT_EQ(memory().read_u32(CRO_BUFFER + 0x40), 0x12345678u);
}

TEST_F(LdrRoService, FailuresAnswerTheLoaderErrorAndKeepTheCopy) {
  initialize();
  const std::uint32_t size = place_lib();
  // Clearing this word is enough for the loader to stop taking the buffer for a CRO.
  memory().write_u32(CRO_BUFFER + 0x80, 0);
  {
    ServiceLogCapture log;
    load(4, 0, size, 0);
    EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00040040, 0xD9012402}));
    EXPECT_EQ(occurrences(log.take(),
                          fmt::format("ldr:ro: the buffer at 0x{:08X} is not a CRO", CRO_BUFFER)),
              1u);
  }
  place_lib();
  // Offers 8 bytes of data buffer to a 16-byte data segment, so the load fails after the copy has
  // been made. The one module left in the registry is the static one.
  send("ldr:ro", {0x000902C2, CRO_BUFFER, MAPPING, size, RO_DATA, 0, 0x8, BSS, 0x40, 1, 0});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00090040, 0xD9012402}));
  EXPECT_EQ(state().copies.size(), 1u);  // kept until unloaded
  EXPECT_EQ(state().modules.size(), 1u);
  // The unload succeeds for a mapping whose module never got registered, and this is what releases
  // the copy.
  send("ldr:ro", {0x00050042, MAPPING});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00050040, 0}));
  EXPECT_TRUE(state().copies.empty());
}

TEST_F(LdrRoService, OtherCommandsSucceedAndUnknownIdsAreDeclined) {
  for (const std::uint32_t id : {2u, 3u, 6u, 7u, 8u}) {
    send("ldr:ro", {id << 16});
    EXPECT_EQ(words(2), (std::vector<std::uint32_t>{id << 16 | 0x40, 0})) << id;
  }
  for (const std::uint32_t id : {0u, 10u}) {
    request({id << 16});
    // Calls the handler directly to see its false return; the header must still be in the buffer,
    // with no reply over it.
    EXPECT_FALSE(LdrRo::handle_request(*system, buffer(), id << 16)) << id;
    EXPECT_EQ(word(0), id << 16);
  }
  EXPECT_TRUE(state().modules.empty());
}

TEST_F(LdrRoService, InitializeRejectsABufferWithoutTheMagic) {
  ServiceLogCapture log;
  // Nothing has been written to the buffer and initialize() was not called, so static_module must
  // stay empty.
  send("ldr:ro", {0x000100C2, CRS_BUFFER, 0x1000, 0});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00010040, 0xD9012402}));
  EXPECT_EQ(occurrences(log.take(), "ldr:ro Initialize failed: NotACro"), 1u);
  EXPECT_FALSE(state().static_module);
}

}  // namespace
}  // namespace velmor::core::services
