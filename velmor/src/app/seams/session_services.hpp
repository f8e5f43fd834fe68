// What a session start asks of its neighbours: the input recorder and the recording played back,
// the ported game's stage archives and artwork, and the window icon's cache and upscaler. The
// application holds them as replaceable functions; a build without a neighbour has its stand-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-core/src/input/console_input.hpp"
#include "velmor-core/src/replay/input_replay.hpp"
#include "velmor/src/platform/sdl/window.hpp"

namespace velmor::fs {
struct GameImage;
}

namespace velmor::app::seams {

// An RGBA picture, 4 bytes a pixel, rows top down.
using Picture = platform::sdl::Icon;

// One input of a recording and the frame from which it holds.
using ReplayEntry = core::replay::ReplayEntry;

// A recording being played back; the frame step moves `position` on and keeps the input in force.
using InputReplay = core::replay::InputReplay;

// The console input of a session written to a file; dropping it flushes and closes the file.
class InputRecorder {
 public:
  virtual ~InputRecorder() = default;
  // One frame's input: an unchanged one only raises the repeat count.
  virtual void record(const core::input::ConsoleInput& input) = 0;
};

// A RomFS byte range of the ported game's per-chapter archives. Offsets count from the start of
// the RomFS's level 3 (its file-data region's offset plus the file's data offset), not from the
// image; `end` saturates at the largest u64.
struct StageArchive {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  std::uint8_t kind = 0;  // 0 a chapter archive, 1 another archive
  std::uint8_t chapter = 0;

  bool operator==(const StageArchive&) const = default;
};

using RecorderResult = base::Result<std::unique_ptr<InputRecorder>, std::string>;
using ReplayResult = base::Result<InputReplay, std::string>;

struct SessionServices {
  // Creates the file with the boot's console clock in its header; the error's display text.
  std::function<RecorderResult(const std::filesystem::path& path, std::uint64_t clock_ms)>
      create_recorder;
  // Reads a whole recording; the error text ("bad recording, ..." or the system's).
  std::function<ReplayResult(const std::filesystem::path& path)> open_replay;
  // The ported game's archives that exist in its RomFS, in a fixed order.
  std::function<std::vector<StageArchive>(const ::velmor::fs::GameImage& game)> list_stage_archives;
  // One 256 x 256 picture from the game's own artwork; none when it cannot be read.
  std::function<std::optional<Picture>(const ::velmor::fs::GameImage& game)> extract_hud_assets;
  // <data>/cache/rom_icon_v2.png; none when missing or unreadable.
  std::function<std::optional<Picture>(const std::filesystem::path& data_dir)> load_cached_icon;
  // Writes that file through a temporary moved into place; failures are not reported.
  std::function<void(const std::filesystem::path& data_dir, const Picture& picture)>
      save_cached_icon;
  // A larger copy of a square icon for the window; none when the bytes do not match the side.
  std::function<std::optional<Picture>(std::span<const std::uint8_t> rgba, std::uint32_t side)>
      upscale_icon;
};

// The input recorder and the recording reader, the icon cache in the data folder
// (icon_cache.hpp), the icon upscaler, the game's stage archives and artwork.
[[nodiscard]] SessionServices built_in_session_services();

}  // namespace velmor::app::seams
