// CIA header and TMD, the SMDH icon, downloadable-content RomFS and the Download Play child.
#include "velmor-fs/src/cia.hpp"

#include <gtest/gtest.h>

#include <random>

#include "testing/fixtures/byte_writer.hpp"
#include "testing/fixtures/romfs_writer.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "velmor-fs/src/ncch.hpp"
#include "velmor-fs/testing/fs_test_support.hpp"

namespace velmor::fs {
namespace {

namespace t = velmor::testing;
using t::ByteWriter;
using Buffer = std::vector<std::uint8_t>;

using test::oob;

t::CiaFields one_content() {
  t::CiaFields fields;
  fields.contents = {{.index = 0, .id = 0, .data = Buffer(0x40, 1)}};
  return fields;
}

TEST(Cia, SectionSizesPlaceTheTmdAndTheFirstContent) {
  const t::CiaImage cia = t::cia_image(one_content());  // certificates 0xA00, ticket 0x350
  EXPECT_EQ(cia.tmd_offset, 0x2DC0u);
  EXPECT_EQ(base::load_le<std::uint32_t>(&cia.bytes[0x10]), 0xB34u);
  auto parsed = Cia::parse(cia.bytes);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  ASSERT_EQ(parsed->contents.size(), 1u);
  EXPECT_EQ(parsed->contents[0].offset, 0x3900u);
  EXPECT_TRUE(parsed->contents[0].present);
  EXPECT_EQ(parsed->contents[0].size, 0x40u);
  EXPECT_EQ(parsed->title_id, t::TITLE_ID);
}

TEST(Cia, ContentsAdvanceOnlyWhenPresent) {
  t::CiaFields fields;
  fields.title_version = 0x0410;
  fields.contents = {{.index = 0, .id = 0x10, .data = Buffer(0x1234, 1)},
                     {.index = 1, .id = 0x11, .type = 0x4001, .data = Buffer(0x100, 2)},
                     {.index = 2, .id = 0x12, .data = Buffer(0x80, 3), .present = false},
                     {.index = 3, .id = 0x13, .data = Buffer(0x10, 4)}};
  const t::CiaImage cia = t::cia_image(fields);
  auto parsed = Cia::parse(cia.bytes);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  const auto& c = parsed->contents;
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(parsed->title_version, 0x0410);
  EXPECT_EQ(c[1].offset, c[0].offset + 0x1240);
  EXPECT_TRUE(c[1].encrypted());
  EXPECT_EQ(c[1].type, 0x4001);
  EXPECT_FALSE(c[2].present);
  EXPECT_EQ(c[2].offset, c[1].offset + 0x100);
  EXPECT_EQ(c[3].offset, c[2].offset);
  EXPECT_EQ(c[3].id, 0x13u);
  EXPECT_EQ(c[3].index, 3);
  for (std::size_t i = 0; i < c.size(); ++i) EXPECT_EQ(c[i].offset, cia.content_offsets[i]);
}

TEST(Cia, ContentIndexBitsAreMostSignificantFirst) {
  t::CiaFields fields;
  fields.contents = {{.index = 0, .data = Buffer(0x10)}, {.index = 7, .data = Buffer(0x10)}};
  ByteWriter w;
  w.bytes() = t::cia_image(fields).bytes;
  w.u8(0x20, 0x80);
  EXPECT_TRUE(Cia::parse(w.bytes())->contents[0].present);
  EXPECT_FALSE(Cia::parse(w.bytes())->contents[1].present);
  w.u8(0x20, 0x01);
  EXPECT_FALSE(Cia::parse(w.bytes())->contents[0].present);
  EXPECT_TRUE(Cia::parse(w.bytes())->contents[1].present);
}

TEST(Cia, SignatureTypesPlaceTheTmdHeader) {
  struct Case {
    std::uint32_t signature_type;
    std::uint64_t header_at;
  };
  const Case cases[] = {{0x00010000, 0x240}, {0x00010001, 0x140}, {0x00010002, 0x80},
                        {0x00010003, 0x240}, {0x00010004, 0x140}, {0x00010005, 0x80},
                        {0x00000002, 0x80}};
  for (const auto& c : cases) {
    t::CiaFields fields = one_content();
    fields.signature_type = c.signature_type;
    fields.title_id = 0x0004000000ABCD00 + c.signature_type;
    const t::CiaImage cia = t::cia_image(fields);
    ASSERT_EQ(cia.tmd_header_offset, cia.tmd_offset + c.header_at);
    auto parsed = Cia::parse(cia.bytes);
    ASSERT_TRUE(parsed.has_value()) << std::hex << c.signature_type;
    EXPECT_EQ(parsed->title_id, fields.title_id);
  }
  ByteWriter w;
  const t::CiaImage cia = t::cia_image(one_content());
  w.bytes() = cia.bytes;
  w.be32(cia.tmd_offset, 0x00010006);
  auto refused = Cia::parse(w.bytes());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), FsError::Kind::MalformedCia);
  EXPECT_EQ(refused.error().message(), "malformed CIA: unknown TMD signature type");
}

TEST(Cia, CutFilesFailAtTheFieldThatDoesNotFit) {
  const t::CiaImage cia = t::cia_image(one_content());
  const std::uint64_t tmd = cia.tmd_offset;
  const std::uint64_t h = cia.tmd_header_offset;
  struct Case {
    std::uint64_t length;
    std::string text;
  };
  const Case cases[] = {
      {11, oob(8, 11)},
      {15, oob(12, 15)},
      {19, oob(16, 19)},
      {0x2000, oob(tmd, 0x2000)},
      {tmd + 2, oob(tmd, 2)},
      {tmd + 0x100, oob(h, 0x100)},
      {h + 0x50, oob(h + 0x4C, 0x50)},
      {h + 0x9D, oob(h + 0x9C, 0x9D)},
      {h + 0x9F, oob(h + 0x9E, 0x9F)},
      {h + 0x9C6, oob(h + 0x9C4, 0x9C6)},
      {h + 0x9D0, oob(h + 0x9CC, 0x9D0)},
  };
  for (const auto& c : cases) {
    const Buffer cut(cia.bytes.begin(), cia.bytes.begin() + static_cast<long>(c.length));
    auto parsed = Cia::parse(cut);
    ASSERT_FALSE(parsed.has_value()) << c.length;
    EXPECT_EQ(parsed.error().message(), c.text) << std::hex << c.length;
  }
  // The content hash is not needed; a count of 0 needs nothing past the count.
  EXPECT_TRUE(
      Cia::parse(Buffer(cia.bytes.begin(), cia.bytes.begin() + static_cast<long>(h + 0x9D4)))
          .has_value());
  ByteWriter w;
  w.bytes() = Buffer(cia.bytes.begin(), cia.bytes.begin() + static_cast<long>(h + 0xA0));
  w.be16(h + 0x9E, 0);
  EXPECT_TRUE(Cia::parse(w.bytes())->contents.empty());
  // A huge count on a short file fails at the first record that is not there.
  w.be16(h + 0x9E, 0xFFFF);
  EXPECT_EQ(Cia::parse(w.bytes()).error().message(), oob(h + 0x9C4, 0xA0));
}

TEST(Cia, HugeContentSizesDoNotWrapRound) {
  t::CiaFields fields;
  fields.contents = {{.index = 0, .data = Buffer(0x10)}, {.index = 1, .data = Buffer(0x10)}};
  const t::CiaImage cia = t::cia_image(fields);
  ByteWriter w;
  w.bytes() = cia.bytes;
  w.be64(cia.tmd_header_offset + 0x9C4 + 8, ~std::uint64_t{0} - 0x20);
  auto parsed = Cia::parse(w.bytes());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_GT(parsed->contents[1].offset, w.size());  // past the file, not back inside it
}

TEST(Cia, IconOfTheMetaBlock) {
  t::CiaFields fields = one_content();
  fields.smdh = t::smdh_image({});
  const t::CiaImage cia = t::cia_image(fields);
  auto icon = cia_icon(cia.bytes);
  ASSERT_TRUE(icon.has_value());
  ASSERT_EQ(icon->size(), SMDH_SIZE);
  EXPECT_EQ(icon->data(), cia.bytes.data() + cia.meta_offset + 0x400);
  EXPECT_EQ((*icon)[0], 'S');
  EXPECT_EQ(base::load_le<std::uint16_t>(icon->data() + 0x08), 'C');  // the short title

  const auto without = [&](auto patch) {
    ByteWriter w;
    w.bytes() = cia.bytes;
    patch(w);
    return cia_icon(w.bytes()).has_value();
  };
  EXPECT_FALSE(without([](ByteWriter& w) { w.resize(w.size() - 1); }));
  EXPECT_FALSE(without([](ByteWriter& w) { w.u32(0x14, 0x3ABF); }));
  EXPECT_FALSE(without([&](ByteWriter& w) { w.u8(cia.meta_offset + 0x400, 'X'); }));
  EXPECT_FALSE(without([](ByteWriter& w) { w.u64(0x18, ~std::uint64_t{0} - 8); }));
  EXPECT_FALSE(without([](ByteWriter& w) { w.resize(0x1F); }));
  EXPECT_FALSE(cia_icon(t::cia_image(one_content()).bytes).has_value());
  // The header-size field counts here (Cia::parse ignores it).
  EXPECT_FALSE(without([](ByteWriter& w) { w.u32(0x00, 0x2100); }));
}

t::NcchImage dlc_content(std::string_view text, std::uint8_t crypto = 0, bool no_crypto = true) {
  t::RomfsWriter romfs;
  romfs.file("data.bin", text);
  t::NcchFields fields;
  fields.program_id = 0x0004008C000F7E00;
  fields.crypto_method = crypto;
  fields.no_crypto = no_crypto;
  fields.romfs = romfs.build(0x20, 12).bytes;
  return t::ncch_image(fields);
}

TEST(Cia, RomfsOfADownloadableContent) {
  t::CiaFields fields;
  fields.title_id = 0x0004008C000F7E00;
  t::NcchFields no_romfs;
  no_romfs.romfs = dlc_content("x").bytes;  // any bytes will do: the flag says there is none
  no_romfs.no_romfs = true;
  const t::NcchImage second = dlc_content("second");
  fields.contents = {{.index = 0, .data = dlc_content("first").bytes},
                     {.index = 1, .data = second.bytes},
                     {.index = 2, .data = dlc_content("gone").bytes, .present = false},
                     {.index = 3, .data = dlc_content("sealed", 1, false).bytes},
                     {.index = 4, .data = t::ncch_image(no_romfs).bytes},
                     {.index = 5, .data = Buffer(0x400, 0)}};
  const t::CiaImage cia = t::cia_image(fields);
  const ContentSet set{Cia::parse(cia.bytes)->contents, RomImage::from_bytes(cia.bytes)};

  auto romfs = content_romfs(set, 1);
  ASSERT_TRUE(romfs.has_value());
  const std::uint64_t start = cia.content_offsets[1] + second.romfs_offset;
  EXPECT_EQ(romfs->offset, start + 0x1000);
  const auto ncch = NcchHeader::parse(base::Bytes(cia.bytes).subspan(cia.content_offsets[1]));
  EXPECT_EQ(romfs->size, ncch->romfs.size - 0x1000);
  EXPECT_TRUE(content_romfs(set, 0).has_value());
  for (const std::uint16_t index : std::initializer_list<std::uint16_t>{2, 3, 4, 5, 6})
    EXPECT_FALSE(content_romfs(set, index).has_value()) << index;

  // A RomFS whose end lies past the file.
  ByteWriter w;
  w.bytes() = cia.bytes;
  w.u32(cia.content_offsets[1] + 0x1B4, 0x100000);
  const ContentSet long_romfs{set.contents, RomImage::from_bytes(w.take())};
  EXPECT_FALSE(content_romfs(long_romfs, 1).has_value());
}

// A cartridge whose partition 2 holds a RomFS with the child somewhere in it.
struct Cartridge {
  t::NcsdImage ncsd;
  std::uint64_t child_romfs = 0;  // absolute offset of partition 2's RomFS
};

Cartridge cartridge_with_child(const t::RomfsWriter& tree) {
  t::NcchFields fields;
  fields.romfs = tree.build(0x20, 12).bytes;
  const t::NcchImage child = t::ncch_image(fields);
  Cartridge c{t::ncsd_image({t::ncch_image({}).bytes, {}, child.bytes}), 0};
  c.child_romfs = c.ncsd.partition_offsets[2] + child.romfs_offset;
  return c;
}

TEST(Cia, DownloadPlayChildOfACartridge) {
  t::RomfsWriter tree;
  tree.file("readme.txt", "r").file("other/a.bin", "a").file("sub/deeper/Child.CIA", "child cia");
  const Cartridge with_child = cartridge_with_child(tree);
  const Buffer& cartridge = with_child.ncsd.bytes;
  auto child = find_download_play_child(cartridge);
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->size, 9u);
  EXPECT_EQ(std::string(cartridge.begin() + static_cast<long>(child->offset),
                        cartridge.begin() + static_cast<long>(child->offset + child->size)),
            "child cia");

  t::RomfsWriter none;
  none.file("readme.txt", "r").file("cia", "not one");
  EXPECT_FALSE(find_download_play_child(cartridge_with_child(none).ncsd.bytes).has_value());
  EXPECT_FALSE(
      find_download_play_child(t::ncsd_image({t::ncch_image({}).bytes}).bytes).has_value());
  EXPECT_FALSE(find_download_play_child(t::ncch_image({}).bytes).has_value());

  // The child's range past the end of the file, and a directory linking back to the root.
  const t::RomfsWriter::Image tree_image = tree.build(0x20, 12);
  const std::uint64_t romfs_at = with_child.child_romfs;
  ByteWriter w;
  w.bytes() = cartridge;
  w.u64(romfs_at + tree_image.file_field("sub/deeper/Child.CIA", 0x10), 1u << 30);
  EXPECT_FALSE(find_download_play_child(w.bytes()).has_value());
  w.bytes() = cartridge;
  w.u32(romfs_at + tree_image.dir_field("sub/deeper", 0x08), 0);
  w.u32(romfs_at + tree_image.dir_field("sub/deeper", 0x0C), 0xFFFFFFFF);
  EXPECT_FALSE(find_download_play_child(w.bytes()).has_value());
}

// Cut and bit-flipped CIA files never crash, hang or read outside (sanitizer build).
TEST(Cia, DamagedFilesNeverReadOutside) {
  t::CiaFields fields;
  fields.contents = {{.index = 0, .data = dlc_content("a").bytes},
                     {.index = 1, .data = dlc_content("b").bytes}};
  fields.smdh = t::smdh_image({});
  const Buffer full = t::cia_image(fields).bytes;
  auto exercise = [](const Buffer& bytes) {
    (void)cia_icon(bytes);
    auto cia = Cia::parse(bytes);
    if (!cia) return;
    const ContentSet set{cia->contents, RomImage::from_bytes(bytes)};
    for (std::uint16_t i = 0; i < 3; ++i) {
      if (auto r = content_romfs(set, i)) {
        EXPECT_LE(r->offset + r->size, bytes.size());
      }
    }
  };
  for (std::size_t n = 0; n <= full.size(); n += 61)
    exercise(Buffer(full.begin(), full.begin() + static_cast<long>(n)));
  std::mt19937 rng(3);
  // Flips land in the CIA header, the TMD and the content headers, where the fields are.
  const std::size_t hot[] = {0, 0x2DC0, 0x3900};
  for (int round = 0; round < 1500; ++round) {
    Buffer flipped = full;
    for (int k = 0; k < 3; ++k) {
      const std::size_t at = (hot[rng() % 3] + rng() % 0xC00) % full.size();
      flipped[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    }
    exercise(flipped);
  }

  t::RomfsWriter tree;
  tree.file("a/b/c.cia", "c").file("d.bin", "d");
  const Buffer cartridge = cartridge_with_child(tree).ncsd.bytes;
  for (std::size_t n = 0; n <= cartridge.size(); n += 37) {
    (void)find_download_play_child(
        Buffer(cartridge.begin(), cartridge.begin() + static_cast<long>(n)));
  }
  for (int round = 0; round < 1500; ++round) {
    Buffer flipped = cartridge;
    for (int k = 0; k < 3; ++k)
      flipped[rng() % flipped.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    if (auto child = find_download_play_child(flipped)) {
      EXPECT_LE(child->offset + child->size, flipped.size());
    }
  }
}

}  // namespace
}  // namespace velmor::fs
