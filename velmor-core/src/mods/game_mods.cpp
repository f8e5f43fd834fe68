// The mods laid over the game, and the title's code with the mods' replacement and patches.
#include "velmor-core/src/mods/game_mods.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "velmor-base/src/files.hpp"
#include "velmor-core/src/mods/mod_exheader.hpp"
#include "velmor-core/src/mods/mod_files.hpp"
#include "velmor-core/src/mods/mod_folders.hpp"
#include "velmor-core/src/mods/mod_manifest.hpp"
#include "velmor-core/src/mods/mods_log.hpp"
#include "velmor-fs/src/blz.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-fs/src/layered.hpp"
#include "velmor-fs/src/patch.hpp"

namespace velmor::core::mods {
namespace {

// Turns a title's game image and its mod folders into what is loaded: the code as bytes, the RomFS
// laid in place. patched_code_binary takes ".code" from the innermost update, found here by
// following the update links to the end, and works on a copy; apply_mods_to_game changes the image
// it is given. Mods are looked up by the game's own title ID, also for the update. A mod file that
// can't be used is logged and passed over, while missing or undecodable game code is returned as
// an error. The path functions at the end build on mods_root.
const fs::GameImage& newest_layer(const fs::GameImage& image) {
  const fs::GameImage* newest = &image;
  while (newest->update) newest = &newest->update->image;
  return *newest;
}

// The size of the decompressed code by the extended header.
std::uint64_t expected_code_size(const fs::ExHeader& h) {
  // Text and read-only data count in pages of 4096 bytes, data in bytes: 1 + 1 pages and 0x1000
  // bytes of data give 0x3000. The first count is widened so that the sum and product are taken in
  // 64 bits.
  return (std::uint64_t{h.text.pages} + h.rodata.pages) * 4096 + h.data.size;
}

LayerStats stats_of(const fs::GameImage& image) {
  // An image that nothing was laid over counts as zeros.
  if (!image.layered) return {};
  const fs::LayeredRomFs& l = *image.layered;
  return {l.replaced(), l.added(), l.patched(), l.removed()};
}

void replace_code(const std::filesystem::path& path, std::uint64_t expected,
                  std::vector<std::uint8_t>& code) {
  auto bytes = read_mod_file(path);
  // The code stays as it was, so the patches of the same folder still apply to it.
  if (!bytes) {
    mods_log().warn("mods: {}: {}", path.string(), bytes.error());
    return;
  }
  // A file shorter than the header's size may be BLZ data. If it doesn't unpack it is used as
  // read, and a file of the full size or more is not tried at all.
  if (bytes->size() < expected) {
    if (auto unpacked = fs::blz_decompress(*bytes)) *bytes = std::move(*unpacked);
  }
  // Replaces the whole code, and with it whatever folders of lower priority had done.
  code = std::move(*bytes);
  mods_log().info("mods: the game's code is {}", path.string());
}

template <class Apply>
void patch_code(const std::filesystem::path& path, Apply apply, std::vector<std::uint8_t>& code) {
  auto patch = read_mod_file(path);
  if (!patch) {
    mods_log().warn("mods: {}: {}", path.string(), patch.error());
    return;
  }
  // The result is a new buffer and code is assigned only on success, so a failed patch leaves no
  // half-changed bytes.
  auto patched = apply(*patch, code);
  if (!patched) {
    mods_log().warn("mods: {}: {}", path.string(), patched.error());
    return;
  }
  code = std::move(*patched);
  mods_log().info("mods: {} patched the game's code", path.string());
}

}  // namespace

base::Result<PatchedCode, fs::FsError> patched_code_binary(
    const fs::GameImage& image, const std::optional<std::filesystem::path>& data_dir) {
  const fs::GameImage& newest = newest_layer(image);
  const std::optional<base::Bytes> packed = newest.exefs_file(".code");
  if (!packed) return std::unexpected(fs::FsError::no_code_section());
  std::vector<std::uint8_t> game;
  // The flag must come from the same layer as the bytes, since a game and its update may be stored
  // differently.
  if (newest.exheader.compress_code) {
    VELMOR_TRY(game, fs::blz_decompress(*packed));
  } else {
    game.assign(packed->begin(), packed->end());
  }
  if (!data_dir) return PatchedCode{std::move(game), false};

  const std::uint64_t expected = expected_code_size(image.exheader);
  const std::vector<std::filesystem::path> dirs =
      active_mod_dirs(*data_dir, image.header.program_id);
  // A copy, because the untouched code is needed for the comparison at the end.
  std::vector<std::uint8_t> code = game;
  // The list begins with the highest priority, so it is walked backwards to let that folder have
  // the last word: {a, c, root} is applied as root, c, a.
  for (auto dir = dirs.rbegin(); dir != dirs.rend(); ++dir) {
    // Within a folder the replacement comes first, then IPS, then BPS, so a mod's patches work on
    // its own code.bin.
    if (const auto bin = mod_code_file(*dir, "code.bin")) replace_code(*bin, expected, code);
    if (const auto ips = mod_code_file(*dir, "code.ips")) {
      patch_code(*ips, [](base::Bytes p, base::Bytes s) { return fs::apply_ips(p, s); }, code);
    }
    if (const auto bps = mod_code_file(*dir, "code.bps")) {
      patch_code(*bps, [](base::Bytes p, base::Bytes s) { return fs::apply_bps(p, s); }, code);
    }
  }
  // Judged by the bytes, not by whether a patch ran: one that writes back what was there leaves
  // this false.
  const bool changed = code != game;
  return PatchedCode{std::move(code), changed};
}

LayerStats apply_mods_to_game(fs::GameImage& image,
                              const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir) return {};
  const std::vector<std::filesystem::path> dirs =
      active_mod_dirs(*data_dir, image.header.program_id);
  if (dirs.empty()) return {};

  if (auto exheader = find_mod_exheader(image, *data_dir)) {
    mods_log().info("mods: the game's exheader is {}", exheader->path.string());
    image.exheader = std::move(exheader->exheader);
  }

  LayerStats total;
  // Three outcomes: an error, false when the folders hold nothing for the RomFS, and true when a
  // layer was laid.
  if (auto laid = fs::layered_romfs(image, dirs); !laid) {
    mods_log().warn("mods: active mods can't be laid over the game: {}", laid.error());
  } else if (!*laid) {
    mods_log().info("mods: active mod folders change nothing in the game's files");
  } else {
    total = stats_of(image);
    mods_log().info("mods ({} dir{}): {} files replaced, {} added, {} patched, {} removed",
                    dirs.size(), dirs.size() == 1 ? "" : "s", total.replaced, total.added,
                    total.patched, total.removed);
  }

  // The update has a RomFS of its own and gets the same folders. It is tried even when the game's
  // layering failed.
  if (image.update) {
    fs::GameImage& update = image.update->image;
    if (auto laid = fs::layered_romfs(update, dirs); !laid) {
      mods_log().warn("mods: active mods can't be laid over the update: {}", laid.error());
    } else if (*laid) {
      const LayerStats own = stats_of(update);
      // A file replaced in both counts twice: one in the game and one in the update give 2.
      total.replaced += own.replaced;
      total.added += own.added;
      total.patched += own.patched;
      total.removed += own.removed;
      mods_log().info("mods over the update's files: {} replaced, {} added, {} patched, {} removed",
                      own.replaced, own.added, own.patched, own.removed);
    }
  }
  return total;
}

std::filesystem::path mods_root(const std::filesystem::path& data_dir, std::uint64_t title_id) {
  const std::filesystem::path mods = data_dir / "mods";
  // The ID is padded with zeros to 16 hex digits. This spelling wins when both folders exist.
  std::filesystem::path upper = mods / fmt::format("{:016X}", title_id);
  if (base::entry_kind(upper)) return upper;
  std::filesystem::path lower = mods / fmt::format("{:016x}", title_id);
  if (base::entry_kind(lower)) return lower;
  // Neither exists, so callers get a path that is not there yet.
  return upper;
}

std::filesystem::path mods_library_dir(const std::filesystem::path& data_dir,
                                       std::uint64_t title_id) {
  return mods_root(data_dir, title_id) / "library";
}

std::filesystem::path mods_texture_dir(const std::filesystem::path& data_dir,
                                       std::uint64_t title_id) {
  return mods_root(data_dir, title_id) / "textures";
}

std::filesystem::path mod_library_entry_dir(const std::filesystem::path& data_dir,
                                            std::uint64_t title_id, std::string_view id) {
  return mods_library_dir(data_dir, title_id) / std::filesystem::path(id);
}

std::vector<std::filesystem::path> active_texture_pack_dirs(const std::filesystem::path& data_dir,
                                                            std::uint64_t title_id) {
  std::vector<std::filesystem::path> dirs;
  std::error_code ec;
  for (const ModEntry& entry : ModManifest::load(data_dir, title_id).mods) {
    if (!entry.enabled) continue;
    std::filesystem::path textures =
        mod_library_entry_dir(data_dir, title_id, entry.id) / "textures";
    // Called with an error code, so a missing folder gives false and doesn't throw.
    if (std::filesystem::is_directory(textures, ec)) dirs.push_back(std::move(textures));
  }
  // Comes last whatever the manifest says.
  std::filesystem::path loose = mods_texture_dir(data_dir, title_id);
  if (std::filesystem::is_directory(loose, ec)) dirs.push_back(std::move(loose));
  return dirs;
}

}  // namespace velmor::core::mods
