// NCSD, NCCH and extended-header readers: main paths, cut headers, magics, descriptors.
#include <gtest/gtest.h>

#include "testing/fixtures/byte_writer.hpp"
#include "velmor-fs/src/exheader.hpp"
#include "velmor-fs/src/ncch.hpp"
#include "velmor-fs/src/ncsd.hpp"

namespace velmor::fs {
namespace {

using velmor::testing::ByteWriter;

// The baseline NCCH header that the tests below parse as it is, cut short or overwritten in place.
// Content size and region positions are stored in units of 0x200 bytes, so the 0x10 at 0x104
// stands for 0x2000 bytes.
std::vector<std::uint8_t> ncch_header() {
  ByteWriter w(0x200);
  w.text(0x100, "NCCH");
  w.u32(0x104, 0x10);
  w.u64(0x108, 0x0004000000F7E000);
  w.text(0x110, "01");
  w.u16(0x112, 2);
  w.u64(0x118, 0x00040000000F7E00);
  w.text(0x150, "CTR-P-QVNE");
  // This size is already in bytes, unlike the region fields from 0x1A0 on, and comes back as
  // 0x400.
  w.u32(0x180, 0x400);
  w.u8(0x188 + 3, 0);
  w.u8(0x188 + 7, 0x04);
  w.u32(0x1A0, 5);
  w.u32(0x1A4, 2);
  w.u32(0x1A8, 1);
  w.u32(0x1B0, 8);
  w.u32(0x1B4, 3);
  w.u32(0x1B8, 1);
  return w.take();
}

TEST(NcchHeader, ReadsFieldsInBytes) {
  const auto bytes = ncch_header();
  auto h = NcchHeader::parse(bytes);
  ASSERT_TRUE(h.has_value()) << h.error().message();
  EXPECT_EQ(h->content_size, 0x10u * 0x200);
  EXPECT_EQ(h->maker_code, "01");
  EXPECT_EQ(h->version, 2);
  EXPECT_EQ(h->program_id, 0x00040000000F7E00u);
  EXPECT_EQ(h->product_code, "CTR-P-QVNE");
  EXPECT_EQ(h->exheader_size, 0x400u);
  EXPECT_TRUE(h->no_crypto());
  EXPECT_FALSE(h->no_romfs());
  EXPECT_EQ(h->exefs, (NcchRegion{5 * 0x200, 2 * 0x200}));
  EXPECT_EQ(h->romfs, (NcchRegion{8 * 0x200, 3 * 0x200}));
  EXPECT_EQ(h->romfs_hash_region_size, 0x200u);
}

TEST(NcchHeader, CutHeadersAndWrongMagic) {
  struct Case {
    std::size_t length;
    const char* text;
  };
  // The message pairs an absolute offset with the length of the region being read. That region
  // starts at 0x100, so a cut at 0x1A4 leaves 0xA4 = 164 bytes; a buffer that ends before 0x100 is
  // reported with its whole length, 128 for 0x80. The cut at 0x18F loses only the last flag byte,
  // yet the offset named is 0x188, where the field begins.
  const Case cases[] = {
      {0x1B0, "read past end of data: offset 0x1B0 in a 176-byte region"},
      {0x1A4, "read past end of data: offset 0x1A4 in a 164-byte region"},
      {0x18F, "read past end of data: offset 0x188 in a 143-byte region"},
      {0x102, "read past end of data: offset 0x100 in a 2-byte region"},
      {0x80, "read past end of data: offset 0x100 in a 128-byte region"},
  };
  const auto full = ncch_header();
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<long>(c.length));
    auto h = NcchHeader::parse(cut);
    ASSERT_FALSE(h.has_value()) << c.length;
    EXPECT_EQ(h.error().message(), c.text);
  }
  auto wrong = full;
  // The numbers in the expected message are the byte values of the letters: 72 is 'H' and 88 is
  // 'X'.
  wrong[0x103] = 'X';
  auto h = NcchHeader::parse(wrong);
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error().message(),
            "bad magic at 0x100: expected [78, 67, 67, 72], got [78, 67, 67, 88]");
}

TEST(NcchHeader, FixedStringsStopAtZeroAndReplaceInvalidBytes) {
  auto bytes = ncch_header();
  ByteWriter w;
  w.bytes() = bytes;
  // Sixteen characters fill the field with no closing zero, and all of them must come back.
  w.text(0x150, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(NcchHeader::parse(w.bytes())->product_code, "ABCDEFGHIJKLMNOP");
  w.text(0x150, std::string("ABCDEF") + std::string(10, '\0'));
  EXPECT_EQ(NcchHeader::parse(w.bytes())->product_code, "ABCDEF");
  // The literal is split because \xFF directly followed by B would be read as one longer hex
  // escape. 0xFF can't occur in UTF-8, so the reader puts U+FFFD in its place, the bytes EF BF BD.
  w.text(0x150,
         "A\xFF"
         "B");
  w.u8(0x153, 0);
  EXPECT_EQ(NcchHeader::parse(w.bytes())->product_code,
            "A\xEF\xBF\xBD"
            "B");
}

TEST(NcsdHeader, PartitionsInBytesAndErrors) {
  ByteWriter w(0x200);
  w.text(0x100, "NCSD");
  w.u32(0x104, 0x100);
  w.u64(0x108, 0x1234);
  w.u32(0x120, 0x4);
  w.u32(0x124, 0x20);
  // Partition entries are eight bytes apart, offset first and then size, so adding 16 reaches
  // entry 2, whose 0x24 and 0x8 units become 0x4800 and 0x1000 bytes. Entry 1 stays zero and must
  // equal a default Partition.
  w.u32(0x120 + 16, 0x24);
  w.u32(0x124 + 16, 0x8);
  auto h = NcsdHeader::parse(w.bytes());
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->image_size, 0x100u * 0x200);
  EXPECT_EQ(h->media_id, 0x1234u);
  EXPECT_EQ(h->partitions[0], (Partition{0x800, 0x4000}));
  EXPECT_EQ(h->partitions[2], (Partition{0x4800, 0x1000}));
  EXPECT_EQ(h->partitions[1], (Partition{}));

  // Entry 6 would start at 0x120 + 6 * 8 = 0x150, exactly where this cut ends, so it is the first
  // read to fail.
  const std::vector<std::uint8_t> cut(w.bytes().begin(), w.bytes().begin() + 0x150);
  EXPECT_EQ(NcsdHeader::parse(cut).error().message(),
            "read past end of data: offset 0x150 in a 80-byte region");
  // Fifteen bytes remain from 0x188 on and the read there needs more, so the error names the start
  // of that read, not the end of the data.
  const std::vector<std::uint8_t> short_tail(w.bytes().begin(), w.bytes().begin() + 0x197);
  EXPECT_EQ(NcsdHeader::parse(short_tail).error().message(),
            "read past end of data: offset 0x188 in a 151-byte region");
  w.text(0x100, "NCCH");
  EXPECT_EQ(NcsdHeader::parse(w.bytes()).error().kind(), FsError::Kind::BadMagic);
}

std::vector<std::uint8_t> exheader() {
  ByteWriter w(0x400);
  w.text(0x000, "Cinder");
  // Two flags share this byte: 0x03 sets both compress_code and sd_application.
  w.u8(0x00D, 0x03);
  w.u16(0x00E, 7);
  w.u32(0x010, 0x00100000);
  w.u32(0x014, 0x200);
  w.u32(0x018, 0x1FF000);
  w.u32(0x01C, 0x4000);
  w.u32(0x020, 0x00300000);
  w.u32(0x030, 0x00400000);
  w.u32(0x03C, 0x8000);
  // Only dependency slots 1 and 3 are filled; the zero slots around them must not show up in the
  // parsed list.
  w.u64(0x040 + 8, 0x0004013000001502);
  w.u64(0x040 + 24, 0x0004013000001702);
  w.u64(0x1C0, 0x80000);
  w.u64(0x200, 0x00040000000F7E00);
  w.u32(0x208, 2);
  w.u8(0x20C, 0xA0);
  w.u8(0x20D, 0x02);
  // Three fields are packed here: 0x25 has 1 in bits 0-1, 1 in bits 2-3 and 2 in the high nibble,
  // read back as ideal processor, affinity mask and system mode Dev1.
  w.u8(0x20E, 0x25);
  w.u8(0x20F, 0x30);
  w.text(0x250, "fs:USER");
  // The zero bytes between the two names must not yield an empty service.
  w.text(0x250 + 16, "hid:USER");
  w.u8(0x36F, 1);
  // Twenty-eight descriptors of four bytes run from 0x370 to 0x3E0. The reader acts on none of
  // these all-ones words, so the handle table size, memory region and syscall mask that
  // ReadsBothHalves expects are its defaults.
  for (std::size_t k = 0; k < 28; ++k) w.u32(0x370 + 4 * k, 0xFFFFFFFF);
  return w.take();
}

TEST(ExHeader, ReadsBothHalves) {
  auto h = ExHeader::parse(exheader());
  ASSERT_TRUE(h.has_value()) << h.error().message();
  EXPECT_EQ(h->name, "Cinder");
  EXPECT_TRUE(h->compress_code);
  EXPECT_TRUE(h->sd_application);
  EXPECT_EQ(h->remaster_version, 7);
  EXPECT_EQ(h->text, (CodeSegmentInfo{0x00100000, 0x200, 0x1FF000}));
  EXPECT_EQ(h->stack_size, 0x4000u);
  EXPECT_EQ(h->bss_size, 0x8000u);
  EXPECT_EQ(h->dependencies, (std::vector<std::uint64_t>{0x0004013000001502, 0x0004013000001702}));
  EXPECT_EQ(h->access_program_id, 0x00040000000F7E00u);
  EXPECT_EQ(h->flag1_high, 0xA);
  EXPECT_FALSE(h->flag2_bit0);
  EXPECT_TRUE(h->flag2_bit1);
  EXPECT_EQ(h->ideal_processor, 1);
  EXPECT_EQ(h->affinity_mask, 1);
  EXPECT_EQ(h->system_mode, SystemMode::Dev1);
  EXPECT_EQ(h->priority, 0x30);
  EXPECT_EQ(h->services, (std::vector<std::string>{"fs:USER", "hid:USER"}));
  EXPECT_EQ(h->resource_limit_category, 1);
  EXPECT_EQ(h->handle_table_size, 0x200u);
  EXPECT_EQ(h->memory_region, MemoryRegion::Application);
  EXPECT_TRUE(h->syscall_mask.none());
}

TEST(ExHeader, SystemModes) {
  // Only the high nibble varies: 2 to 5 choose Dev1 to Dev4, and the tested values outside that
  // range, 0, 1, 6 and 15, give Prod.
  const std::pair<std::uint8_t, SystemMode> cases[] = {
      {0x05, SystemMode::Prod}, {0x15, SystemMode::Prod}, {0x25, SystemMode::Dev1},
      {0x35, SystemMode::Dev2}, {0x45, SystemMode::Dev3}, {0x55, SystemMode::Dev4},
      {0x65, SystemMode::Prod}, {0xF5, SystemMode::Prod},
  };
  auto bytes = exheader();
  for (const auto& [byte, mode] : cases) {
    bytes[0x20E] = byte;
    EXPECT_EQ(ExHeader::parse(bytes)->system_mode, mode) << int(byte);
  }
}

TEST(ExHeader, KernelDescriptors) {
  auto bytes = exheader();
  ByteWriter w;
  w.bytes() = bytes;
  w.u32(0x370, 0xFE000123);  // handle table size
  w.u32(0x374, 0xF7800000);  // syscall mask index 7, bit 23 -> bit 191
  w.u32(0x378, 0xF0000005);  // index 0, bits 0 and 2
  w.u32(0x37C, 0xFC000234);  // kernel version
  w.u32(0x380, 0xFF000340);  // flags: memory region 3 (Base), shared device memory
  w.u32(0x384, 0x12345678);  // ignored
  auto h = ExHeader::parse(w.bytes());
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->handle_table_size, 0x123u);
  EXPECT_TRUE(h->syscall_mask.test(191));
  EXPECT_TRUE(h->syscall_mask.test(0));
  EXPECT_TRUE(h->syscall_mask.test(2));
  EXPECT_EQ(h->syscall_mask.count(), 3u);
  EXPECT_EQ(h->kernel_version, 0x234);
  EXPECT_EQ(h->memory_region, MemoryRegion::Base);
  EXPECT_TRUE(h->shared_device_memory);

  w.u32(0x388, 0xFF000200);  // a later flags descriptor overwrites
  h = ExHeader::parse(w.bytes());
  // 0xFF000200 has region 2 in bits 8-11 and bit 6 clear. Merging it with the earlier 0xFF000340
  // would have kept region 3 and the shared memory bit, so these checks prove that the whole
  // setting is replaced.
  EXPECT_EQ(h->memory_region, MemoryRegion::System);
  EXPECT_FALSE(h->shared_device_memory);
}

TEST(ExHeader, ShortHeadersFailAtTheFirstFieldThatDoesNotFit) {
  const auto full = exheader();
  struct Case {
    std::size_t length;
    const char* text;
  };
  // Region lengths count from 0x200 once the cut gets past it: 0x20C leaves 12 bytes and 0x3DF
  // leaves 479. The 0x1FF cut ends before that and reports all 511.
  const Case cases[] = {
      {0x1FF, "read past end of data: offset 0x200 in a 511-byte region"},
      {0x20C, "read past end of data: offset 0x20C in a 12-byte region"},
      {0x3DF, "read past end of data: offset 0x3DC in a 479-byte region"},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<long>(c.length));
    auto h = ExHeader::parse(cut);
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error().message(), c.text);
  }
  // 0x3E0 is where the last descriptor ends, so the rest of the 0x400-byte block is not needed.
  const std::vector<std::uint8_t> enough(full.begin(), full.begin() + 0x3E0);
  EXPECT_TRUE(ExHeader::parse(enough).has_value());
}

}  // namespace
}  // namespace velmor::fs

namespace velmor::fs {
namespace {

// Every prefix and many bit flips of valid headers: readers fail cleanly or succeed,
// never read outside the buffer (the sanitizer build checks).
TEST(HeaderReaders, TruncatedAndBitFlippedInputsNeverCrash) {
  ByteWriter ncsd(0x200);
  ncsd.text(0x100, "NCSD");
  const std::vector<std::uint8_t> inputs[] = {ncch_header(), exheader(), ncsd.take()};
  // The fixed seed makes each run flip the same bits, so a failure can be repeated. The 32-bit
  // product wraps, which is well defined for unsigned numbers.
  std::uint32_t rng = 12345;
  auto next = [&] { return rng = rng * 1664525 + 1013904223; };
  for (const auto& full : inputs) {
    // The full size is included, so the uncut header is tried too, and each input also goes to the
    // readers of the other formats.
    for (std::size_t n = 0; n <= full.size(); ++n) {
      const std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
      (void)NcsdHeader::parse(cut);
      (void)NcchHeader::parse(cut);
      (void)ExHeader::parse(cut);
    }
    for (int round = 0; round < 2000; ++round) {
      auto flipped = full;
      for (int k = 0; k < 4; ++k)
        flipped[next() % flipped.size()] ^= static_cast<std::uint8_t>(1u << (next() % 8));
      (void)NcsdHeader::parse(flipped);
      (void)NcchHeader::parse(flipped);
      auto h = ExHeader::parse(flipped);
      if (h) {
        // The dependency table runs from 0x40 to 0x1C0, room for 0x180 / 8 = 48 ids, a bound that
        // must hold for damaged input as well.
        EXPECT_LE(h->dependencies.size(), 48u);
      }
    }
  }
}

}  // namespace
}  // namespace velmor::fs
