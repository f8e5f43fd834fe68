// The title's code and the mod folders the loader looks at.
#include "velmor-core/src/mods/game_mods.hpp"

#include <fmt/format.h>

#include "velmor-fs/src/blz.hpp"
#include "velmor-fs/src/game_image.hpp"

namespace velmor::core::mods {

base::Result<PatchedCode, fs::FsError> patched_code_binary(
    const fs::GameImage& image, const std::optional<std::filesystem::path>& /*data_dir*/) {
  // exefs_file searches the update layers first; the extended header is already the update's.
  const std::optional<base::Bytes> code = image.exefs_file(".code");
  if (!code) return std::unexpected(fs::FsError::no_code_section());
  PatchedCode out;
  if (image.exheader.compress_code) {
    VELMOR_TRY(out.bytes, fs::blz_decompress(*code));
  } else {
    out.bytes.assign(code->begin(), code->end());
  }
  return out;
}

void apply_mods_to_game(fs::GameImage& /*image*/,
                        const std::optional<std::filesystem::path>& /*data_dir*/) {
  // No mod is active until the mod manifest and content readers are in: nothing to lay.
}

std::filesystem::path mods_root(const std::filesystem::path& data_dir, std::uint64_t title_id) {
  return data_dir / "mods" / fmt::format("{:016X}", title_id);
}

std::vector<std::filesystem::path> active_texture_pack_dirs(const std::filesystem::path& data_dir,
                                                            std::uint64_t title_id) {
  return {mods_root(data_dir, title_id) / "textures"};
}

}  // namespace velmor::core::mods
