// The first steps of a recompile: the game opened with its update and mods laid over it.
#include "velmor/src/recompile/patched_inputs.hpp"

#include <memory>

#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor-core/src/mods/mod_exheader.hpp"
#include "velmor-core/src/mods/mod_folders.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor/src/recompile/changed_modules.hpp"
#include "velmor/src/recompile/recompile_log.hpp"

namespace velmor::recompile {

std::optional<GameInputs> patched_inputs(const std::filesystem::path& dump,
                                         const std::optional<std::filesystem::path>& update_path,
                                         std::uint64_t title_id,
                                         const std::optional<std::filesystem::path>& data_dir) {
  // This is settled before the dump is opened, so a title with no update path and no mod that
  // matters costs no image load.
  const bool mods_change = data_dir && core::mods::mods_change_game(*data_dir, title_id);
  if (!update_path && !mods_change) return std::nullopt;

  auto image = fs::GameImage::open(dump);
  if (!image) {
    recompile_log().warn("mods: {}: {}", dump.string(), image.error());
    return std::nullopt;
  }
  // A failed load only leaves this false; the run goes on with whatever the mods change.
  const bool updated = update_path && core::System::load_update(*image, *update_path);

  std::optional<std::vector<std::uint8_t>> exheader;
  if (data_dir) {
    if (auto from_mod = core::mods::find_mod_exheader(*image, *data_dir)) {
      exheader = std::move(from_mod->bytes);
    }
  }
  // A mod's header comes first. Otherwise the image's header is copied, which after a successful
  // load_update is the update's.
  if (!exheader && updated) {
    const base::Bytes bytes = image->exheader_bytes();
    exheader.emplace(bytes.begin(), bytes.end());
  }

  (void)core::mods::apply_mods_to_game(*image, data_dir);

  // Code stays empty when it equals the dump's own or can't be read; changed modules can still
  // make a result in either case.
  std::optional<std::vector<std::uint8_t>> code;
  if (auto built = core::mods::patched_code_binary(*image, data_dir); !built) {
    recompile_log().warn("mods: the game's code can't be read: {}", built.error());
  } else if (updated || built->mod_changed) {
    code = std::move(built->bytes);
  }

  auto modules = std::make_shared<ChangedModules>(changed_modules(*image));
  // A replacement header alone is not enough: without new code or a module there is no result.
  if (!code && modules->empty()) return std::nullopt;

  GameInputs out;
  // The paths are copied first, because the list's pointer is moved into the lookup below.
  for (const ChangedModule& m : *modules) out.module_paths.push_back(m.path);
  out.patched.code = std::move(code);
  out.patched.exheader = std::move(exheader);
  // The lookup shares ownership of the list, so it keeps working after this function returns and
  // after the lookup is copied.
  out.patched.romfs_lookup =
      [modules = std::shared_ptr<const ChangedModules>(std::move(modules))](std::string_view path) {
        return lookup_changed_module(*modules, path);
      };
  return out;
}

}  // namespace velmor::recompile
