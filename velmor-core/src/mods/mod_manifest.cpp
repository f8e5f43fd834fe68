// Reading and writing `mods.json`.
#include "velmor-core/src/mods/mod_manifest.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <system_error>

#include "velmor-base/src/text.hpp"
#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor-core/src/mods/mods_log.hpp"

namespace velmor::core::mods {
namespace {

using Json = nlohmann::ordered_json;

// Loads a title's mod list from JSON and writes it back. Loading reads the whole file, checks
// syntax and repeated keys in a first pass, builds the entries in a second, then drops those whose
// id or library folder is unusable; a failure is logged, except for a missing file, and gives an
// empty manifest. Saving goes through a temporary file that is renamed into place. Callers that
// mean to save afterwards load through the variant that first moves an unparsable file aside, so
// the save doesn't replace it.
std::string path_text(const std::filesystem::path& path) {
  const std::string& native = path.native();
  return base::utf8_lossy({reinterpret_cast<const std::uint8_t*>(native.data()), native.size()});
}

// The line and column (both from 1) of a byte position.
std::string at_position(std::string_view text, std::size_t position) {
  const std::size_t end = std::min(position, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("line {} column {}", line, end - line_start + 1);
}

// A SAX pass that only checks the syntax and refuses a key given twice in one object.
class KeyCheck : public nlohmann::json_sax<Json> {
 public:
  explicit KeyCheck(std::string_view text) : text_(text) {}

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // Each open object gets its own key set, so "id" may appear in every mod but not twice in one.
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& key) override {
    // Returning false stops the parser, and sax_parse then returns false with the reason left in
    // error_.
    if (!keys_.back().insert(key).second) {
      error_ = fmt::format("the key \"{}\" is given twice", key);
      return false;
    }
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception&) override {
    // The parser counts the characters read, so the offending one lies at position - 1; a position
    // of 0 stays 0 so that the subtraction can't wrap around.
    error_ = fmt::format("syntax error near \"{}\" at {}",
                         base::utf8_lossy({reinterpret_cast<const std::uint8_t*>(last_token.data()),
                                           last_token.size()}),
                         at_position(text_, position == 0 ? 0 : position - 1));
    return false;
  }

  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  // A view, so the text must outlive the checker.
  std::string_view text_;
  // A stack with the innermost open object at the back.
  std::vector<std::set<std::string>> keys_;
  std::string error_;
};

base::Result<std::string, std::string> text_of(const Json& value, std::string_view key) {
  if (!value.is_string()) return std::unexpected(fmt::format("\"{}\" is not a text", key));
  return value.get<std::string>();
}

base::Result<bool, std::string> bool_of(const Json& value, std::string_view key) {
  if (!value.is_boolean()) return std::unexpected(fmt::format("\"{}\" is not true or false", key));
  return value.get<bool>();
}

// The parser stores a whole number without a sign as unsigned, so 3 passes, while -1, 3.0 and a
// number too large for 64 bits are refused.
base::Result<std::uint64_t, std::string> count_of(const Json& value, std::string_view key,
                                                  std::uint64_t max) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) {
    return std::unexpected(fmt::format("\"{}\" is not an unsigned number up to {}", key, max));
  }
  return value.get<std::uint64_t>();
}

// As a bound this leaves count_of with only its type test.
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// Only "id" and "name" are required. Other missing fields keep the defaults of ModEntry, and a
// known field of the wrong type fails the entry.
base::Result<ModEntry, std::string> entry_of(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("a mod is not an object"));
  if (!value.contains("id")) return std::unexpected(std::string("a mod has no \"id\""));
  if (!value.contains("name")) return std::unexpected(std::string("a mod has no \"name\""));
  ModEntry entry;
  for (const auto& [key, field] : value.items()) {
    // Starts out as success, so a key that matches no branch below is passed over.
    base::Status<std::string> read;
    auto text = [&](std::string& out) -> base::Status<std::string> {
      VELMOR_TRY(out, text_of(field, key));
      return {};
    };
    auto flag = [&](bool& out) -> base::Status<std::string> {
      VELMOR_TRY(out, bool_of(field, key));
      return {};
    };
    auto count = [&](std::uint64_t& out) -> base::Status<std::string> {
      VELMOR_TRY(out, count_of(field, key, U64_MAX));
      return {};
    };
    if (key == "id")
      read = text(entry.id);
    else if (key == "name")
      read = text(entry.name);
    else if (key == "enabled")
      read = flag(entry.enabled);
    else if (key == "author")
      read = text(entry.author);
    else if (key == "version")
      read = text(entry.version);
    else if (key == "description")
      read = text(entry.description);
    else if (key == "source_url")
      read = text(entry.source_url);
    else if (key == "has_textures")
      read = flag(entry.has_textures);
    else if (key == "has_romfs")
      read = flag(entry.has_romfs);
    else if (key == "has_exefs")
      read = flag(entry.has_exefs);
    else if (key == "file_count")
      read = count(entry.file_count);
    else if (key == "size_bytes")
      read = count(entry.size_bytes);
    else if (key == "installed_at_unix")
      read = count(entry.installed_at_unix);
    if (!read) return std::unexpected(read.error());
  }
  return entry;
}

// Two passes are needed because the parsed tree holds one value per key and can no longer show
// that a key was repeated. One bad entry fails the whole manifest, while a missing "version" or
// "mods" leaves the default: "{}" is accepted.
base::Result<ModManifest, std::string> parse_manifest(std::string_view text) {
  KeyCheck check(text);
  if (!Json::sax_parse(text, &check)) return std::unexpected(check.error());
  // The false turns exceptions off, so a failure shows up as a discarded value.
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) return std::unexpected(std::string("not JSON"));
  if (!json.is_object()) return std::unexpected(std::string("the manifest is not an object"));
  ModManifest manifest;
  if (const auto version = json.find("version"); version != json.end()) {
    VELMOR_TRY(const std::uint64_t v,
               count_of(*version, "version", std::numeric_limits<std::uint32_t>::max()));
    // The bound given to count_of makes this narrowing lossless.
    manifest.version = static_cast<std::uint32_t>(v);
  }
  if (const auto mods = json.find("mods"); mods != json.end()) {
    if (!mods->is_array()) return std::unexpected(std::string("\"mods\" is not a list"));
    for (const Json& value : *mods) {
      VELMOR_TRY(ModEntry entry, entry_of(value));
      manifest.mods.push_back(std::move(entry));
    }
  }
  return manifest;
}

// The file's bytes, or an errno.
base::Result<std::string, int> read_whole(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::unexpected(errno);
  std::string text;
  char buffer[4096];
  int failed = 0;
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
    text.append(buffer, got);
    // A short read means either the end of the file or an error, and only ferror tells them apart.
    // The errno is saved here because fclose may change it, with EIO standing in when none was
    // set.
    if (got < sizeof buffer) {
      if (std::ferror(file) != 0) failed = errno != 0 ? errno : EIO;
      break;
    }
  }
  std::fclose(file);
  if (failed != 0) return std::unexpected(failed);
  return text;
}

// The keys must match those entry_of reads, or a field would be lost on the next load. The ordered
// JSON type writes them in the order they are set here.
Json entry_json(const ModEntry& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["name"] = e.name;
  j["enabled"] = e.enabled;
  j["author"] = e.author;
  j["version"] = e.version;
  j["description"] = e.description;
  j["source_url"] = e.source_url;
  j["has_textures"] = e.has_textures;
  j["has_romfs"] = e.has_romfs;
  j["has_exefs"] = e.has_exefs;
  j["file_count"] = e.file_count;
  j["size_bytes"] = e.size_bytes;
  j["installed_at_unix"] = e.installed_at_unix;
  return j;
}

}  // namespace

// An id becomes a single folder name, so it must not be empty, step to another folder or hold a
// separator. "a..b" passes, "a/b" doesn't.
bool is_plain_mod_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  // The explicit length 4 keeps the zero byte in the set; without it the view would end before
  // that byte.
  return id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

base::Result<std::string, std::string> manifest_text(const ModManifest& manifest) {
  Json json = Json::object();
  json["version"] = manifest.version;
  json["mods"] = Json::array();
  for (const ModEntry& entry : manifest.mods) json["mods"].push_back(entry_json(entry));
  // dump throws on strings that aren't valid UTF-8, which is turned into an error result here.
  try {
    return json.dump(2);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

namespace {

// Past this many kept copies the file stays where it is, to be written over.
constexpr int KEPT_COPIES = 100;

// Moves the file to "<name>.bad", or "<name>.bad.2" and on when that is taken, never over an
// earlier copy; the name it now has.
std::optional<std::filesystem::path> keep_beside(const std::filesystem::path& path) {
  // The names run from ".bad" through ".bad.2" up to ".bad.100".
  for (int n = 1; n <= KEPT_COPIES; ++n) {
    std::filesystem::path kept = path;
    kept += n == 1 ? std::string(".bad") : fmt::format(".bad.{}", n);
    // RENAME_NOREPLACE makes the test for a free name and the move one step, so a copy that
    // appears in between isn't overwritten.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) {
      return kept;
    }
    // Only a taken name is worth another try; other errors end the search.
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

ModManifest load_manifest(const std::filesystem::path& data_dir, std::uint64_t title_id,
                          bool keep_unparsable) {
  const std::filesystem::path path = mods_root(data_dir, title_id) / "mods.json";
  auto text = read_whole(path);
  if (!text) {
    // No file simply means no mods yet, so nothing is logged.
    if (text.error() == ENOENT) return {};
    mods_log().warn("mods: could not read {}: {}", path_text(path),
                    std::error_code(text.error(), std::generic_category()).message());
    return {};
  }
  auto parsed = parse_manifest(*text);
  if (!parsed) {
    mods_log().warn("mods: could not parse {}: {}", path_text(path), parsed.error());
    // When the move fails, the file stays in place and an empty manifest is still returned.
    if (keep_unparsable) {
      if (const auto kept = keep_beside(path)) {
        mods_log().warn("mods: kept the unreadable {} as {}", path_text(path), path_text(*kept));
      }
    }
    return {};
  }
  ModManifest manifest;
  manifest.version = parsed->version;
  std::error_code ec;
  for (ModEntry& entry : parsed->mods) {
    // This has to come before the id is joined to a path below.
    if (!is_plain_mod_id(entry.id)) {
      mods_log().warn("mods: {} names a mod \"{}\" that is no plain folder name, it is left out",
                      path_text(path), entry.id);
      continue;
    }
    // With the error code overload, a folder that is missing or can't be examined gives false
    // instead of throwing, and the entry is dropped without a warning.
    if (!std::filesystem::is_directory(mod_library_entry_dir(data_dir, title_id, entry.id), ec)) {
      continue;
    }
    manifest.mods.push_back(std::move(entry));
  }
  return manifest;
}

}  // namespace

// Leaves the files on disk as they are, which suits callers that only look, such as
// active_mod_dirs.
ModManifest ModManifest::load(const std::filesystem::path& data_dir, std::uint64_t title_id) {
  return load_manifest(data_dir, title_id, false);
}

ModManifest ModManifest::load_for_change(const std::filesystem::path& data_dir,
                                         std::uint64_t title_id) {
  return load_manifest(data_dir, title_id, true);
}

// The text is made before the temporary file is opened, so a manifest that can't be serialized
// leaves the files untouched.
base::Status<std::string> ModManifest::save(const std::filesystem::path& data_dir,
                                            std::uint64_t title_id, const ModManifest& manifest) {
  const std::filesystem::path root = mods_root(data_dir, title_id);
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return std::unexpected(fmt::format("create dir {}: {}", path_text(root), ec.message()));
  auto text = manifest_text(manifest);
  if (!text) return std::unexpected(fmt::format("serialize manifest: {}", text.error()));
  const std::filesystem::path path = root / "mods.json";
  const std::filesystem::path temp = root / "mods.json.tmp";
  {
    // The inner block closes the stream before the rename.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (out) out.write(text->data(), static_cast<std::streamsize>(text->size()));
    // Flushing pushes buffered bytes out now, so that a failed write shows in the stream state
    // while mods.json is still the old one.
    if (out) out.flush();
    if (!out) {
      // Taken first, before building the message can change errno.
      const int why = errno;
      return std::unexpected(fmt::format("write {}: {}", path_text(temp),
                                         std::error_code(why, std::generic_category()).message()));
    }
  }
  // Both names lie in the same folder, so the rename replaces mods.json in one step and a reader
  // finds either the old list or the new one.
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    // A separate code keeps the cleanup from overwriting the rename error reported below.
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return std::unexpected(
        fmt::format("rename {} -> {}: {}", path_text(temp), path_text(path), ec.message()));
  }
  return {};
}

}  // namespace velmor::core::mods
