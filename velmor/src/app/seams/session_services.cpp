// The session start's neighbours: the icon cache and the icon upscaler, and stand-ins for the
// rest.
#include "velmor/src/app/seams/session_services.hpp"

#include "velmor/src/app/icon_cache.hpp"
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
          [](const ::velmor::fs::GameImage&) { return std::vector<StageArchive>{}; },
      .extract_hud_assets = [](const ::velmor::fs::GameImage&) { return std::optional<Picture>{}; },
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
