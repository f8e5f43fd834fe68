// Reading a texture pack's pack.json.
#include "velmor/src/mod_manager/pack_json.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "velmor-base/src/files.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor/src/mod_manager/mod_detect.hpp"

namespace velmor::mod_manager {
namespace {

// Finds a pack.json, reads it whole, strips marks and comments, and parses it as a stream of
// events instead of a tree. read_pack_json drives this: it tries the file directly in the folder,
// else has find_pack_json search below. TopLevel gathers the outer members into a PackObject, from
// which json_text_field and collect_json_strings draw the texts. A failure on the way returns an
// empty PackMeta, so a caller can't tell a missing file from a broken one.
constexpr std::uint32_t MAX_DEPTH = 4;
constexpr std::string_view BOM = "\xEF\xBB\xBF";

// Keeps the top-level object's members; numbers keep the text they were written with.
class TopLevel : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return value({}); }
  bool boolean(bool) override { return value({}); }
  bool number_integer(number_integer_t v) override {
    return value({PackValue::Kind::Number, fmt::format("{}", v), {}});
  }
  bool number_unsigned(number_unsigned_t v) override {
    return value({PackValue::Kind::Number, fmt::format("{}", v), {}});
  }
  // The parser hands over the source text beside the number, so 1.0 stays "1.0" and -3e2 is not
  // turned into -300.
  bool number_float(number_float_t, const string_t& text) override {
    return value({PackValue::Kind::Number, text, {}});
  }
  bool string(string_t& text) override { return value({PackValue::Kind::Text, text, {}}); }
  bool binary(binary_t&) override { return value({}); }
  bool start_object(std::size_t) override {
    // A list or bare value at the top never gets here at depth 0, so object_ stays without a value
    // and value() drops what follows.
    if (depth_ == 0) object_.emplace();
    (void)value({});
    // Raised after value(), because the container itself belongs to the level that holds it.
    ++depth_;
    return true;
  }
  bool key(string_t& key) override {
    // Deeper keys are passed over, so key_ still names the top-level member while its contents go
    // by.
    if (depth_ == 1) key_ = key;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    (void)value({PackValue::Kind::List, {}, {}});
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  // Moves the members out, so call it once, after the parse.
  PackObject take() { return std::move(object_); }

 private:
  // A member of the top-level object, or an item of a member that is a list.
  bool value(PackValue v) {
    if (!object_) return true;
    // A repeated key overwrites the earlier value: the last one counts.
    if (depth_ == 1) (*object_)[key_] = std::move(v);
    if (depth_ == 2) {
      PackValue& member = (*object_)[key_];
      // The members of a nested object also arrive at depth 2, but that object was stored as Other
      // and so takes no items.
      if (member.kind == PackValue::Kind::List) {
        if (v.kind == PackValue::Kind::List) v = PackValue{};  // a list in a list is no text
        member.items.push_back(std::move(v));
      }
    }
    return true;
  }

  std::uint32_t depth_ = 0;
  std::string key_;
  PackObject object_;
};

std::string trimmed(std::string_view text) {
  return std::string(base::trim_whitespace(text));
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[4096];
  bool failed = false;
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
    bytes.insert(bytes.end(), buffer, buffer + got);
    // A short count means the end or an error, and ferror tells which. A file of exactly 4096
    // bytes takes a second read that gets 0.
    if (got < sizeof buffer) {
      failed = std::ferror(file) != 0;
      break;
    }
  }
  std::fclose(file);
  if (failed) return std::nullopt;
  return base::utf8_lossy(bytes);
}

bool is_pack_json_name(std::string_view name) {
  return name.size() == 9 && base::ascii_iequals(name, "pack.json");
}

}  // namespace

std::string strip_json_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < text.size()) {
        out.push_back(text[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      out.push_back(c);
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      const std::size_t end = text.find('\n', i);
      if (end == std::string_view::npos) break;
      i = end - 1;  // the line feed itself is copied next
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      out.push_back(' ');
      if (end == std::string_view::npos) break;
      // This is the closing slash; the loop's own step moves past it.
      i = end + 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string json_text_field(const PackObject& root, std::string_view key) {
  // There is no value when the file parsed but its top level was no object.
  if (!root) return {};
  const auto found = root->find(key);
  if (found == root->end()) return {};
  switch (found->second.kind) {
    case PackValue::Kind::Text:
      return trimmed(found->second.text);
    case PackValue::Kind::Number:
      return found->second.text;
    default:
      return {};
  }
}

std::vector<std::string> collect_json_strings(std::span<const PackValue> items) {
  std::vector<std::string> texts;
  for (const PackValue& item : items) {
    if (item.kind != PackValue::Kind::Text) continue;
    std::string text = trimmed(item.text);
    if (!text.empty()) texts.push_back(std::move(text));
  }
  return texts;
}

void find_pack_json(const std::filesystem::path& folder, std::uint32_t depth,
                    std::optional<std::pair<std::uint32_t, std::filesystem::path>>& best) {
  // The starting folder is depth 0, so a/b/c/d/pack.json at depth 4 is still found and one folder
  // further is not.
  if (depth > MAX_DEPTH) return;
  for (const ModDirEntry& entry : list_mod_dir(folder)) {
    if (entry.is_dir) {
      find_pack_json(entry.path, depth + 1, best);
    } else if (is_pack_json_name(entry.name) && (!best || depth < best->first)) {
      // The strict comparison lets a shallower file replace the best one, while an equally deep
      // one met later does not.
      best = std::pair{depth, entry.path};
    }
  }
}

PackMeta read_pack_json(const std::filesystem::path& folder) {
  std::filesystem::path path = folder / "pack.json";
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A folder named pack.json also leads to the search, which can still find a file inside it or
  // beside it.
  if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
    std::optional<std::pair<std::uint32_t, std::filesystem::path>> best;
    // The search looks at the folder itself too, and so finds a PACK.JSON that the exact name
    // above missed.
    find_pack_json(folder, 0, best);
    if (!best) return {};
    path = best->second;
  }
  const std::optional<std::string> read = read_text(path);
  if (!read) return {};
  std::string_view text = *read;
  while (text.starts_with(BOM)) text.remove_prefix(BOM.size());
  TopLevel top;
  // A syntax error discards the members gathered before it, so a trailing comma after four good
  // fields still gives four empty texts.
  if (!nlohmann::json::sax_parse(strip_json_comments(text), &top)) return {};
  const PackObject root = top.take();

  PackMeta meta;
  meta.name = json_text_field(root, "name");
  meta.author = json_text_field(root, "author");
  // A blank author counts as absent, since the field was trimmed.
  if (meta.author.empty()) {
    const PackValue* authors = nullptr;
    if (root) {
      if (const auto it = root->find("authors"); it != root->end()) authors = &it->second;
    }
    if (authors != nullptr && authors->kind == PackValue::Kind::List) {
      // Items that are not texts or are blank drop out: ["Ann", " ", "Bo ", 5] gives "Ann, Bo".
      meta.author = fmt::format("{}", fmt::join(collect_json_strings(authors->items), ", "));
    } else {
      // Covers authors given as a single text or number; another kind, or no such key, gives an
      // empty text.
      meta.author = json_text_field(root, "authors");
    }
  }
  meta.version = json_text_field(root, "version");
  meta.description = json_text_field(root, "description");
  return meta;
}

}  // namespace velmor::mod_manager
