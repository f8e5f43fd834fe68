// Dumps written by the fixture writers, opened for a build: what is refused and with which
// text, where the code lies in cartridges and installables, compressed code, RomFS lookups.
#include "castforge/src/rom/dump.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/fixtures/blz_writer.hpp"
#include "testing/fixtures/byte_writer.hpp"
#include "testing/fixtures/romfs_writer.hpp"
#include "testing/fixtures/temp_folder.hpp"
#include "testing/fixtures/title_writer.hpp"

namespace castforge::rom {
namespace {

namespace t = velmor::testing;
using t::Bytes;

// A folder of this test process's own, gone when it ends.
const std::filesystem::path& scratch_folder() {
  static const t::TempFolder folder;
  return folder.path();
}

// A file of the test's scratch folder holding the bytes.
std::filesystem::path dump_file(const std::string& name, const Bytes& bytes) {
  const auto path = scratch_folder() / ("castforge_dump_" + name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return path;
}

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return b;
}

t::NcchFields title_fields(const Bytes& code) {
  t::NcchFields f;
  f.exefs = {{"icon", Bytes(0x40, 1)}, {".code", code}};
  f.romfs = t::RomfsWriter().file("a/b.bin", "bee").file("top.cro", "cro").build().bytes;
  return f;
}

Bytes cia_with(const std::vector<t::CiaContent>& contents, std::uint64_t title = t::TITLE_ID) {
  t::CiaFields f;
  f.title_id = title;
  f.contents = contents;
  return t::cia_image(f).bytes;
}

TEST(Dump, RefusalsCarryTheReadersTexts) {
  const Bytes code = pattern(0x300, 3);
  const Bytes ncch = t::ncch_image(title_fields(code)).bytes;
  Bytes short_ncsd = t::ncsd_image({ncch}).bytes;
  short_ncsd.resize(0x180);

  t::NcchFields capital = title_fields(code);
  capital.exefs = {{".CODE", code}};
  // Ten files fill the header's slots; an eleventh ".code" slot is never read.
  t::NcchFields eleventh = title_fields(code);
  eleventh.exefs.clear();
  for (int i = 0; i < 10; ++i) eleventh.exefs.push_back({"f" + std::to_string(i), Bytes(4, 1)});
  Bytes eleventh_ncch = t::ncch_image(eleventh).bytes;
  t::ByteWriter patched(0);
  patched.append(eleventh_ncch);
  patched.text(0xA00 + 0xA0, ".code");
  patched.u32(0xA00 + 0xA0 + 12, 4);
  eleventh_ncch = patched.take();

  t::NcchFields bad_ivfc = title_fields(code);
  bad_ivfc.romfs[0] = 'X';
  t::NcchFields encrypted = title_fields(code);
  encrypted.crypto_method = 1;
  encrypted.no_crypto = false;

  struct Case {
    std::string name;
    Bytes bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"neither_magic", Bytes(0x400, 0x5A), "unrecognized ROM format"},
      {"tiny", Bytes(0x100, 0), "unrecognized ROM format"},
      {"short_ncsd", short_ncsd, "read past end of data: offset 0x188 in a 128-byte region"},
      {"cia_only_index_1", cia_with({{.index = 1, .data = ncch}}),
       "cartridge has no executable partition"},
      {"cia_update", cia_with({{.index = 0, .data = ncch}}, 0x0004000E000F7E00),
       "this .cia is an update, not a game"},
      {"cia_dlc", cia_with({{.index = 0, .data = ncch}}, 0x0004008C000F7E00),
       "this .cia is downloadable content, not a game"},
      {"cia_encrypted", cia_with({{.index = 0, .type = 1, .data = ncch}}),
       "this .cia is encrypted; Velmor needs a decrypted one"},
      {"code_in_capitals", t::ncch_image(capital).bytes, "ExeFS has no .code section"},
      {"code_eleventh", eleventh_ncch, "ExeFS has no .code section"},
      {"ncch_encrypted", t::ncch_image(encrypted).bytes,
       "this NCCH is encrypted (crypto method 0x01); Velmor needs a decrypted dump"},
      {"bad_ivfc", t::ncch_image(bad_ivfc).bytes,
       "the RomFS can't be read, the dump is still partly encrypted or damaged: bad magic at "
       "0x0: expected [73, 86, 70, 67], got [88, 86, 70, 67]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = open_dump(dump_file(c.name, c.bytes));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error);
  }
  const auto missing = open_dump(scratch_folder() / "no-such-dump");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "i/o error: No such file or directory (os error 2)");
}

TEST(Dump, TheCodeIsFoundInEachContainerAndDecompressed) {
  // Compressible: long runs, with a raw prefix below the compressed part.
  Bytes code(0x2000, 0);
  for (std::size_t i = 0; i < code.size(); ++i) code[i] = static_cast<std::uint8_t>((i / 64) % 5);
  const auto packed = t::blz_compress(code, 0x100);
  ASSERT_TRUE(packed);
  t::NcchFields compressed = title_fields(*packed);
  compressed.exheader.compress_code = true;
  t::NcchFields with_crypto_flag = title_fields(code);
  with_crypto_flag.crypto_method = 1;  // with the no-crypto bit set: decrypted
  const Bytes ncch = t::ncch_image(title_fields(code)).bytes;

  struct Case {
    std::string name;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"bare_ncch", ncch},
      {"ncsd", t::ncsd_image({ncch}).bytes},
      {"ncsd_compressed", t::ncsd_image({t::ncch_image(compressed).bytes}).bytes},
      {"crypto_method_with_no_crypto", t::ncch_image(with_crypto_flag).bytes},
      // Content 0 listed last: after a present content of an odd size and an absent one.
      {"cia_content_0_last",
       cia_with({{.index = 2, .id = 2, .data = Bytes(0x123, 9)},
                 {.index = 1, .id = 1, .data = Bytes(0x400, 8), .present = false},
                 {.index = 0, .id = 0, .data = ncch}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dump = open_dump(dump_file(c.name, c.bytes));
    ASSERT_TRUE(dump) << dump.error();
    EXPECT_EQ(dump->title_id, t::TITLE_ID);
    EXPECT_EQ(dump->code_set.text.address, 0x00100000u);
    const auto read = read_exefs_code(*dump);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, code);
  }

  // A compressed code whose footer points outside it.
  t::NcchFields broken = title_fields(Bytes(16, 0xFF));
  broken.exheader.compress_code = true;
  const auto dump = open_dump(dump_file("broken_blz", t::ncch_image(broken).bytes));
  ASSERT_TRUE(dump) << dump.error();
  const auto read = read_exefs_code(*dump);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("malformed BLZ stream: ")) << read.error();
}

TEST(Dump, RomfsLookupsIgnoreCaseAndEmptySegments) {
  const auto dump = open_dump(dump_file("lookups", t::ncch_image(title_fields({1, 2, 3})).bytes));
  ASSERT_TRUE(dump) << dump.error();
  struct Case {
    std::string path;
    std::optional<std::string> contents;
  };
  const std::vector<Case> cases = {
      {"a/b.bin", "bee"}, {"A/B.BIN", "bee"}, {"/top.cro", "cro"}, {"//a///b.bin/", "bee"},
      {"a/top.cro", {}},  {"b.bin", {}},      {"///", {}},         {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto found = find_romfs_file(*dump, c.path);
    if (!c.contents) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), "path not found in RomFS: " + c.path);
      continue;
    }
    ASSERT_TRUE(found) << found.error();
    const auto bytes = romfs_file_bytes(*dump, *found);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *c.contents);
  }

  t::NcchFields without = title_fields({1});
  without.romfs.clear();
  const auto bare = open_dump(dump_file("no_romfs", t::ncch_image(without).bytes));
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_FALSE(bare->image.romfs);
  EXPECT_FALSE(find_romfs_file(*bare, "a/b.bin"));
}

}  // namespace
}  // namespace castforge::rom
