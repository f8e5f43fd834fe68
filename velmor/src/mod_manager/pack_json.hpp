// The name, author, version and description a texture pack's `pack.json` gives. The reader is
// forgiving: byte-order marks and comments are dropped, the file may lie a few folders down,
// and anything unusable gives empty texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::mod_manager {

struct PackMeta {
  std::string name;
  std::string author;
  std::string version;
  std::string description;

  bool operator==(const PackMeta&) const = default;
};

// A value of the file's top-level object as the reader keeps it: texts trimmed later, numbers
// as their JSON text, a list's items one level deep, anything else only its kind.
struct PackValue {
  enum class Kind : std::uint8_t { Text, Number, List, Other };
  Kind kind = Kind::Other;
  std::string text;
  std::vector<PackValue> items;  // of a List
};

// The top-level object's members; none when the top level is no object.
using PackObject = std::optional<std::map<std::string, PackValue, std::less<>>>;

// Never fails: no usable file gives four empty texts.
[[nodiscard]] PackMeta read_pack_json(const std::filesystem::path& folder);

// The shallowest "pack.json" (any ASCII case) at most 4 folders below, the first met in the
// listing's order among those of one depth.
void find_pack_json(const std::filesystem::path& folder, std::uint32_t depth,
                    std::optional<std::pair<std::uint32_t, std::filesystem::path>>& best);

// The key's value as text: a text trimmed, a number as written, else empty.
[[nodiscard]] std::string json_text_field(const PackObject& root, std::string_view key);

// The trimmed text items that are not empty, in order.
[[nodiscard]] std::vector<std::string> collect_json_strings(std::span<const PackValue> items);

// The text without comments outside strings (a line comment keeps its line feed, a block
// comment becomes one space).
[[nodiscard]] std::string strip_json_comments(std::string_view text);

}  // namespace velmor::mod_manager
