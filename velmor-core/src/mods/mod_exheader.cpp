// Looking for a mod's extended header in the active mod folders.
#include "velmor-core/src/mods/mod_exheader.hpp"

#include "velmor-core/src/mods/mod_files.hpp"
#include "velmor-core/src/mods/mod_folders.hpp"
#include "velmor-core/src/mods/mods_log.hpp"
#include "velmor-fs/src/game_image.hpp"

namespace velmor::core::mods {

// Walks the active mod folders in priority order and hands back the first extended header that
// passes the length, parse and text address checks. A folder that fails one is skipped, so a mod
// of lower priority can still supply the header. Raw bytes and parsed form are returned together
// and must agree, so a change to one is made to the other.
std::optional<ModExheader> find_mod_exheader(const fs::GameImage& image,
                                             const std::filesystem::path& data_dir) {
  for (const std::filesystem::path& dir : active_mod_dirs(data_dir, image.header.program_id)) {
    const auto path = mod_exheader_path(dir);
    if (!path) continue;
    auto bytes = read_mod_file(*path);
    if (!bytes) continue;
    if (bytes->size() < fs::EXHEADER_SIZE) {
      mods_log().warn("mods: {} is {} bytes, an exheader has {}", path->string(), bytes->size(),
                      fs::EXHEADER_SIZE);
      continue;
    }
    // The size check above makes this a cut, never a zero-filled extension.
    bytes->resize(fs::EXHEADER_SIZE);
    auto parsed = fs::ExHeader::parse(*bytes);
    if (!parsed) {
      mods_log().warn("mods: {}: {}", path->string(), parsed.error());
      continue;
    }
    if (parsed->text.address != image.exheader.text.address) {
      mods_log().warn("mods: {} is not this game's exheader, or is still encrypted, it is left out",
                      path->string());
      continue;
    }
    // Only bit 0 of byte 0x0D changes: with an uncompressed game 0x03 becomes 0x02, with a
    // compressed one 0x02 becomes 0x03.
    const bool compressed = image.exheader.compress_code;
    (*bytes)[0x0D] = static_cast<std::uint8_t>(((*bytes)[0x0D] & ~1u) | (compressed ? 1u : 0u));
    parsed->compress_code = compressed;
    return ModExheader{*path, std::move(*bytes), std::move(*parsed)};
  }
  return std::nullopt;
}

}  // namespace velmor::core::mods
