// Reading input recordings.
#include "velmor-core/src/replay/input_replay.hpp"

#include <charconv>
#include <optional>
#include <string>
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

// A bad line as its message quotes it: its first 80 characters, then "..." when there is more,
// so that a huge line is not copied into every message that shows it.
std::string quoted_line(std::string_view line) {
  constexpr std::size_t SHOWN_CHARACTERS = 80;
  std::size_t characters = 0;
  for (std::size_t at = 0; at < line.size(); ++at) {
    if ((static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) continue;
    if (characters == SHOWN_CHARACTERS) return std::string(line.substr(0, at)) + "...";
    ++characters;
  }
  return std::string(line);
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
    if (!entry) return std::unexpected(bad_recording_error(quoted_line(*line)));
    replay.entries.push_back(*entry);
  }
  return replay;
}

}  // namespace velmor::core::replay
