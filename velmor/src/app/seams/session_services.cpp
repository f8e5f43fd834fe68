// The session start's neighbours: the icon cache, the icon upscaler and the game's artwork and
// stage archives, and stand-ins for the rest.
#include "velmor/src/app/seams/session_services.hpp"

#include "velmor-fs/src/game_image.hpp"
#include "velmor/src/app/icon_cache.hpp"
#include "velmor/src/hud_rom_assets/artwork.hpp"
#include "velmor/src/hud_rom_assets/stage_archives.hpp"
#include "velmor/src/icon_upscale/upscale_icon.hpp"

namespace velmor::app::seams {

SessionServices stand_in_session_services() {
  return {
      .create_recorder = [](const std::filesystem::path&, std::uint64_t) -> RecorderResult {
        return std::unexpected(std::string("input recording is not built in"));
      },
      .open_replay = [](const std::filesystem::path&) -> ReplayResult {
        return std::unexpected(std::string("input replay is not built in"));
      },
      .list_stage_archives =
          [](const ::velmor::fs::GameImage& game) {
            if (!game.romfs) return std::vector<StageArchive>{};
            return hud_rom_assets::list_stage_archives(*game.romfs);
          },
      .extract_hud_assets = [](const ::velmor::fs::GameImage& game) -> std::optional<Picture> {
        auto icon = hud_rom_assets::extract_hud_assets(game);
        if (!icon) return std::nullopt;
        return Picture{icon->width, icon->height, std::move(icon->pixels)};
      },
      .load_cached_icon = &app::load_cached_icon,
      .save_cached_icon = &app::save_cached_icon,
      .upscale_icon = [](std::span<const std::uint8_t> rgba,
                         std::uint32_t side) -> std::optional<Picture> {
        auto upscaled = icon_upscale::upscale_icon(rgba, side);
        if (!upscaled) return std::nullopt;
        return Picture{upscaled->width, upscaled->height, std::move(upscaled->pixels)};
      },
  };
}

}  // namespace velmor::app::seams
