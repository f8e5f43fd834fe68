/*
 * Writes small synthetic dumps into a temporary folder and checks what validate_rom answers for
 * them. The builders nest: an NCCH image goes into an NCSD or a CIA image, and write_file puts the
 * bytes on disk, whole or cut short. The first test runs a table of paths against the expected
 * problem, compared as a whole, so a changed word in a spelled-out message fails its row. The
 * second test calls the message and name functions directly and needs no files.
 */
#include "qel-common/src/rom_validation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "testing/fixtures/temp_folder.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "velmor-fs/src/game_image.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
namespace t = velmor::testing;

constexpr std::string_view HINT = "Drop a dump here.";

// Writes the first `size` bytes, so a smaller size than the image has makes a truncated dump. The
// size must not exceed bytes.size(), as the write would read past the buffer.
void write_file(const fs::path& path, const t::Bytes& bytes, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
}

// The id goes into the header and the extended header alike, so the two agree. The encrypted form
// differs only in the two crypto fields.
t::Bytes ncch(std::uint64_t program_id, bool encrypted = false) {
  t::NcchFields fields;
  fields.program_id = program_id;
  fields.exheader.program_id = program_id;
  if (encrypted) {
    fields.no_crypto = false;
    fields.crypto_method = 1;
  }
  return t::ncch_image(fields).bytes;
}

t::Bytes ncsd(std::uint64_t program_id) {
  return t::ncsd_image({ncch(program_id)}, program_id).bytes;
}

// The NCCH inside is built without encryption; the content's type 1 is what marks it as encrypted.
// This reaches the encrypted message by another route than locked.cxi does.
t::Bytes encrypted_cia() {
  t::CiaFields cia;
  cia.contents = {{.index = 0, .type = 1, .data = ncch(t::TITLE_ID)}};
  return t::cia_image(cia).bytes;
}

TEST(RomValidation, EveryOutcomeOverFixtureDumps) {
  const t::TempFolder folder;
  const fs::path dir = folder.path();
  const t::Bytes usa = ncsd(t::TITLE_ID);
  write_file(dir / "usa.3ds", usa, usa.size());
  const t::Bytes eu = ncsd(0x00040000000F7F00);
  write_file(dir / "eu.3ds", eu, eu.size());
  const t::Bytes jp = ncsd(0x00040000000F7D00);
  write_file(dir / "jp.3ds", jp, jp.size());
  const t::Bytes other = ncch(0x0004000000ABCD00);
  write_file(dir / "other.cxi", other, other.size());
  const t::Bytes locked = ncch(t::TITLE_ID, true);
  write_file(dir / "locked.cxi", locked, locked.size());
  const t::Bytes locked_cia = encrypted_cia();
  write_file(dir / "locked.cia", locked_cia, locked_cia.size());
  // 0x180 bytes end inside the NCSD header, which is 0x200 bytes long.
  write_file(dir / "cut.3ds", usa, 0x180);
  // The byte 0xFF occurs in no valid UTF-8. The content is the European dump because its message
  // shows the name; a USA dump would be accepted and show none.
  const std::string odd_name = std::string("dump\xFF") + ".3ds";
  write_file(dir / odd_name, eu, eu.size());
  fs::create_directory(dir / "folder.3ds");
  // gone.3ds is never created, so the link exists but leads to nothing.
  fs::create_symlink(dir / "gone.3ds", dir / "dangling.3ds");
  fs::create_symlink(dir / "usa.3ds", dir / "link.3ds");

  // The reader's own message for this file becomes part of the expected text, so the table holds
  // whatever its wording is.
  const auto cut = velmor::fs::GameImage::open(dir / "cut.3ds");
  ASSERT_FALSE(cut.has_value());
  const std::string cut_text = cut.error().message();

  const std::string requires_usa =
      "This port requires the USA release of Cinderwing: Vigilant (Title ID 00040000000F7E00, "
      "CTR-P-QVNE).";
  const std::string decrypt_again =
      "Please export a decrypted .cia, .3ds, or .cci using GodMode9 on your 3DS (NCSD/CIA image "
      "options -> Build CIA / Decrypt file) and try again:";
  struct Case {
    const char* what;
    fs::path path;
    std::optional<RomProblem> problem;  // none: the image is given
  };
  // The select_rom rows compare with the function's own result, so they check which problem is
  // chosen and not its wording.
  const Case cases[] = {
      {"a folder", dir / "folder.3ds", RomProblem::select_rom(HINT)},
      {"a missing path", dir / "missing.3ds", RomProblem::select_rom(HINT)},
      {"a dangling link", dir / "dangling.3ds", RomProblem::select_rom(HINT)},
      {"the European release", dir / "eu.3ds",
       RomProblem{"Unsupported ROM Version",
                  {"Found 'eu.3ds' with Title ID 00040000000F7F00 (this is the European release).",
                   "", requires_usa, std::string(HINT)}}},
      {"the Japanese release", dir / "jp.3ds",
       RomProblem{"Unsupported ROM Version",
                  {"Found 'jp.3ds' with Title ID 00040000000F7D00 (this is the Japanese release).",
                   "", requires_usa, std::string(HINT)}}},
      {"another title", dir / "other.cxi",
       RomProblem{"Unsupported ROM Version",
                  {"Found 'other.cxi' with Title ID 0004000000ABCD00.", "", requires_usa,
                   std::string(HINT)}}},
      {"an encrypted NCCH", dir / "locked.cxi",
       RomProblem{"Encrypted ROM Detected",
                  {"Found 'locked.cxi', but it is still encrypted.", "", decrypt_again,
                   std::string(HINT)}}},
      {"an encrypted CIA", dir / "locked.cia",
       RomProblem{"Encrypted ROM Detected",
                  {"Found 'locked.cia', but it is still encrypted.", "", decrypt_again,
                   std::string(HINT)}}},
      {"a truncated dump", dir / "cut.3ds",
       RomProblem{"Could Not Open ROM",
                  {"Failed to read 'cut.3ds': " + cut_text, "",
                   "Verify the file is a valid decrypted .cia, .3ds, or .cci dump."}}},
      {"a name that is no UTF-8", dir / odd_name,
       RomProblem{"Unsupported ROM Version",
                  {"Found 'rom' with Title ID 00040000000F7F00 (this is the European release).", "",
                   requires_usa, std::string(HINT)}}},
      {"the USA release", dir / "usa.3ds", std::nullopt},
      {"a link to the USA release", dir / "link.3ds", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto checked = validate_rom(c.path, HINT);
    // A row without a problem must give the image; the continue keeps it from the error() checks
    // below, which need a failed result.
    if (!c.problem) {
      ASSERT_TRUE(checked.has_value()) << checked.error().title;
      EXPECT_EQ(checked->header.program_id, t::TITLE_ID);
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), *c.problem);
  }
}

TEST(RomValidation, TheMessagesTakeTheHintAndTheSafeName) {
  const RomProblem select = RomProblem::select_rom(HINT);
  EXPECT_EQ(select.title, "ROM Required");
  ASSERT_EQ(select.paragraphs.size(), 5U);
  EXPECT_EQ(select.paragraphs[1], HINT);
  EXPECT_EQ(select.paragraphs[2], "");
  // The name's bytes are tested, never a lossy conversion of them.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"/games/baserom.cia", "baserom.cia"},
      {"/games/r\xC3\xA9sum\xC3\xA9.3ds", "r\xC3\xA9sum\xC3\xA9.3ds"},
      {"/games/bad\xFF.3ds", "rom"},
      {"/games/half\xC3", "rom"},
      {"/", "rom"},
  };
  // C3 A9 is a complete two-byte character and is kept. A lone C3 lacks its second byte, and "/"
  // has no last component, so both give "rom".
  for (const auto& [path, shown] : names) EXPECT_EQ(rom_display_name(path), shown) << path;
}

}  // namespace
}  // namespace qel
