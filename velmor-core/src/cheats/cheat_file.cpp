// The cheat file's text in both directions, and the parsing of one code line.
#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "velmor-base/src/files.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-core/src/cheats/cheat_list.hpp"

namespace velmor::core::cheats {
namespace {

// Turns cheat file text into Cheat records and back. Loading reads the whole file, cleans each
// line and sorts it into a PendingCheat, which finish turns into a Cheat when the next header
// arrives and once more at the end of the text. Cheat::create then parses the code lines, leaving
// an empty entry for each one that does not parse. Saving writes the stored text and not the
// parsed words, so such lines survive a load and a save.
constexpr std::string_view ENABLED_MARK = "*viviz_enabled";

std::optional<std::uint32_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
  return std::nullopt;
}

// Eight bytes of one word; a leading "+" takes the place of the first digit.
std::optional<std::uint32_t> parse_word(std::string_view text) {
  // Only the first character may be a plus: "+1234567" gives 0x01234567, while "2000+000" fails in
  // hex_digit.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  for (const char c : text) {
    const auto digit = hex_digit(c);
    if (!digit) return std::nullopt;
    value = (value << 4) | *digit;
  }
  return value;
}

// The text without its last UTF-8 character, every byte of it.
std::string_view drop_last_character(std::string_view text) {
  std::size_t end = text.size();
  if (end == 0) return text;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte: for C3 A9 it stops at
  // C3, and both bytes go.
  --end;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

struct PendingCheat {
  std::string name;
  std::vector<std::string> notes;
  std::vector<std::string> lines;
  bool enabled = false;
  bool named = false;  // a header started it
};

// A header makes a cheat even without code lines, as the writer writes one; before the first
// header only code lines do.
void finish(PendingCheat& pending, CheatList& list) {
  // Also drops the blank record that load starts with when the file opens with a header.
  if (!pending.named && pending.lines.empty()) return;
  Cheat cheat =
      Cheat::create(std::move(pending.name), std::move(pending.lines), std::move(pending.notes));
  cheat.enabled = pending.enabled;
  list.cheats.push_back(std::move(cheat));
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
  auto file = base::RegularFile::open(path);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> bytes(file->size());
  // A short read counts as a failure, so load gives an empty list rather than part of the cheats.
  if (file->pread_full(0, bytes) != bytes.size()) return std::nullopt;
  return base::utf8_lossy(bytes);
}

}  // namespace

std::optional<CheatLine> parse_cheat_line(std::string_view line) {
  if (line.size() != 17) return std::nullopt;
  // parse_word never sees the separator at index 8, so this test is what keeps a non-ASCII byte
  // out of it.
  if (std::ranges::any_of(line, [](char c) { return static_cast<unsigned char>(c) > 0x7F; })) {
    return std::nullopt;
  }
  const auto raw = parse_word(line.substr(0, 8));
  const auto value = parse_word(line.substr(9, 8));
  if (!raw || !value) return std::nullopt;
  // The top digit 0xD needs a second digit to tell its codes apart: 0xD3000000 has kind 0xD3, but
  // 0xE0100000 has kind 0xE.
  const auto top = static_cast<std::uint8_t>(*raw >> 28);
  return CheatLine{.raw = *raw,
                   .address = *raw & 0x0FFFFFFF,
                   .value = *value,
                   .kind = top == 0xD ? static_cast<std::uint8_t>(*raw >> 24) : top};
}

Cheat Cheat::create(std::string name, std::vector<std::string> lines,
                    std::vector<std::string> notes) {
  Cheat cheat;
  cheat.name = std::move(name);
  cheat.notes = std::move(notes);
  cheat.lines = std::move(lines);
  cheat.parsed.reserve(cheat.lines.size());
  // One entry per line, parsed or not, keeps parsed[i] in step with lines[i].
  for (const std::string& line : cheat.lines) cheat.parsed.push_back(parse_cheat_line(line));
  return cheat;
}

CheatList CheatList::load(const std::filesystem::path& path) {
  CheatList list;
  const std::optional<std::string> text = read_text(path);
  if (!text) return list;
  PendingCheat pending;
  base::for_each_line(*text, [&](std::string_view raw) {
    // Files saved as 16-bit characters of ASCII text read as that text.
    std::string without_nul(raw);
    // Splitting 16-bit text at the newline byte leaves a zero byte at the edge of a line, which
    // would stop the trimming, so zeros go first.
    std::erase(without_nul, '\0');
    const std::string_view line = base::trim_whitespace(without_nul);
    if (line.empty()) return;
    // Must come before the note branch, which would take the mark as a note.
    if (line == ENABLED_MARK) {
      pending.enabled = true;
    } else if (line.starts_with('*')) {
      pending.notes.emplace_back(line.substr(1));
    } else if (line.starts_with('[') && line.size() >= 2) {
      // Stores the cheat so far before pending is reset, or its lines and notes would be lost.
      finish(pending, list);
      pending = PendingCheat{};
      // The last character goes whether or not it is a bracket.
      pending.name = drop_last_character(line.substr(1));
      pending.named = true;
    } else {
      pending.lines.emplace_back(line);
    }
  });
  // No header follows the last cheat, so it is stored here.
  finish(pending, list);
  return list;
}

base::Status<std::string> CheatList::save(const std::filesystem::path& path,
                                          const CheatList& list) {
  std::error_code made;
  // An existing folder makes this return false without an error, so only the error code is tested.
  std::filesystem::create_directories(path.parent_path(), made);
  if (made) return std::unexpected(made.message());
  std::string text;
  for (const Cheat& cheat : list.cheats) {
    if (cheat.enhancement) continue;
    text += "[" + cheat.name + "]\n";
    if (cheat.enabled) text += std::string(ENABLED_MARK) + "\n";
    // Notes go out ahead of the code lines wherever they stood before, as load gathers the two in
    // separate vectors.
    for (const std::string& note : cheat.notes) text += "*" + note + "\n";
    for (const std::string& line : cheat.lines) text += line + "\n";
    text += "\n";
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (auto written = base::write_file_replacing(path, {bytes, text.size()}); !written) {
    return std::unexpected(written.error().message());
  }
  return {};
}

}  // namespace velmor::core::cheats
