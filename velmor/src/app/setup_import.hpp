// The setup worker's import: the dump copied into the data folder's game folder in blocks, with
// its progress, under a temporary name that only a whole copy leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor/src/app/game_loading.hpp"

namespace velmor::app {

// The copy's block: progress moves at least once per block.
inline constexpr std::size_t IMPORT_BLOCK_BYTES = 4'194'304;

// The dump being copied, read from its start.
class DumpSource {
 public:
  virtual ~DumpSource() = default;
  // Up to buffer.size() bytes, 0 at the end; an errno when the read fails.
  [[nodiscard]] virtual base::Result<std::size_t, int> read(std::span<std::uint8_t> buffer) = 0;
};

using OpenDumpSource =
    std::function<base::Result<std::unique_ptr<DumpSource>, int>(const std::filesystem::path&)>;

// The file at the path (links followed: the user chose it), opened for reading.
[[nodiscard]] base::Result<std::unique_ptr<DumpSource>, int> open_dump_file(
    const std::filesystem::path& path);

// Copies the dump at `source` to `target`, then deletes the other imported copies in target's
// folder. The copy fails on every read error (an interrupted read is retried) and when it holds
// another size than the source had before the copy began; a failed copy leaves nothing of itself,
// and an earlier file at `target` stays until the whole copy replaces it. The error is the
// user's text.
[[nodiscard]] base::Status<std::string> import_dump(const std::filesystem::path& source,
                                                    const std::filesystem::path& target,
                                                    AotProgress& progress,
                                                    const OpenDumpSource& open = open_dump_file);

// Deletes what an import cut short (a crash, a kill) left in the game folder: the temporaries
// "<imported name>.tmp.XXXXXX" it copies into. One that an import of another process still holds
// is kept.
void remove_stale_import_copies(const std::filesystem::path& game_folder);

}  // namespace velmor::app
