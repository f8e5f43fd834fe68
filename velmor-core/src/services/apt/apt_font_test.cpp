// The shared font request: the generated stand-in or a usable dump mapped once into linear
// memory, dumps that hold no font passed over, and a full BASE answered until it has room.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/services/apt/apt.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using Words = std::vector<std::uint32_t>;
using Bytes = std::vector<std::uint8_t>;

// Both strings are pieces of the lines that usable_dump and log_stand_in write. The tests count
// them in the captured log to tell which way a request went, so a change of wording there must be
// made here too.
constexpr const char* DUMP_WARNING =
    "the shared font dump does not contain a CFNT structure, ignoring it";
constexpr const char* STAND_IN_LINE = "; using the generated stand-in";

// Gives each test a System whose data folder is a new temporary directory, so a test decides what
// dump the request meets by writing shared_font.bin there or leaving it out.
class AptFontTest : public ServiceFixture {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmor-apt-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself and creates the directory, so the folder's
    // name is taken from the pattern only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    restart();
  }
  void TearDown() override {
    // The System goes before the folder it was configured with. The error_code overload keeps a
    // failed removal from throwing out of the teardown.
    system.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  // A fresh System whose data folder is the test's.
  void restart() {
    SystemConfig config;
    config.data_dir = folder;
    // The font mapping is kept in the System's service states, so a new System is what makes the
    // next request search for a dump again.
    system = System::create(std::move(config));
    ServiceFixture::SetUp();
  }
  void write_dump(const Bytes& bytes) const {
    // Opening for output truncates the file, so a short dump fully replaces a longer one from the
    // case before. The stream closes on return, before a request can read it.
    std::ofstream out(folder / "shared_font.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  // The header carries command 68 in its upper half (68 << 16 is 0x00440000) and no parameters.
  // The five words returned are header, result, address, a zero and the handle; a failed request
  // writes only the first two.
  Words request_font() {
    send("APT:A", {0x00440000});
    return words(5);
  }
  [[nodiscard]] const kernel::SharedMemory* font_block(std::uint32_t handle) const {
    kernel::Kernel& k = *system->kernel;
    const auto index = k.handles.get(handle);
    return index ? k.objects.as<kernel::SharedMemory>(*index) : nullptr;
  }

  std::filesystem::path folder;
};

// A dump of `size` bytes with `tag` after "CFN" at 0x80 and 0x11 in its first word.
Bytes font_dump_bytes(std::size_t size, char tag) {
  // The filler is not zero, so the zeroed tail behind a mapped dump can be told from the dump.
  // Sizes below 0x84 would put the tag outside the vector.
  Bytes bytes(size, 0x33);
  bytes[0] = 0x11;
  bytes[0x80] = 'C';
  bytes[0x81] = 'F';
  bytes[0x82] = 'N';
  bytes[0x83] = static_cast<std::uint8_t>(tag);
  return bytes;
}

TEST_F(AptFontTest, TheFontIsMappedOnceWhereItsPagesLie) {
  ServiceLogCapture log;
  const Words first = request_font();
  ASSERT_EQ(first[0], 0x00440082u);
  EXPECT_EQ(first[1], 0u);
  EXPECT_EQ(first[3], 0u);
  const std::uint32_t address = first[2];
  const kernel::SharedMemory* block = font_block(first[4]);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->name, "SharedFont");
  EXPECT_EQ(system->kernel->handles.name_of(first[4]), "SharedFont");
  EXPECT_EQ(block->fixed_address, address);
  EXPECT_EQ(block->size % 0x1000, 0u);
  // The block keeps its offset into physical memory: pages at 0x20001000 would appear at
  // linear_base + 0x1000.
  EXPECT_EQ(address, block->physical_address - 0x20000000 + system->kernel->linear_base);
  EXPECT_EQ(guest_bytes(address + 0x80, 4), (Bytes{'C', 'F', 'N', 'U'}));
  const auto mapping = system->memory->mapping_at(address);
  ASSERT_TRUE(mapping.has_value());
  EXPECT_EQ(mapping->permissions, 1u);
  EXPECT_EQ(mapping->kind, memory::MemoryKind::Shared);

  // The second request answers the same without looking again.
  EXPECT_EQ(request_font(), first);
  // The log is taken after both requests, so a count of one shows that the second neither searched
  // nor mapped again.
  const std::string text = log.take();
  EXPECT_EQ(occurrences(text, STAND_IN_LINE), 1u) << text;
  EXPECT_EQ(occurrences(text, fmt::format("mapped the shared font at 0x{:08X}", address)), 1u);
  EXPECT_NE(
      text.find(fmt::format("no shared font dump found (shared_font.bin under Some(\"{}\"), or "
                            "[\"sdmc:/switch/voverorovi/shared_font.bin\", "
                            "\"sdmc:/switch/voverorovi/sysdata/shared_font.bin\", "
                            "\"sdmc:/switch/tarnell/sysdata/shared_font.bin\"])",
                            folder.string())),
      std::string::npos)
      << text;
}

TEST_F(AptFontTest, DumpsAreUsedOnlyWithAFontHeader) {
  // The sizes sit at the edges. 0x84 bytes end right after the tag, and holds_font wants at least
  // one byte more; 0x1801 bytes need a second page, while 0x90 fit in one.
  const struct {
    const char* what;
    Bytes dump;
    bool used;
  } cases[] = {
      {"just the header's size", font_dump_bytes(0x84, 'T'), false},
      {"another letter after CFN", font_dump_bytes(0x200, 'X'), false},
      {"an empty file", {}, false},
      {"a console font", font_dump_bytes(0x1801, 'U'), true},
      {"an older console font", font_dump_bytes(0x90, 'T'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_dump(c.dump);
    restart();
    ServiceLogCapture log;
    const Words reply = request_font();
    ASSERT_EQ(reply[0], 0x00440082u);
    const kernel::SharedMemory* block = font_block(reply[4]);
    ASSERT_NE(block, nullptr);
    const std::string text = log.take();
    if (c.used) {
      // The mapped image equals the file but for its first word, which the request changes from
      // 0x11 to 2.
      Bytes expected = c.dump;
      base::store_le<std::uint32_t>(expected.data(), 2);
      EXPECT_EQ(guest_bytes(reply[2], static_cast<std::uint32_t>(expected.size())), expected);
      // 0x1801 bytes round up to 0x2000. Neither accepted size is a multiple of the page, so a
      // byte past the dump exists to be checked for zero.
      EXPECT_EQ(block->size, (c.dump.size() + 0xFFF) / 0x1000 * 0x1000);
      EXPECT_EQ(guest_bytes(reply[2] + static_cast<std::uint32_t>(c.dump.size()), 1), Bytes{0});
      EXPECT_EQ(occurrences(text, DUMP_WARNING) + occurrences(text, STAND_IN_LINE), 0u) << text;
    } else {
      EXPECT_EQ(guest_bytes(reply[2] + 0x80, 4), (Bytes{'C', 'F', 'N', 'U'}));
      EXPECT_EQ(occurrences(text, DUMP_WARNING), 1u) << text;
      EXPECT_LT(text.find(DUMP_WARNING), text.find(STAND_IN_LINE)) << text;
    }
  }
}

TEST_F(AptFontTest, AFullBaseIsAnsweredUntilItHasRoom) {
  memory::PhysicalMemory& physical = system->memory->physical();
  const memory::RegionSpan base = physical.region(memory::MemoryRegion::Base);
  // The ownership table is copied so that the test can give the pages back exactly as they were.
  const std::vector<std::uint8_t> before(physical.ownership().begin(), physical.ownership().end());
  for (std::uint32_t page = 0; page < base.page_count; ++page) {
    physical.ownership()[base.first_page + page] = 1;
  }
  // The error header 0x00440040 announces the result alone, and the three words after it still
  // hold the fixture's fill.
  EXPECT_EQ(request_font(), (Words{0x00440040, 0xFFFFFFFF, FILL, FILL, FILL}));
  // A failure is not remembered: with no mapping stored, the next request goes through the whole
  // search and allocation again.
  EXPECT_FALSE(system->service_states.apt.font_mapping);
  std::ranges::copy(before, physical.ownership().begin());
  const Words reply = request_font();
  EXPECT_EQ(reply[0], 0x00440082u);
  EXPECT_EQ(guest_bytes(reply[2] + 0x80, 4), (Bytes{'C', 'F', 'N', 'U'}));
}

}  // namespace
}  // namespace velmor::core::services
