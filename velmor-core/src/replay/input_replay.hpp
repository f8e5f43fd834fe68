// A recording read whole for playback: its entries, the clock it was made with, and where the
// playback stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-core/src/input/console_input.hpp"
#include "velmor-core/src/replay/line_reader.hpp"
#include "velmor-core/src/replay/recording_line.hpp"
#include "velmor-core/src/replay/replay_error.hpp"

namespace velmor::core::replay {

struct InputReplay {
  // Reads and checks the whole file; the file's own errors pass through, a file that is not a
  // recording is "bad recording, {}" with "empty", "no clock" or the offending line.
  [[nodiscard]] static base::Result<InputReplay, IoError> open(const std::filesystem::path& path);
  // The same over any reader.
  [[nodiscard]] static base::Result<InputReplay, IoError> read(BufferedReader& reader);

  std::vector<ReplayEntry> entries;  // in file order
  std::uint64_t clock_ms = 0;        // the console clock it was made with, ms since 1900-01-01
  std::size_t position = 0;          // the next entry
  input::ConsoleInput current{};     // the input in force
};

}  // namespace velmor::core::replay
