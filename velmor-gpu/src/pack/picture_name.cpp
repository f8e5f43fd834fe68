// Picture names follow what the dumps write: "tex1_{w}x{h}_{hash:016X}_{format}_mip0.png".
#include "velmor-gpu/src/pack/picture_name.hpp"

#include <cstddef>

#include "velmor-base/src/text.hpp"

namespace velmor::gpu::pack {
namespace {

std::optional<unsigned> hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

std::string_view without_hex_prefix(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  return text;
}

// The value counts only when length is above zero and fits is true. Leading zeros are included in
// length, so a caller can use it to step past the whole run.
struct HexRun {
  std::uint64_t value = 0;
  std::size_t length = 0;
  bool fits = true;
};

// The leading run of hexadecimal digits; leading zeros do not count against the 64 bits.
HexRun leading_hex(std::string_view text) {
  HexRun run;
  for (const char c : text) {
    const auto digit = hex_value(c);
    if (!digit) break;
    // Tested before the shift: if the top four bits are in use, the next digit pushes them out.
    // With "1" and sixteen "f", the seventeenth digit trips this. Reading goes on so that length
    // still covers the run.
    if (run.value >> 60 != 0) run.fits = false;
    run.value = run.value << 4 | *digit;
    ++run.length;
  }
  return run;
}

}  // namespace

PackFileKind pack_file_kind(std::string_view file_name) {
  std::string_view pieces[3];
  std::size_t count = 0;
  for (std::string_view rest = file_name;;) {
    const std::size_t dot = rest.find('.');
    // Reached with three pieces stored and more text left, as in "a.b.c.png".
    if (count == 3) return PackFileKind::Other;
    pieces[count++] = rest.substr(0, dot);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (count < 2) return PackFileKind::Other;
  const std::string_view last = pieces[count - 1];
  if (base::ascii_iequals(last, "dds") || base::ascii_iequals(last, "ktx")) {
    return PackFileKind::NotReadable;
  }
  if (!base::ascii_iequals(last, "png")) return PackFileKind::Other;
  if (count == 3 && base::ascii_iequals(pieces[1], "norm")) return PackFileKind::Other;
  return PackFileKind::Picture;
}

std::optional<std::string_view> skip_digits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  if (n == 0) return std::nullopt;
  return text.substr(n);
}

std::optional<std::uint64_t> hash_in_picture_name(std::string_view file_name) {
  std::string_view name = file_name.substr(0, file_name.find('.'));
  if (!name.starts_with("tex1_")) return std::nullopt;
  name.remove_prefix(5);
  const auto after_width = skip_digits(name);
  // Width and height must be present as digits, but their values are not used.
  if (!after_width || !after_width->starts_with('x')) return std::nullopt;
  const auto after_height = skip_digits(after_width->substr(1));
  if (!after_height || !after_height->starts_with('_')) return std::nullopt;
  const std::string_view hash_text = without_hex_prefix(after_height->substr(1));
  const HexRun hash = leading_hex(hash_text);
  if (hash.length == 0 || !hash.fits) return std::nullopt;
  const std::string_view rest = hash_text.substr(hash.length);
  // "abcg_3" leaves "g_3" and fails here; text after the format's digits, such as "_mip0", is
  // accepted.
  if (!rest.starts_with('_') || !skip_digits(rest.substr(1))) return std::nullopt;
  return hash.value;
}

std::optional<std::uint64_t> hash_of_pack_key(std::string_view key) {
  const HexRun hash = leading_hex(without_hex_prefix(base::trim_whitespace(key)));
  if (hash.length == 0 || !hash.fits) return std::nullopt;
  return hash.value;
}

}  // namespace velmor::gpu::pack
