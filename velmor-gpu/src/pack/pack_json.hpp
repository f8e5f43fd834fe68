// A texture pack's pack.json: more hashes for its pictures and the pack's two options.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-gpu/src/pack/texture_hash.hpp"

namespace velmor::gpu::pack {

struct PackJson {
  // Picture file name (exact, without folders) to the hashes mapped to it, in key order.
  std::map<std::string, std::vector<std::uint64_t>, std::less<>> textures;
  HashKind hash_kind = HashKind::Uploaded;
  bool flip_png_files = true;

  // The file's contents; the defaults when it cannot be read, is empty or does not parse (the
  // last with a warning).
  [[nodiscard]] static PackJson read(const std::filesystem::path& path);
  // The same from the file's bytes; `path` names it in messages.
  [[nodiscard]] static PackJson parse(std::string_view bytes, const std::filesystem::path& path);
};

// The text without comments outside strings: "//" to the end of the line (the line break
// stays), "/*" to the next "*/" (one space in its place; an open one runs to the end).
[[nodiscard]] std::string strip_json_comments(std::string_view text);

}  // namespace velmor::gpu::pack
