// Opening dumps as GameImage: format order, the three containers, their refusals, updates.
#include "velmor-fs/src/game_image.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "testing/fixtures/byte_writer.hpp"
#include "testing/fixtures/romfs_writer.hpp"
#include "testing/fixtures/temp_folder.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-fs/src/cia.hpp"

namespace velmor::fs {
namespace {

namespace t = velmor::testing;
using t::ByteWriter;
using Buffer = std::vector<std::uint8_t>;

base::Result<GameImage, FsError> open_bytes(Buffer bytes) {
  return GameImage::open_image(RomImage::from_bytes(std::move(bytes)));
}

std::string text(const std::optional<base::Bytes>& b) {
  return b ? std::string(b->begin(), b->end()) : "<none>";
}

t::NcchFields game(std::string_view code = "base code") {
  t::RomfsWriter romfs;
  romfs.file("INFO/Common.ZRC", "common").file("sound/title.bcstm", "music");
  t::NcchFields fields;
  fields.exheader.name = "Cinder";
  fields.exefs = {{".code", Buffer(code.begin(), code.end())},
                  {"banner", Buffer(0x300, 0xBA)},
                  {"icon", t::smdh_image({})}};
  fields.romfs = romfs.build().bytes;
  return fields;
}

t::CiaImage game_cia(t::NcchFields fields = game(), std::uint64_t title_id = t::TITLE_ID) {
  t::CiaFields cia;
  cia.title_id = title_id;
  cia.contents = {{.index = 0, .data = t::ncch_image(fields).bytes},
                  {.index = 1, .id = 1, .data = Buffer(0x100, 0x11)}};
  cia.smdh = t::smdh_image({});
  return t::cia_image(cia);
}

void expect_game(const GameImage& g, std::uint64_t partition_offset) {
  EXPECT_EQ(g.partition_offset, partition_offset);
  EXPECT_EQ(g.exefs_offset, partition_offset + 0xA00);
  EXPECT_EQ(g.header.program_id, t::TITLE_ID);
  EXPECT_EQ(g.exheader.name, "Cinder");
  ASSERT_EQ(g.exefs.entries.size(), 3u);
  EXPECT_EQ(text(g.exefs_file(".code")), "base code");
  EXPECT_EQ(g.exefs_file("icon")->size(), SMDH_SIZE);
  ASSERT_TRUE(g.romfs.has_value());
  auto file = g.romfs->find_file("info/common.zrc");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(text(g.romfs->file_data(g.image->bytes(), *file)), "common");
  const Buffer exheader = t::exheader_image(game().exheader);
  EXPECT_TRUE(std::equal(exheader.begin(), exheader.end(), g.exheader_bytes().begin()));
  EXPECT_EQ(g.exheader_bytes().size(), EXHEADER_SIZE);
  EXPECT_FALSE(g.layered);
  EXPECT_FALSE(g.update);
}

TEST(GameImage, OpensCartridgeCiaAndBareNcch) {
  const t::NcsdImage cartridge = t::ncsd_image({t::ncch_image(game()).bytes});
  auto from_cartridge = open_bytes(cartridge.bytes);
  ASSERT_TRUE(from_cartridge.has_value()) << from_cartridge.error().message();
  expect_game(*from_cartridge, cartridge.partition_offsets[0]);

  const t::CiaImage cia = game_cia();
  auto from_cia = open_bytes(cia.bytes);
  ASSERT_TRUE(from_cia.has_value()) << from_cia.error().message();
  expect_game(*from_cia, cia.content_offsets[0]);

  auto bare = open_bytes(t::ncch_image(game()).bytes);
  ASSERT_TRUE(bare.has_value()) << bare.error().message();
  expect_game(*bare, 0);
}

TEST(GameImage, OpensFromAPathAndReportsIoErrors) {
  const velmor::testing::TempFolder folder;
  const auto path = folder.path() / "game.cxi";
  const Buffer bytes = t::ncch_image(game()).bytes;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  auto g = GameImage::open(path);
  ASSERT_TRUE(g.has_value()) << g.error().message();
  EXPECT_EQ(text(g->exefs_file(".code")), "base code");
  EXPECT_EQ(GameImage::open(path.string() + ".missing").error().kind(), FsError::Kind::Io);
}

TEST(GameImage, FormatTestsComeInOrder) {
  // Short files and unknown magics.
  EXPECT_EQ(open_bytes(Buffer(0x104, 0)).error().message(), "unrecognized ROM format");
  Buffer ncch_only_magic(0x104, 0);
  std::copy_n("NCCH", 4, ncch_only_magic.begin() + 0x100);
  EXPECT_EQ(open_bytes(ncch_only_magic).error().message(), "unrecognized ROM format");
  EXPECT_EQ(open_bytes(Buffer(0x3000, 0x55)).error().message(), "unrecognized ROM format");

  // "NCSD" wins over a first word of 0x2020.
  ByteWriter cartridge;
  cartridge.bytes() = t::ncsd_image({t::ncch_image(game()).bytes}).bytes;
  cartridge.u32(0, 0x2020);
  EXPECT_TRUE(open_bytes(cartridge.take()).has_value());

  // The CIA test comes before the NCCH one: an NCCH of 0x2020 bytes or more whose first word
  // is 0x2020 is read as a CIA (and fails as one); a shorter one is an NCCH again.
  ByteWriter ncch;
  ncch.bytes() = t::ncch_image({}).bytes;
  ncch.u32(0, 0x2020);
  ncch.resize(0x201F);
  EXPECT_TRUE(open_bytes(ncch.bytes()).has_value());
  ncch.resize(0x2020);
  EXPECT_EQ(open_bytes(ncch.bytes()).error().message(),
            FsError::out_of_bounds(0x2040, 0x2020).message());  // where the TMD would start
  ncch.resize(0x3000);
  EXPECT_EQ(open_bytes(ncch.bytes()).error().message(), "cartridge has no executable partition");
}

TEST(GameImage, RefusedDumps) {
  const Buffer plain = t::ncch_image(game()).bytes;
  auto patched_ncch = [&](std::size_t at, std::uint8_t value) {
    ByteWriter w;
    w.bytes() = plain;
    w.u8(at, value);
    return w.take();
  };
  ByteWriter past_end;
  past_end.bytes() = t::ncsd_image({plain}).bytes;
  past_end.u32(0x120, 0x1000);  // partition 0 at 2 MiB, past the end

  t::CiaFields absent;
  absent.contents = {{.index = 0, .data = plain, .present = false}};
  t::CiaFields no_index_0;
  no_index_0.contents = {{.index = 1, .data = plain}};
  t::CiaFields encrypted;
  encrypted.contents = {{.index = 0, .type = 1, .data = plain}};
  ByteWriter unknown_signature;
  unknown_signature.bytes() = game_cia().bytes;
  unknown_signature.be32(game_cia().tmd_offset, 0x00010006);
  ByteWriter broken_romfs;
  broken_romfs.bytes() = plain;
  broken_romfs.u32(t::ncch_image(game()).romfs_offset, 0);

  struct Case {
    const char* name;
    Buffer bytes;
    const char* text;
  };
  const Case cases[] = {
      {"empty partition 0", t::ncsd_image({{}, plain}).bytes,
       "cartridge has no executable partition"},
      {"partition 0 past the end", past_end.take(), "cartridge has no executable partition"},
      {"update CIA", game_cia(game(), 0x0004000E000F7E00).bytes,
       "this .cia is an update, not a game"},
      {"DLC CIA", game_cia(game(), 0x0004008C000F7E00).bytes,
       "this .cia is downloadable content, not a game"},
      {"content 0 absent", t::cia_image(absent).bytes, "cartridge has no executable partition"},
      {"no content 0", t::cia_image(no_index_0).bytes, "cartridge has no executable partition"},
      {"encrypted content 0", t::cia_image(encrypted).bytes,
       "this .cia is encrypted; Velmor needs a decrypted one"},
      {"unknown TMD signature", unknown_signature.take(),
       "malformed CIA: unknown TMD signature type"},
      {"broken RomFS", broken_romfs.take(),
       "the RomFS can't be read, the dump is still partly encrypted or damaged: bad magic at 0x0: "
       "expected [73, 86, 70, 67], got [0, 0, 0, 0]"},
  };
  for (const auto& c : cases) {
    auto g = open_bytes(c.bytes);
    ASSERT_FALSE(g.has_value()) << c.name;
    EXPECT_EQ(g.error().message(), c.text) << c.name;
  }

  // Crypto method 0x01: refused without NoCrypto, opened with it; method 0 is always plain.
  ByteWriter w;
  w.bytes() = plain;
  w.u8(0x188 + 3, 0x01);
  EXPECT_TRUE(open_bytes(w.bytes()).has_value());
  w.u8(0x188 + 7, 0x00);
  auto sealed = open_bytes(w.bytes());
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error().kind(), FsError::Kind::NcchEncrypted);
  EXPECT_EQ(sealed.error().message(),
            "this NCCH is encrypted (crypto method 0x01); Velmor needs a decrypted dump");
  EXPECT_TRUE(open_bytes(patched_ncch(0x188 + 7, 0x00)).has_value());

  // Too short for the extended header, or an ExeFS past the end: refused, not read.
  const Buffer cut(plain.begin(), plain.begin() + 0x5FF);
  EXPECT_EQ(open_bytes(cut).error().message(), FsError::out_of_bounds(0x200, 0x5FF).message());
  w.bytes() = plain;
  w.u32(0x1A0, 0x100);
  EXPECT_EQ(open_bytes(w.bytes()).error().message(),
            FsError::out_of_bounds(0x20000, plain.size()).message());
}

TEST(GameImage, RomfsIsAbsentWithNoRomfsOrSizeZero) {
  const Buffer plain = t::ncch_image(game()).bytes;
  ByteWriter w;
  w.bytes() = plain;
  w.u8(0x188 + 7, 0x04 | 0x02);
  auto flagged = open_bytes(w.bytes());
  ASSERT_TRUE(flagged.has_value());
  EXPECT_FALSE(flagged->romfs.has_value());
  w.bytes() = plain;
  w.u32(0x1B4, 0);
  auto empty = open_bytes(w.bytes());
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->romfs.has_value());
}

UpdateLayer update_layer(t::NcchFields fields) {
  auto image = Ncch::open(RomImage::from_bytes(t::ncch_image(fields).bytes), 0);
  base::check(image.has_value(), "update fixture opens");
  return UpdateLayer{std::move(*image), 0x0004000E000F7E00, 0x0410};
}

TEST(GameImage, UpdateLayersComeFirstAndFallBackToTheBase) {
  auto base = *open_bytes(t::ncch_image(game()).bytes);
  EXPECT_EQ(base.exefs_file(".CODE"), std::nullopt);  // names compare exactly

  t::NcchFields update = game("update code");
  update.exheader.name = "Update";
  update.exefs.pop_back();  // the update has no icon
  base.layer_update(update_layer(update));
  EXPECT_EQ(text(base.exefs_file(".code")), "update code");
  EXPECT_EQ(base.exefs_file("icon")->size(), SMDH_SIZE);  // from the base
  EXPECT_EQ(base.exheader.name, "Update");
  EXPECT_EQ(base.header.program_id, t::TITLE_ID);
  EXPECT_EQ(base.exefs.entries.size(), 3u);
  ASSERT_TRUE(base.romfs.has_value());
  const Buffer update_exheader = t::exheader_image(update.exheader);
  EXPECT_TRUE(
      std::equal(update_exheader.begin(), update_exheader.end(), base.exheader_bytes().begin()));
  EXPECT_EQ(base.update->title_version, 0x0410);

  // An update whose ".code" runs past the end of its file falls back to the base's.
  t::NcchFields broken = game("cut code");
  auto layer = update_layer(broken);
  layer.image.exefs.entries[0].size = layer.image.image->length();
  base.layer_update(std::move(layer));
  EXPECT_EQ(text(base.exefs_file(".code")), "base code");

  // Updates nest: the innermost wins.
  auto outer = update_layer(game("outer code"));
  outer.image.layer_update(update_layer(game("inner code")));
  base.layer_update(std::move(outer));
  EXPECT_EQ(text(base.exefs_file(".code")), "inner code");
}

// Cut and bit-flipped dumps of each kind open or fail cleanly (sanitizer build).
TEST(GameImage, DamagedDumpsNeverCrash) {
  log::set_filter("warn");  // one info line per opened dump is noise here
  const Buffer ncch = t::ncch_image(game()).bytes;
  const Buffer dumps[] = {ncch, t::ncsd_image({ncch}).bytes, game_cia().bytes};
  auto exercise = [](Buffer bytes) {
    auto g = open_bytes(std::move(bytes));
    if (!g) return;
    for (const char* name : {".code", "icon", "banner"}) {
      if (auto f = g->exefs_file(name)) {
        EXPECT_LE(f->data() + f->size(), g->image->bytes().data() + g->image->length());
      }
    }
    EXPECT_EQ(g->exheader_bytes().size(), EXHEADER_SIZE);
    if (g->romfs) (void)g->romfs->find_file("info/common.zrc");
  };
  std::mt19937 rng(17);
  for (const Buffer& full : dumps) {
    for (std::size_t n = 0; n <= full.size(); n += 97)
      exercise(Buffer(full.begin(), full.begin() + static_cast<long>(n)));
    for (int round = 0; round < 800; ++round) {
      Buffer flipped = full;
      for (int k = 0; k < 3; ++k) {
        // Header fields live in the first 0x200 bytes of each structure.
        const std::size_t at = round % 2
                                   ? rng() % flipped.size()
                                   : (rng() % (flipped.size() / 0x200)) * 0x200 + rng() % 0x200;
        flipped[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      }
      exercise(std::move(flipped));
    }
  }
  log::set_filter("info");
}

}  // namespace
}  // namespace velmor::fs
