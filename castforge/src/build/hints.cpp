// Hint lines go through the one hex-word parser; sections apply by title and code hash.
#include "castforge/src/build/hints.hpp"

#include <optional>

#include "velmor-base/src/switches.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-core/src/hints/hints.hpp"
#include "velmor-core/src/native_code/native_code.hpp"

namespace castforge::build {
namespace {

// An optional "+" and hexadecimal digits of either case that fit in 64 bits.
std::optional<std::uint64_t> parse_hex_u64(std::string_view text) {
  // One sign is taken off, so "++1" fails at its second plus and "+" alone fails as empty. A "0x"
  // prefix fails too, since x is no digit.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    // Another digit would shift the top four bits out, so they must still be zero.
    // 10004000000123400 stands at 0x1000400000012340 when its last digit arrives and is refused;
    // leading zeros cost nothing.
    if (digit < 0 || value >> 60 != 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return value;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// Whether a section's header words name this title and hash.
bool section_applies(std::string_view words, std::uint64_t title_id, std::uint64_t code_hash) {
  std::optional<std::uint64_t> values[2];
  // Takes the first two words, title and then hash; whatever follows them on the line is ignored.
  for (auto& value : values) {
    while (!words.empty() && is_space(words.front())) words.remove_prefix(1);
    std::size_t end = 0;
    while (end < words.size() && !is_space(words[end])) ++end;
    // The words ran out before both values were read.
    if (end == 0) return false;
    value = parse_hex_u64(words.substr(0, end));
    words.remove_prefix(end);
  }
  // A word that did not parse is an empty optional, which equals no number, so a malformed header
  // matches nothing.
  return values[0] == title_id && values[1] == code_hash;
}

}  // namespace

std::vector<std::uint32_t> read_hints_file(std::uint64_t title_id) {
  const auto dir = velmor::core::native_code::library_install_dir();
  if (!dir) return {};
  // The library's own path goes in, and the hints are found beside it under the same stem.
  const auto hints = velmor::core::hints::Hints::load(
      velmor::core::native_code::library_file_in(*dir, title_id), 0, 0xFFFFFFFF);
  // Copied out, because the loaded object ends with this call.
  return {hints.addresses().begin(), hints.addresses().end()};
}

std::vector<std::uint32_t> parse_hints_in(std::string_view database, std::uint64_t title_id,
                                          std::uint64_t code_hash) {
  std::vector<std::uint32_t> out;
  // Addresses ahead of the first header belong to no section and are skipped.
  bool applies = false;
  while (!database.empty()) {
    const std::size_t end = database.find('\n');
    std::string_view line = database.substr(0, end);
    // The last line may lack its newline. npos + 1 would wrap to 0 and hand back the same text, so
    // the loop would not end without this case.
    database = end == std::string_view::npos ? std::string_view{} : database.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = velmor::base::trim_whitespace(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '=') {
      // Each header decides afresh, so one that does not match also closes the section before it,
      // and several matching sections add up.
      applies = section_applies(line.substr(1), title_id, code_hash);
    } else if (applies) {
      // A line that is no hex word is passed over without ending its section. Duplicates stay in
      // the list; new_hints removes them.
      if (const auto address = velmor::base::parse_hex_word(line)) out.push_back(*address);
    }
  }
  return out;
}

std::vector<std::uint32_t> parse_hints(std::uint64_t title_id, std::uint64_t code_hash) {
  return parse_hints_in(built_in_hints(), title_id, code_hash);
}

std::string_view built_in_hints() {
  return "# where players' runs went into code castforge's analysis does not find on\n"
         "# its own, from the hints Velmor writes next to a library, which every build\n"
         "# of the same code takes in. one game's build after another:\n"
         "# = <title id> <hash of its code>\n"
         "# then an address a line, odd for Thumb.\n"
         "# castforge hints <rom> [<hints file>] prints a game's section.\n";
}

}  // namespace castforge::build
