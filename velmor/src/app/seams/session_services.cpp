// The stand-ins of the session start's neighbours.
#include "velmor/src/app/seams/session_services.hpp"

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
      .load_cached_icon = [](const std::filesystem::path&) { return std::optional<Picture>{}; },
      .save_cached_icon = [](const std::filesystem::path&, const Picture&) {},
      .upscale_icon = [](std::span<const std::uint8_t>,
                         std::uint32_t) { return std::optional<Picture>{}; },
  };
}

}  // namespace velmor::app::seams
