// A games folder of test dumps for the library scan's tests: games with and without an SMDH,
// refused dumps, add-ons of every kind, and names that are not game files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "testing/fixtures/byte_writer.hpp"
#include "testing/fixtures/romfs_writer.hpp"
#include "testing/fixtures/title_writer.hpp"

namespace velmor::library::testing {

namespace t = velmor::testing;

inline constexpr std::uint64_t BETA_TITLE = 0x0004000000001000;   // GAME.3DS
inline constexpr std::uint64_t ALPHA_TITLE = 0x0004000000002000;  // game.Cia
inline constexpr std::uint64_t SEALED_TITLE = 0x0004000000003000;
inline constexpr std::uint64_t CHILD_TITLE = 0x0004000100004000;  // its game is missing
inline constexpr std::uint64_t PLAIN_TITLE = 0x0004000000006000;  // no SMDH

inline t::Bytes smdh_titled(const std::string& title, const std::string& publisher) {
  t::SmdhFields smdh;
  smdh.short_title = title;
  smdh.publisher = publisher;
  return t::smdh_image(smdh);
}

// An English title beyond ASCII.
inline t::Bytes smdh_english(const std::u16string& title) {
  t::SmdhFields smdh;
  smdh.short_title = "";
  smdh.publisher = "";
  smdh.language_titles[1] = title;
  return t::smdh_image(smdh);
}

inline t::NcchFields game_fields(std::uint64_t title_id, std::optional<t::Bytes> smdh) {
  t::NcchFields fields;
  fields.program_id = title_id;
  fields.exheader.program_id = title_id;
  if (smdh) fields.exefs.push_back({"icon", std::move(*smdh)});
  return fields;
}

inline t::Bytes game_cia(const t::NcchFields& fields, std::uint64_t cia_title,
                         std::uint16_t version = 0, std::uint16_t type = 0) {
  t::CiaFields cia;
  cia.title_id = cia_title;
  cia.title_version = version;
  cia.contents = {{.index = 0, .type = type, .data = t::ncch_image(fields).bytes}};
  return t::cia_image(cia).bytes;
}

// An add-on CIA of a title: its content is a small NCCH of the same title.
inline t::Bytes add_on_cia(std::uint64_t title_id, std::uint16_t version, bool encrypted = false) {
  return game_cia(game_fields(title_id, std::nullopt), title_id, version, encrypted ? 1 : 0);
}

inline void write_file(const std::filesystem::path& path, const t::Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The games of the folder and what refuses to play. Two games (GAME.3DS "beta" with two
// updates, game.Cia "Alpha"), one without an SMDH, and titles that sort by Unicode case.
inline void write_library_folder(const std::filesystem::path& folder) {
  write_file(
      folder / "GAME.3DS",
      t::ncsd_image({t::ncch_image(game_fields(BETA_TITLE, smdh_titled("beta", "Bee"))).bytes})
          .bytes);
  const t::NcchFields alpha = game_fields(ALPHA_TITLE, smdh_titled("Alpha", "Ay"));
  write_file(folder / "game.Cia", game_cia(alpha, ALPHA_TITLE));
  // Not game files: a name that is only an extension, another extension, a sub-folder's file.
  write_file(folder / ".3ds", t::ncch_image(alpha).bytes);
  write_file(folder / "game.3ds.bak", t::ncch_image(alpha).bytes);
  write_file(folder / "sub" / "inner.3ds", t::ncch_image(alpha).bytes);

  write_file(folder / "x.cia", {});
  t::NcchFields sealed = game_fields(SEALED_TITLE, smdh_titled("Sealed", "S"));
  sealed.no_crypto = false;
  sealed.crypto_method = 1;
  write_file(folder / "sealed.3ds", t::ncch_image(sealed).bytes);
  write_file(folder / "sealed_cia.cia",
             game_cia(game_fields(0x0004000000003100, std::nullopt), 0x0004000000003100, 0, 1));
  t::NcchFields damaged = game_fields(0x0004000000003200, std::nullopt);
  damaged.romfs = t::RomfsWriter().file("a.bin", "data").build().bytes;
  const t::NcchImage damaged_image = t::ncch_image(damaged);
  t::ByteWriter broken;
  broken.bytes() = damaged_image.bytes;
  broken.u32(damaged_image.romfs_offset, 0);  // the IVFC magic
  write_file(folder / "damaged.cxi", broken.take());
  write_file(folder / "aardvark.cci", t::Bytes(0x1000, 0xAB));

  write_file(folder / "upd_low.cia", add_on_cia(0x0004000E00001000, 1040));
  write_file(folder / "upd_high.cia", add_on_cia(0x0004000E00001000, 2080));
  write_file(folder / "upd_sealed.cia", add_on_cia(0x0004000E00001000, 4000, true));
  write_file(folder / "dlc.cia", add_on_cia(0x0004008C00003000, 0));  // its game is encrypted
  write_file(folder / "child.cia", add_on_cia(CHILD_TITLE, 0));

  write_file(folder / "plain.cxi", t::ncch_image(game_fields(PLAIN_TITLE, std::nullopt)).bytes);
  t::SmdhFields japanese;
  japanese.short_title = "";
  japanese.language_titles[1] = u"  ";  // English: blank
  japanese.language_titles[0] = u"\u65E5\u672C";
  write_file(folder / "japan.3ds",
             t::ncch_image(game_fields(0x0004000000007000, t::smdh_image(japanese))).bytes);
  write_file(folder / "emile.3ds",
             t::ncch_image(game_fields(0x0004000000005001, smdh_titled("emile", ""))).bytes);
  write_file(folder / "f.3ds",
             t::ncch_image(game_fields(0x0004000000005002, smdh_titled("f", ""))).bytes);
  write_file(folder / "eclair.3ds",
             t::ncch_image(game_fields(0x0004000000005003, smdh_english(u"\u00E9clair"))).bytes);
  write_file(folder / "Emile2.3ds",
             t::ncch_image(game_fields(0x0004000000005004, smdh_english(u"\u00C9mile"))).bytes);
}

}  // namespace velmor::library::testing
