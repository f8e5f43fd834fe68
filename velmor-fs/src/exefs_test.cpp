// ExeFS header: which slots are kept, their backward hashes, and cut headers.
#include "velmor-fs/src/exefs.hpp"

#include <gtest/gtest.h>

#include "testing/fixtures/byte_writer.hpp"

namespace velmor::fs {
namespace {

using velmor::testing::ByteWriter;

void slot(ByteWriter& w, std::size_t j, std::string_view name, std::uint32_t offset,
          std::uint32_t size) {
  w.text(0x10 * j, name);
  w.u32(0x10 * j + 8, offset);
  w.u32(0x10 * j + 12, size);
  for (std::size_t k = 0; k < 0x20; ++k)
    w.u8(0x1E0 - 0x20 * j + k, static_cast<std::uint8_t>(j * 16 + k));
}

TEST(ExeFs, KeepsNamedAndSizedSlotsWithTheirBackwardHashes) {
  ByteWriter w(0x200);
  slot(w, 0, ".code", 0, 0x1234);
  slot(w, 3, "icon", 0x1400, 0x36C0);
  slot(w, 5, "", 0x5000, 0x10);     // an empty name with a size is kept
  slot(w, 6, "", 0x6000, 0);        // an empty name without one is not
  slot(w, 7, "banner", 0x7000, 0);  // a name alone is enough
  auto exefs = ExeFs::parse(w.bytes());
  ASSERT_TRUE(exefs.has_value()) << exefs.error().message();
  const auto& e = exefs->entries;
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].name, ".code");
  EXPECT_EQ(e[0].size, 0x1234u);
  EXPECT_EQ(e[0].hash[0], 0);  // from 0x1E0
  EXPECT_EQ(e[0].hash[31], 31);
  EXPECT_EQ(e[1].name, "icon");
  EXPECT_EQ(e[1].offset, 0x1400u);
  EXPECT_EQ(e[1].hash[0], 3 * 16);  // from 0x180
  EXPECT_EQ(w.bytes()[0x180], 3 * 16);
  EXPECT_EQ(e[2].name, "");
  EXPECT_EQ(e[2].size, 0x10u);
  EXPECT_EQ(e[2].hash[0], 5 * 16);
  EXPECT_EQ(e[3].name, "banner");
}

TEST(ExeFs, CutHeadersFailAtTheFieldThatDoesNotFit) {
  ByteWriter w(0x200);
  slot(w, 0, ".code", 0, 0x100);
  slot(w, 3, "icon", 0x100, 0x100);
  const auto full = w.take();
  struct Case {
    std::size_t length;
    const char* text;
  };
  const Case cases[] = {
      {0x00, "read past end of data: offset 0x0 in a 0-byte region"},
      {0x07, "read past end of data: offset 0x0 in a 7-byte region"},
      {0x0B, "read past end of data: offset 0x8 in a 11-byte region"},
      {0x0F, "read past end of data: offset 0xC in a 15-byte region"},
      // Slot 0's hash at 0x1E0 is read as soon as the slot is kept.
      {0x1FF, "read past end of data: offset 0x1E0 in a 511-byte region"},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<long>(c.length));
    auto exefs = ExeFs::parse(cut);
    ASSERT_FALSE(exefs.has_value()) << c.length;
    EXPECT_EQ(exefs.error().message(), c.text);
  }

  // With slot 0 empty, the first hash needed is slot 3's at 0x180.
  ByteWriter only_icon(0x200);
  slot(only_icon, 3, "icon", 0, 0x100);
  const std::vector<std::uint8_t> cut(only_icon.bytes().begin(), only_icon.bytes().begin() + 0x19F);
  EXPECT_EQ(ExeFs::parse(cut).error().message(),
            "read past end of data: offset 0x180 in a 415-byte region");
  const std::vector<std::uint8_t> enough(only_icon.bytes().begin(),
                                         only_icon.bytes().begin() + 0x1A0);
  EXPECT_EQ(ExeFs::parse(enough)->entries.size(), 1u);
}

}  // namespace
}  // namespace velmor::fs
