// pack.json is read leniently: comments are allowed, bad UTF-8 is replaced, and a file that does
// not parse leaves the pack as one without it.
#include "velmor-gpu/src/pack/pack_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "velmor-base/src/files.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-gpu/src/pack/json_elements.hpp"
#include "velmor-gpu/src/pack/picture_name.hpp"

namespace velmor::gpu::pack {
namespace {

// Turns the bytes of a pack.json into hashes per picture name and two options. Reading resolves
// and loads the file, then parsing repairs the UTF-8, drops byte-order marks and comments, and
// walks the JSON document. A file that cannot be read returns the defaults silently, while a
// syntax error or a key that is no hash is logged through the logger fetched here.
log::Logger& pack_log() {
  static auto& logger = log::logger("velmor_gpu::pack");
  return logger;
}

// The part after the last "/" or "\".
std::string file_name_of(const std::string& value) {
  const std::size_t slash = value.find_last_of("/\\");
  return slash == std::string::npos ? value : value.substr(slash + 1);
}

void add_hash(std::vector<std::uint64_t>& hashes, std::uint64_t hash) {
  // Two listed paths such as "x/a.png" and "y/a.png" shorten to the same name, so one key can
  // offer its hash twice.
  if (std::ranges::find(hashes, hash) == hashes.end()) hashes.push_back(hash);
}

// The parser's message, ending in " at line {} column {}" when it knows where.
std::string parse_failure(const nlohmann::json::parse_error& e, const std::string& text) {
  // what() is "[json.exception.parse_error.N] parse error at line L, column C: message".
  std::string_view what = e.what();
  if (const std::size_t colon = what.find(": "); colon != std::string_view::npos) {
    what.remove_prefix(colon + 2);
  }
  // Byte 0 means the parser gave no position.
  if (e.byte == 0) return std::string(what);
  // `byte` counts from 1 and may lie past the end of the text when the input stops early.
  const std::size_t end = std::min(e.byte - 1, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  // For "{" and a line break, then an error at byte 38: `end` is 37, `line_start` is 2, so the
  // column is 36.
  return fmt::format("{} at line {} column {}", what, line, end - line_start + 1);
}

}  // namespace

std::string strip_json_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      // A backslash skips the character after it, so an escaped quote does not close the string.
      // The skip can overshoot the text, hence the min below.
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, text.size());
      out.append(text.substr(i, end - i));
      i = end;
    } else if (text.substr(i, 2) == "//") {
      const std::size_t line_end = text.find('\n', i);
      // Stops on the line break itself, which the next round copies, so line numbers in parse
      // messages still hold after such a comment.
      i = line_end == std::string_view::npos ? text.size() : line_end;
    } else if (text.substr(i, 2) == "/*") {
      const std::size_t close = text.find("*/", i + 2);
      i = close == std::string_view::npos ? text.size() : close + 2;
      out.push_back(' ');
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

PackJson PackJson::read(const std::filesystem::path& path) {
  // Opened through its canonical path: a link inside the pack is read, a FIFO never blocks.
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::canonical(path, ec);
  if (ec) return {};
  auto file = base::RegularFile::open(target);
  if (!file) return {};
  std::string bytes(static_cast<std::size_t>(file->size()), '\0');
  // Cuts the buffer to the count actually read, so no zero bytes trail the text if the file yields
  // less than its size.
  bytes.resize(file->pread_full(0, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}));
  return parse(bytes, path);
}

PackJson PackJson::parse(std::string_view bytes, const std::filesystem::path& path) {
  PackJson pack;
  if (bytes.empty()) return pack;
  std::string text =
      base::utf8_lossy({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  std::size_t skipped = 0;
  while (std::string_view(text).substr(skipped).starts_with(BOM)) skipped += BOM.size();
  const std::string stripped = strip_json_comments(std::string_view(text).substr(skipped));
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(stripped);
  } catch (const nlohmann::json::parse_error& e) {
    // The byte position refers to the stripped text, so that text is passed, not the original.
    pack_log().warn("could not read {}, {}, taking the pack as one without it", path.string(),
                    parse_failure(e, stripped));
    return pack;
  }

  // Any document that parses moves the default from Uploaded to Bytes, even "{}"; the early
  // returns above keep Uploaded.
  pack.hash_kind = HashKind::Bytes;
  if (const auto options = json.find("options"); options != json.end() && options->is_object()) {
    // get<bool> throws on other types, so the type is tested first and a value such as 0 leaves
    // the default.
    if (const auto v = options->find("use_new_hash"); v != options->end() && v->is_boolean()) {
      pack.hash_kind = v->get<bool>() ? HashKind::Bytes : HashKind::Uploaded;
    }
    if (const auto v = options->find("flip_png_files"); v != options->end() && v->is_boolean()) {
      pack.flip_png_files = v->get<bool>();
    }
  }
  const auto textures = json.find("textures");
  if (textures == json.end() || !textures->is_object()) return pack;
  for (const auto& [key, value] : textures->items()) {
    const auto hash = hash_of_pack_key(key);
    if (!hash) {
      pack_log().warn("the texture pack's pack.json maps {}, which is not a hash", key);
      continue;
    }
    std::vector<std::string> names;
    // A lone string needs its own branch, as string_elements gives nothing for a value that is no
    // array.
    if (value.is_string()) {
      names.push_back(value.get<std::string>());
    } else {
      names = string_elements(value);
    }
    // Inverts the mapping from hash to names into name to hashes; a picture named under several
    // keys collects all their hashes.
    for (const std::string& name : names) add_hash(pack.textures[file_name_of(name)], *hash);
  }
  return pack;
}

}  // namespace velmor::gpu::pack
