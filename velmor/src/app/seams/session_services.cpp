// The session start's neighbours: the input recorder and the recording reader, the icon cache,
// the icon upscaler and the game's artwork and stage archives.
#include "velmor/src/app/seams/session_services.hpp"

#include "velmor-core/src/replay/input_recorder.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor/src/app/icon_cache.hpp"
#include "velmor/src/hud_rom_assets/artwork.hpp"
#include "velmor/src/hud_rom_assets/stage_archives.hpp"
#include "velmor/src/icon_upscale/upscale_icon.hpp"

namespace velmor::app::seams {
namespace {

// Binds the session start's function table to the recorder, replay reader, icon cache, upscaler
// and artwork readers. The entries adapt results to the table's types: recorder and replay errors
// shrink to their message text, and artwork and upscaled icons become a Picture. The recorder is
// wrapped in a class that forwards each input through the InputRecorder interface. The lambdas
// capture nothing, so sessions share no state through the table.
class FileInputRecorder final : public InputRecorder {
 public:
  explicit FileInputRecorder(core::replay::InputRecorder recorder)
      : recorder_(std::move(recorder)) {}
  void record(const core::input::ConsoleInput& input) override { recorder_.record(input); }

 private:
  core::replay::InputRecorder recorder_;
};

}  // namespace

SessionServices built_in_session_services() {
  return {
      .create_recorder = [](const std::filesystem::path& path,
                            std::uint64_t clock_ms) -> RecorderResult {
        auto recorder = core::replay::InputRecorder::create(path, clock_ms);
        if (!recorder) return std::unexpected(std::move(recorder.error().message));
        // The caller owns the wrapper, and dropping it destroys the wrapped recorder through the
        // virtual destructor.
        return std::make_unique<FileInputRecorder>(std::move(*recorder));
      },
      .open_replay = [](const std::filesystem::path& path) -> ReplayResult {
        auto replay = core::replay::InputReplay::open(path);
        if (!replay) return std::unexpected(std::move(replay.error().message));
        return std::move(*replay);
      },
      .list_stage_archives =
          [](const ::velmor::fs::GameImage& game) {
            // An image without a RomFS has no archives, and the pointer must be tested before it
            // is dereferenced. The empty vector is spelled out because the lambda deduces its
            // return type, which a bare {} would not allow.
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
        // Width and height come from the result, not from `side`, so the caller must read the new
        // size from the Picture.
        auto upscaled = icon_upscale::upscale_icon(rgba, side);
        if (!upscaled) return std::nullopt;
        return Picture{upscaled->width, upscaled->height, std::move(upscaled->pixels)};
      },
  };
}

}  // namespace velmor::app::seams
