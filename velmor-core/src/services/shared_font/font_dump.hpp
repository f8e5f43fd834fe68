// The search for a dump of the console's own system font, which the applet service prefers to
// the generated one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace velmor::core::services::shared_font {

// The places a dump may lie, in the order they are tried: two names relative to the working
// directory, the same under the data folder when there is one, then three fixed paths passed to
// the host as they stand.
[[nodiscard]] std::vector<std::filesystem::path> font_dump_candidates(
    const std::optional<std::filesystem::path>& data_folder);

// The whole file (an empty one too), with a log line naming it; nothing when it cannot be read
// or is larger than a font image can be (MAPPABLE_FONT_BYTES), which is warned of.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> read_font_dump(
    const std::filesystem::path& path);

// The bytes of the first candidate read_font_dump reads; nothing when none can be read.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> first_readable_candidate(
    std::span<const std::filesystem::path> candidates);

}  // namespace velmor::core::services::shared_font
