// Reading input recordings.
#include "velmor-core/src/replay/input_replay.hpp"

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "velmor-base/src/text.hpp"

namespace velmor::core::replay {
namespace {

// The value of the clock line: "clock ", then a decimal u64 with an optional "+", white space
// around it allowed.
std::optional<std::uint64_t> clock_value(std::string_view line) {
  constexpr std::string_view PREFIX = "clock ";
  if (!line.starts_with(PREFIX)) return std::nullopt;
  std::string_view digits = base::trim_whitespace(line.substr(PREFIX.size()));
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

}  // namespace

base::Result<InputReplay, IoError> InputReplay::open(const std::filesystem::path& path) {
  VELMOR_TRY(auto reader, BufferedReader::open(path));
  return read(reader);
}

base::Result<InputReplay, IoError> InputReplay::read(BufferedReader& reader) {
  VELMOR_TRY(const auto first, read_line_trimmed(reader));
  if (!first) return std::unexpected(bad_recording_error("empty"));
  const auto clock = clock_value(*first);
  if (!clock) return std::unexpected(bad_recording_error("no clock"));
  InputReplay replay;
  replay.clock_ms = *clock;
  for (;;) {
    VELMOR_TRY(const auto line, read_line_trimmed(reader));
    if (!line) break;
    auto entry = read_recording_line(*line);
    if (!entry) return std::unexpected(bad_recording_error(*line));
    replay.entries.push_back(*entry);
  }
  return replay;
}

}  // namespace velmor::core::replay
