// The enhancements list's reader.
#include "velmor-core/src/cheats/enhancements_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "velmor-base/src/text.hpp"

// Reads a line-based list of codes, linked into the program as a byte array, into cheat records
// for one title and build. A `=` header selects a title, a line with `|` starts an entry for one
// build, and other lines except comments are code for the entry that is open.
// enhancements_for_title parses the list, then builds each cheat's notes and matches its name
// against the user's choices. Nothing is kept between calls.
extern const std::uint8_t velmor_enhancements_list[];
extern const std::size_t velmor_enhancements_list_size;

namespace velmor::core::cheats {
namespace {

// The first run of non-blank characters of a header, as a 64-bit hexadecimal number.
std::optional<std::uint64_t> header_title_id(std::string_view rest) {
  rest = base::trim_whitespace(rest);
  rest = rest.substr(0, rest.find_first_of(" \t\v\f\r"));
  // from_chars takes no plus sign, so "+123500" must lose it to read as 0x123500.
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, 16);
  // Parsing stops at the first character that is no hex digit, so the end is checked too;
  // otherwise "12x4" would pass as 0x12.
  if (error != std::errc{} || end != rest.data() + rest.size()) return std::nullopt;
  return value;
}

// Field `index` of an entry line, trimmed; empty when the line has fewer.
std::string field(std::string_view line, std::size_t index) {
  for (std::size_t i = 0; i < index; ++i) {
    const std::size_t bar = line.find('|');
    if (bar == std::string_view::npos) return {};
    line.remove_prefix(bar + 1);
  }
  return std::string(base::trim_whitespace(line.substr(0, line.find('|'))));
}

}  // namespace

std::string_view stored_enhancements() {
  return {reinterpret_cast<const char*>(velmor_enhancements_list), velmor_enhancements_list_size};
}

std::vector<Enhancement> parse_enhancements(std::uint64_t title_id, std::string_view build,
                                            std::string_view list) {
  std::vector<Enhancement> out;
  bool applies = false;
  bool open = false;
  base::for_each_line(list, [&](std::string_view raw) {
    const std::string_view line = base::trim_whitespace(raw);
    if (line.empty() || line.starts_with('#')) return;
    if (line.starts_with('=')) {
      const auto id = header_title_id(line.substr(1));
      applies = id && *id == title_id;
      // Without this, code lines after a second header for the same title would join the last
      // entry of the section before.
      open = false;
    } else if (line.find('|') != std::string_view::npos) {
      if (!applies) return;
      const std::string entry_build = field(line, 1);
      // An entry for another build closes the previous one, so its code lines are dropped rather
      // than appended there.
      open = entry_build == "any" || entry_build == build;
      if (open) out.push_back({field(line, 0), field(line, 2), field(line, 3), {}});
    } else if (applies && open) {
      out.back().code_lines.emplace_back(line);
    }
  });
  return out;
}

std::vector<Cheat> enhancements_for_title(std::uint64_t title_id, std::string_view build,
                                          const std::vector<std::string>& chosen,
                                          std::string_view list) {
  std::vector<Cheat> out;
  for (Enhancement& e : parse_enhancements(title_id, build, list)) {
    std::vector<std::string> notes;
    if (!e.note.empty()) notes.push_back(std::move(e.note));
    notes.push_back(fmt::format("Frame-rate code by {}.", e.author));
    // Looked up before the next statement moves the name out of `e`.
    const bool enabled = std::find(chosen.begin(), chosen.end(), e.name) != chosen.end();
    Cheat cheat = Cheat::create(std::move(e.name), std::move(e.code_lines), std::move(notes));
    cheat.enhancement = true;
    cheat.enabled = enabled;
    out.push_back(std::move(cheat));
  }
  return out;
}

}  // namespace velmor::core::cheats
