// Walking a texture-pack folder: its files in a fixed order, any depth up to 64 levels, links
// followed only to targets inside the pack, and the pack's pack.json among them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmor::gpu::pack {

inline constexpr std::size_t PACK_FOLDER_DEPTH = 64;

struct DirEntry {
  std::string name;  // the file name as text
  std::filesystem::path path;
};

// Every entry of the listing that could be read, in listing order.
[[nodiscard]] std::vector<DirEntry> collect_dir_entries(
    std::filesystem::directory_iterator listing);

// The pack's files, depth first: entries ordered by lower-cased name (ties by path), folders
// entered where they stand in that order. Folders outside the pack (through links) and folders
// seen before are not entered; a folder that cannot be listed contributes nothing.
[[nodiscard]] std::vector<std::filesystem::path> collect_pack_files(
    const std::filesystem::path& pack);

// Carries on a search for "pack.json" with the fewest path components over `files`: the best
// is replaced only by a strictly shallower one.
[[nodiscard]] std::filesystem::path shallowest_pack_json(
    std::span<const std::filesystem::path> files, std::filesystem::path first,
    std::size_t first_depth);

// The pack's pack.json: the file lying directly in the pack, else the shallowest among the
// collected files; none without one.
[[nodiscard]] std::optional<std::filesystem::path> find_pack_json(
    const std::filesystem::path& pack, std::span<const std::filesystem::path> files);

}  // namespace velmor::gpu::pack
