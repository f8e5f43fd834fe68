// The loader's memory layout: segment placement and contents, the BSS, the main stack, the
// memory settings of the extended header, and the configuration and shared pages.
#include <gtest/gtest.h>

#include <bit>

#include "testing/fixtures/blz_writer.hpp"
#include "velmor-core/testing/system/loader/boot_test_support.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::loader {
namespace {

using namespace test_support;
using memory::MemoryKind;

// Boots synthetic title images through the loader and checks what guest memory holds afterwards. A
// test picks segment sizes and code bytes, gets an NCCH image from them, and may patch single
// fields of the finished image before booting it. Successful boots are checked through the
// system's mappings, guest reads and kernel state, failed ones through the error's kind or
// message. Physical addresses are written out as literals, so the order in which the loader takes
// pages is part of what is tested.
Bytes segments_title(std::uint32_t text, std::uint32_t rodata, std::uint32_t data,
                     std::uint32_t bss, Bytes code) {
  auto f = title_fields(std::move(code));
  f.exheader.text_size = text;
  f.exheader.rodata_size = rodata;
  f.exheader.data_size = data;
  f.exheader.bss_size = bss;
  return velmor::testing::ncch_image(f).bytes;
}

// Reads by guest address, so a comparison covers the mappings as well as the bytes, and one read
// may span several mappings.
Bytes guest_bytes(System& s, std::uint32_t address, std::size_t n) {
  Bytes b(n);
  s.memory->read_bytes(address, b);
  return b;
}

// Looks the mapping up by its first address and compares every field. The ASSERT leaves only this
// helper when nothing is mapped, so the calling test carries on with its next check. In the
// permissions, 1 is read-only and 3 is read-write.
void expect_mapping(System& s, std::uint32_t address, std::uint32_t phys, std::uint32_t size,
                    std::uint32_t permissions, MemoryKind kind) {
  const auto m = s.memory->mapping_at(address);
  ASSERT_TRUE(m) << std::hex << address;
  EXPECT_EQ(m->base, address);
  EXPECT_EQ(m->phys, phys) << std::hex << address;
  EXPECT_EQ(m->size, size) << std::hex << address;
  EXPECT_EQ(m->permissions, permissions) << std::hex << address;
  EXPECT_EQ(m->kind, kind) << std::hex << address;
}

TEST(BootMemory, SegmentsBssAndStackComeFromTheTopOfTheRegion) {
  const Bytes code = code_pattern(0x6000);
  auto s = boot_ok(segments_title(0x3000, 0x1000, 0x2000, 0x1000, code));
  ASSERT_TRUE(s);
  // Pages are taken downwards from the region's end at 0x24000000 while guest addresses go up:
  // .text's 0x3000 bytes start at 0x23FFD000, .rodata's 0x1000 at 0x23FFC000, .data's 0x2000 at
  // 0x23FFA000, then the BSS at 0x23FF9000 and the stack at 0x23FF5000. Allocating in another
  // order would change these numbers.
  expect_mapping(*s, 0x00100000, 0x23FFD000, 0x3000, 5, MemoryKind::Code);
  expect_mapping(*s, 0x00103000, 0x23FFC000, 0x1000, 1, MemoryKind::Code);
  expect_mapping(*s, 0x00104000, 0x23FFA000, 0x2000, 3, MemoryKind::Code);
  expect_mapping(*s, 0x00106000, 0x23FF9000, 0x1000, 3, MemoryKind::Private);
  expect_mapping(*s, 0x0FFFC000, 0x23FF5000, 0x4000, 3, MemoryKind::Locked);
  // The three segments are adjacent in guest memory though their physical blocks run the other
  // way, so one read gives back the whole code image.
  EXPECT_EQ(guest_bytes(*s, 0x00100000, 0x6000), code);
  EXPECT_EQ(guest_bytes(*s, 0x00106000, 0x1000), Bytes(0x1000, 0));

  const auto& main = s->kernel->thread(0);
  EXPECT_EQ(main.name, "main");
  EXPECT_EQ(main.priority, 0x30u);
  EXPECT_EQ(main.processor, 1);
  EXPECT_TRUE(s->kernel->reschedule);
  EXPECT_EQ(s->kernel->heap_start, 0x08000000u);
  // The main thread's TLS block is mapped and zero.
  EXPECT_TRUE(s->memory->mapping_at(main.tls_address));
}

TEST(BootMemory, ASegmentWithoutPagesStillCountsInTheOffsets) {
  const Bytes code = code_pattern(0x2000);
  // .text takes the page at 0x23FFF000 and .rodata takes none, so .data lands directly below at
  // 0x23FFE000 and directly after .text in guest memory.
  auto s = boot_ok(segments_title(0x1000, 0, 0x1000, 0, code));
  ASSERT_TRUE(s);
  // .rodata has no pages: nothing at its address but .data, whose bytes start at 0x1000.
  expect_mapping(*s, 0x00101000, 0x23FFE000, 0x1000, 3, MemoryKind::Code);
  EXPECT_EQ(guest_bytes(*s, 0x00101000, 0x1000), Bytes(code.begin() + 0x1000, code.end()));
}

TEST(BootMemory, TheCodeImageMustReachTheEndOfDotData) {
  // .data's offset is 0x2000 and its size 0x800: 0x2800 bytes load, the page's tail stays 0.
  Bytes code = code_pattern(0x2800);
  // The image is passed by value, so the local copy is still whole when it is shortened further
  // down.
  auto s = boot_ok(segments_title(0x1000, 0x1000, 0x800, 0, code));
  ASSERT_TRUE(s);
  EXPECT_EQ(guest_bytes(*s, 0x00102000, 0x800), Bytes(code.begin() + 0x2000, code.end()));
  EXPECT_EQ(guest_bytes(*s, 0x00102800, 0x800), Bytes(0x800, 0));

  // One byte less leaves 0x27FF bytes where .data ends at 0x2800, the smallest shortfall there can
  // be.
  code.pop_back();
  auto failed = boot(segments_title(0x1000, 0x1000, 0x800, 0, code));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), LoadError::Kind::CodeImageTooSmall);
  EXPECT_EQ(failed.error().message(),
            "the code image is too small for the segments the exheader describes");
}

// The three sizes cover the minimum, the rounding and an exact fit: 0 is raised to 0x4000, 0x4001
// is rounded up to 0x5000 with its bottom at 0x10000000 - 0x5000 = 0x0FFFB000, and 0x10000 stays
// as it is.
TEST(BootMemory, TheMainStackIsAtLeast16KiBInWholePages) {
  const struct {
    std::uint32_t stack_size;
    std::uint32_t bottom;
    std::uint32_t size;
  } cases[] = {
      {0, 0x0FFFC000, 0x4000}, {0x4001, 0x0FFFB000, 0x5000}, {0x10000, 0x0FFF0000, 0x10000}};
  for (const auto& c : cases) {
    Bytes title = segments_title(0x1000, 0x1000, 0x1000, 0, code_pattern(0x3000));
    set_exheader_u32(title, 0x1C, c.stack_size);
    auto s = boot_ok(title);
    ASSERT_TRUE(s);
    // The last word below the stack top belongs to the stack whatever its size, so the mapping
    // found there gives the bottom to compare.
    const auto m = s->memory->mapping_at(0x0FFFFFFC);
    ASSERT_TRUE(m) << c.stack_size;
    EXPECT_EQ(m->base, c.bottom) << c.stack_size;
    EXPECT_EQ(m->size, c.size) << c.stack_size;
  }
}

TEST(BootMemory, TheBssStartsAfterDotDataPagesAndTakesOnlyWhatDoesNotFit) {
  for (const std::uint32_t bss : {0x1000u, 0x800u}) {
    Bytes title = segments_title(0x1000, 0x1000, 0x1800, bss, code_pattern(0x3800));
    // .data gets two pages at 0x00200000 for 0x1800 bytes, which leaves 0x800 bytes free in the
    // second page. A BSS of 0x800 fits there exactly and needs no page. One of 0x1000 has 0x800
    // bytes left over, which take a whole page at 0x00202000.
    set_segment(title, DATA_RECORD, 0x00200000, 2, 0x1800);
    auto s = boot_ok(title);
    ASSERT_TRUE(s);
    const auto m = s->memory->mapping_at(0x00202000);
    if (bss == 0x800) {
      EXPECT_FALSE(m) << "the BSS fits in .data's last page";
    } else {
      ASSERT_TRUE(m);
      EXPECT_EQ(m->base, 0x00202000u);
      EXPECT_EQ(m->size, 0x1000u);
      EXPECT_EQ(m->kind, MemoryKind::Private);
    }
  }
}

TEST(BootMemory, ModCodePastDotDataGoesIntoTheBss) {
  // The patched code is 0x6000 bytes against segments of 0x3000. Of the 0x3000 bytes past .data,
  // the BSS has room for 0x1000, and the other 0x2000 are dropped with a log line of their own.
  const Bytes code = code_pattern(0x3000 + 0x3000);
  LoaderLogCapture capture;
  auto s = boot_ok(segments_title(0x1000, 0x1000, 0x1000, 0x1000, code_pattern(0x3000)),
                   test_config(), mods::PatchedCode{code, true});
  const std::string log_text = capture.take();
  ASSERT_TRUE(s);
  EXPECT_EQ(guest_bytes(*s, 0x00103000, 0x1000),
            Bytes(code.begin() + 0x3000, code.begin() + 0x4000));
  EXPECT_NE(log_text.find("0x1000 bytes of code past .data, from a mod, are in the BSS at "
                          "0x00103000"),
            std::string::npos)
      << log_text;
  EXPECT_NE(log_text.find("0x2000 bytes of a mod's code reach past the BSS and are left out"),
            std::string::npos)
      << log_text;
}

// Each case spoils one field of a title that is otherwise valid, with a value that 32-bit
// arithmetic would get wrong. A stack size of 0xFFFFFFFF rounded up to pages would wrap to 0 and
// look like the minimum, and a .text of 0x2000 bytes at 0xFFFFF000 would end at 0x1000 instead of
// past the address space.
TEST(BootMemory, SizesThatCannotFitEndTheBootWithTheirOwnError) {
  const struct {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    const char* text;
  } cases[] = {
      {"data pages", DATA_RECORD + 4, 0xFFFFFFFF, "there is not enough FCRAM for a code segment"},
      {"bss size", 0x3C, 0xFFFFF000, "there is not enough FCRAM for BSS"},
      {"stack size", 0x1C, 0xFFFFFFFF, "there is not enough FCRAM for the main stack"},
      {"text address", TEXT_RECORD, 0xFFFFF000,
       "the code segments the exheader describes run past the end of the address space"},
  };
  for (const auto& c : cases) {
    Bytes title = segments_title(0x2000, 0x1000, 0x1000, 0x1000, code_pattern(0x4000));
    set_exheader_u32(title, c.at, c.value);
    auto s = boot(title);
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error().message(), c.text) << c.what;
  }
}

TEST(BootMemory, ATitleWithoutCodeFailsWithTheFileSystemError) {
  auto f = title_fields({});
  // The ExeFS exists but holds only an icon, so it is the lookup of .code that fails, and the file
  // system's error comes through with its own text.
  f.exefs = {{"icon", Bytes(0x10, 1)}};
  auto s = boot(velmor::testing::ncch_image(f).bytes);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), LoadError::Kind::Fs);
  EXPECT_EQ(s.error().message(), "ExeFS has no .code section");
}

TEST(BootMemory, CompressedCodeIsDecompressedAndADamagedStreamEndsTheBoot) {
  Bytes code(0x3000);
  // Runs of 64 equal bytes give the compressor something to shorten. 0x3000 / 64 is 192, so the
  // values don't repeat and a misplaced run would show.
  for (std::size_t i = 0; i < code.size(); ++i) code[i] = static_cast<std::uint8_t>(i / 64);
  const auto packed = velmor::testing::blz_compress(code);
  ASSERT_TRUE(packed);
  auto f = title_fields(*packed);
  f.exheader.compress_code = true;
  f.exheader.bss_size = 0;
  auto s = boot_ok(velmor::testing::ncch_image(f).bytes);
  ASSERT_TRUE(s);
  EXPECT_EQ(guest_bytes(*s, 0x00100000, 0x3000), code);

  // The compression flag is still set in the reused fields, so these four bytes are taken as a
  // compressed stream.
  f.exefs = {{".code", Bytes(4, 0xFF)}};
  auto failed = boot(velmor::testing::ncch_image(f).bytes);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), LoadError::Kind::Fs);
  EXPECT_TRUE(failed.error().message().starts_with("malformed BLZ stream: "))
      << failed.error().message();
}

TEST(BootMemory, TheKernelVersionPicksTheLinearHeap) {
  // The two versions sit on either side of the boundary: 0x22B is the last with the old base and
  // 0x22C the first with the new one.
  for (const auto& [version, base] :
       {std::pair{0x22Bu, 0x14000000u}, std::pair{0x22Cu, 0x30000000u}}) {
    Bytes title = segments_title(0x1000, 0x1000, 0x1000, 0, code_pattern(0x3000));
    set_kernel_descriptor(title, 0, 0xFC000000 | version);
    auto s = boot_ok(title);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kernel->linear_base, base) << std::hex << version;
  }
}

// Builds the full 0x1000 bytes, so a comparison also catches a stray write outside the listed
// fields. Only the three memory sizes, at 0x40, 0x44 and 0x48, differ between callers.
Bytes expected_configuration_page(std::uint32_t app, std::uint32_t system, std::uint32_t base) {
  velmor::testing::ByteWriter w(0x1000);
  w.u16(0x01, 0x0234);
  w.u32(0x10, 2);
  w.u16(0x14, 0x0101);
  w.u32(0x18, 0xF297);
  w.u32(0x40, app);
  w.u32(0x44, system);
  w.u32(0x48, base);
  w.u16(0x61, 0x0234);
  w.u32(0x64, 2);
  w.u32(0x68, 0xF297);
  return w.take();
}

TEST(BootMemory, TheConfigurationAndSharedPagesHoldTheirFields) {
  SystemConfig config = test_config();
  config.slider_3d = 1.5f;
  auto s = boot_ok(segments_title(0x1000, 0x1000, 0x1000, 0, code_pattern(0x3000)), config);
  ASSERT_TRUE(s);
  // Application, SYSTEM and BASE sizes add up to the 128 MiB of the smaller model: 64 + 32 + 32.
  EXPECT_EQ(guest_bytes(*s, 0x1FF80000, 0x1000),
            expected_configuration_page(0x4000000, 0x2000000, 0x2000000));

  velmor::testing::ByteWriter shared(0x1000);
  shared.u8(0x04, 1);
  shared.u8(0x05, 1);
  // The clock block is there twice, at 0x20 and 0x40, with the same values in both copies.
  for (const std::size_t at : {0x20u, 0x40u}) {
    shared.u64(at, 0x0123456789AB);  // the clock base at tick 0
    shared.u32(at + 0x10, 0x0FFB0FF0);
  }
  for (std::size_t i = 0; i < 6; ++i) {
    shared.u8(0x60 + i, std::array<std::uint8_t, 6>{0x40, 0xF4, 0x07, 0x00, 0x00, 0x01}[i]);
  }
  shared.u8(0x66, 3);
  shared.u8(0x67, 2);
  shared.u32(0x80, std::bit_cast<std::uint32_t>(1.0f));  // clamped
  shared.u8(0x85, 0x15);
  EXPECT_EQ(guest_bytes(*s, 0x1FF81000, 0x1000), shared.take());

  // Both pages are read-only; VRAM and DSP RAM are mapped read-write.
  expect_mapping(*s, 0x1FF80000, 0x1FF80000, 0x1000, 1, MemoryKind::Static);
  expect_mapping(*s, 0x1FF81000, 0x1FF81000, 0x1000, 1, MemoryKind::Static);
  // VRAM is the one fixed mapping whose guest and physical addresses differ.
  expect_mapping(*s, 0x1F000000, 0x18000000, 0x600000, 3, MemoryKind::Static);
  expect_mapping(*s, 0x1FF00000, 0x1FF00000, 0x80000, 3, MemoryKind::Static);
}

TEST(BootMemory, TheSystemModeSizesApplicationMemory) {
  LoaderLogCapture capture;
  Bytes title = segments_title(0x1000, 0x1000, 0x1000, 0, code_pattern(0x3000));
  set_system_mode(title, 5);  // Dev4
  auto s = boot_ok(title);
  const std::string log_text = capture.take();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->memory->read_u32(0x1FF80040), 0x2000000u);
  // 0x2000 pages of 0x1000 bytes are the same 32 MiB the configuration page reports, so the guest
  // is told the size the region really has.
  EXPECT_EQ(s->memory->physical().region(memory::MemoryRegion::Application).page_count, 0x2000u);
  EXPECT_NE(log_text.find("entry 0x00100000, stack top 0x10000000, priority 48, 32 MiB app memory"),
            std::string::npos)
      << log_text;
}

TEST(BootMemory, Dev1OnTheSmallerModelLendsSystemPagesToBase) {
  LoaderLogCapture capture;
  Bytes title = segments_title(0x1000, 0x1000, 0x1000, 0, code_pattern(0x3000));
  set_system_mode(title, 2);  // Dev1: 96 MiB of 128
  auto s = boot_ok(title);
  const std::string log_text = capture.take();
  ASSERT_TRUE(s);
  // The guest is told what the layout is: no BASE memory.
  EXPECT_EQ(guest_bytes(*s, 0x1FF80000, 0x1000),
            expected_configuration_page(0x6000000, 0x2000000, 0));
  EXPECT_NE(log_text.find("leaves no BASE memory on this console model"), std::string::npos)
      << log_text;
  // The main thread's TLS page came from SYSTEM's pages.
  const auto tls = s->memory->mapping_at(s->kernel->thread(0).tls_address);
  ASSERT_TRUE(tls);
  // SYSTEM's pages follow the 96 MiB of application memory: 0x20000000 + 0x6000000 = 0x26000000,
  // up to the end of the 128 MiB at 0x28000000.
  EXPECT_GE(tls->phys, 0x26000000u);
  EXPECT_LT(tls->phys, 0x28000000u);
}

TEST(BootMemory, TheContentPlatformByteMakesTheLargerModel) {
  Bytes title = segments_title(0x1000, 0x1000, 0x1000, 0, code_pattern(0x3000));
  // Patches the byte in the finished image. It alone switches the model, and the system's own
  // config, the 256 MiB of FCRAM and the shared page's byte at 0x05 all follow it.
  title[0x188 + 4] = 2;
  auto s = boot_ok(title);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->config.new_3ds, 1);
  EXPECT_EQ(s->config.new_3ds_reported, 1);
  EXPECT_EQ(s->memory->physical().fcram().size(), 0x10000000u);
  EXPECT_EQ(s->memory->read_u8(0x1FF81005), 2);

  // The larger model asked for by the configuration is reported too.
  SystemConfig config = test_config();
  config.new_3ds = 1;
  auto t = boot_ok(segments_title(0x1000, 0x1000, 0x1000, 0, code_pattern(0x3000)), config);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->memory->read_u8(0x1FF81005), 2);
}

}  // namespace
}  // namespace velmor::core::loader
