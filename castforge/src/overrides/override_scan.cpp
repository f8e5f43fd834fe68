// Two passes: a working copy in which comments and literals cannot hold a use, then the uses
// found in it and checked.
#include "castforge/src/overrides/override_scan.hpp"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <utility>

#include "velmor-base/src/text.hpp"

namespace castforge::overrides {
namespace {

// Finds override uses in C source text without preprocessing it. The text is first copied with
// comments and literal contents blanked, so that the search can match plain substrings and take
// the next ")" as the end of a use. Each match is then checked for its surroundings, split into
// arguments and turned into an entry whose names repeat the number as it was written. The first
// malformed or repeated use ends the scan with an error, and the entries gathered before it are
// not returned.
constexpr std::string_view MACRO = "KESTLE_OVERRIDE";
constexpr std::string_view MODULE_SUFFIX = "_IN";

// The length of the UTF-8 character at `at`; a byte that starts no valid one is a character.
std::size_t scan_char_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t n = 1;
  if (lead >= 0xF0) {
    n = 4;
  } else if (lead >= 0xE0) {
    n = 3;
  } else if (lead >= 0xC0) {
    n = 2;
  }
  // The lead byte only proposes a length. Without the validity check, a stray 0xC3 before a
  // closing quote would take the quote with it and leave the literal open.
  if (n > 1 && velmor::base::is_valid_utf8(text.substr(at, n))) return n;
  return 1;
}

bool is_c_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Empty text passes, so a caller that needs a name must test for that itself. A leading digit
// passes too, since the name is only ever pasted after a prefix.
bool is_c_name(std::string_view text) {
  for (const char c : text) {
    if (!is_c_name_char(c)) return false;
  }
  return true;
}

// Where the text goes on after white space from `at` (Unicode white space, line breaks too).
std::size_t skip_white_space(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const std::size_t n = scan_char_length(text, at);
    // A whole character is tested at a time, because white space such as U+3000 takes three bytes
    // that mean nothing singly.
    if (!velmor::base::trim_whitespace(text.substr(at, n)).empty()) break;
    at += n;
  }
  return at;
}

std::optional<std::uint32_t> digits_value(std::string_view digits, std::uint32_t radix) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    // Starting at the radix makes a character that is no digit fail the same test as a digit too
    // large for the radix, such as "a" in decimal.
    std::uint32_t digit = radix;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    }
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // Checked after each digit, so the 64-bit value cannot wrap however long the text is.
    // 4294967296 fails at its last digit: 429496729 * 10 + 6 is one above the limit.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The result has at least one piece: "" gives one empty piece and "," gives two. An empty argument
// list therefore passes the count check for one argument and fails later as a number.
std::vector<std::string_view> split_arguments(std::string_view arguments) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t comma = arguments.find(',');
    pieces.push_back(velmor::base::trim_whitespace(arguments.substr(0, comma)));
    if (comma == std::string_view::npos) return pieces;
    arguments.remove_prefix(comma + 1);
  }
}

}  // namespace

// Goes through the text once, and whichever opener comes first decides: a quote inside a comment
// opens nothing, nor does "//" inside a literal. The copy can be shorter than the text, so
// positions in it do not map back to the source.
std::string override_scan_copy(std::string_view text) {
  std::string copy;
  copy.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("//")) {
      const std::size_t end = text.find('\n', at + 2);
      if (end == std::string_view::npos) break;
      copy += '\n';
      at = end + 1;
    } else if (rest.starts_with("/*")) {
      // The opener's "*" never closes: "/*/" is still open.
      const std::size_t end = text.find("*/", at + 2);
      // The space keeps the names on both sides of a comment from joining into one. It is added
      // before the test for a missing end, so an unclosed comment leaves it too.
      copy += ' ';
      if (end == std::string_view::npos) break;
      at = end + 2;
    } else if (c == '"' || c == '\'') {
      copy += c;
      ++at;
      bool closed = false;
      while (at < text.size() && !closed) {
        if (text[at] == c) {
          copy += c;
          ++at;
          closed = true;
        } else if (text[at] == '\\') {
          // The backslash and the character after it are blanked together, so an escaped quote
          // does not close the literal.
          copy += ' ';
          ++at;
          if (at < text.size()) {
            copy += ' ';
            at += scan_char_length(text, at);
          }
        } else {
          copy += ' ';
          at += scan_char_length(text, at);
        }
      }
      if (!closed) break;
    } else {
      // A "/" before anything else is a plain character, and so is what follows it.
      copy += c;
      ++at;
    }
  }
  return copy;
}

velmor::base::Result<std::uint32_t, std::string> parse_override_number(std::string_view text) {
  std::optional<std::uint32_t> value;
  // Only the prefix selects hexadecimal. A leading zero does not mean octal: "0100" is 100.
  if (text.starts_with("0x") || text.starts_with("0X")) {
    value = digits_value(text.substr(2), 16);
  } else {
    value = digits_value(text, 10);
  }
  // Digits alone already form a C name; the check keeps what a C token could not hold out.
  if (!value || !is_c_name(text)) return std::unexpected(fmt::format("{} is not an address", text));
  return *value;
}

velmor::base::Result<std::vector<OverrideEntry>, std::string> parse_overrides(
    std::string_view text) {
  const std::string copy = override_scan_copy(text);
  const std::string_view scan = copy;
  std::vector<OverrideEntry> entries;
  // Keyed by module and value rather than spelling, so 0x10 and 16 in one module collide, while
  // the same offset in two modules, or in the executable, does not.
  std::set<std::pair<std::optional<std::string>, std::uint32_t>> targets;

  std::size_t from = 0;
  while (true) {
    const std::size_t found = scan.find(MACRO, from);
    if (found == std::string_view::npos) return entries;
    from = found + 1;
    // Only the character before the match is checked here; a longer name after it fails at the
    // test for "(", as KESTLE_OVERRIDES(1) does.
    if (found > 0 && is_c_name_char(scan[found - 1])) continue;  // part of a longer name
    std::size_t at = found + MACRO.size();
    const bool in_module = scan.substr(at).starts_with(MODULE_SUFFIX);
    if (in_module) at += MODULE_SUFFIX.size();
    at = skip_white_space(scan, at);
    if (at == scan.size() || scan[at] != '(') continue;
    // Parentheses are not paired. In "((0x100))" the first ")" ends the use, and "(0x100" is then
    // refused as an address.
    const std::size_t close = scan.find(')', at + 1);
    if (close == std::string_view::npos) {
      return std::unexpected(std::string("a KESTLE_OVERRIDE is not closed"));
    }
    const std::vector<std::string_view> pieces =
        split_arguments(scan.substr(at + 1, close - at - 1));

    OverrideEntry entry;
    std::string_view number;
    if (in_module) {
      if (pieces.size() != 2) {
        return std::unexpected(std::string("KESTLE_OVERRIDE_IN takes a module and an offset"));
      }
      if (pieces[0].empty() || !is_c_name(pieces[0])) {
        return std::unexpected(fmt::format("{} is not a module name", pieces[0]));
      }
      entry.module = std::string(pieces[0]);
      number = pieces[1];
    } else {
      if (pieces.size() != 1)
        return std::unexpected(std::string("KESTLE_OVERRIDE takes an address"));
      number = pieces[0];
    }
    const auto value = parse_override_number(number);
    if (!value) return std::unexpected(value.error());
    entry.address = *value;
    // The number's own spelling goes into the names, as macro pasting would have it: 0X1f gives
    // override_0X1f, not a normalized form.
    const std::string suffix =
        entry.module ? fmt::format("{}_{}", *entry.module, number) : std::string(number);
    entry.override_name = "override_" + suffix;
    entry.original_name = "original_" + suffix;
    if (!targets.emplace(entry.module, entry.address).second) {
      return std::unexpected(fmt::format("0x{:08X} is overridden twice", entry.address));
    }
    entries.push_back(std::move(entry));
    from = close;
  }
}

}  // namespace castforge::overrides
