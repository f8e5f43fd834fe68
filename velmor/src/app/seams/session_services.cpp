// The session start's neighbours: the icon cache, and stand-ins for the rest.
#include "velmor/src/app/seams/session_services.hpp"

#include "velmor/src/app/icon_cache.hpp"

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
      .upscale_icon = [](std::span<const std::uint8_t>,
                         std::uint32_t) { return std::optional<Picture>{}; },
  };
}

}  // namespace velmor::app::seams
