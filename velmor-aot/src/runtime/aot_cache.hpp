// The front end's cache of compiled images: the file's name by the two keys, loading it (a bad
// or foreign file is deleted and rebuilt) and saving it through a private temporary file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "velmor-aot/src/runtime/aot_runtime.hpp"
#include "velmor-base/src/result.hpp"

namespace velmor::aot::runtime {

// <data or ".">/cache/aot_v4_x86_64_<TITLE>_<HASH>.aot, 16 upper-case hex digits each.
[[nodiscard]] std::filesystem::path aot_cache_path(
    const std::optional<std::filesystem::path>& data_folder, std::uint64_t title_id,
    std::uint64_t text_hash);

// The temporary file a save writes: the cache file's name with ".tmp" after it.
[[nodiscard]] std::filesystem::path aot_cache_temp_path(const std::filesystem::path& cache);

// The runtime of a cache file with these keys, or none (logged; a file that fails to load or
// holds other keys is deleted). A missing file, a folder or a link is no cache, silently.
[[nodiscard]] std::optional<AotRuntime> load_aot_cache(const std::filesystem::path& path,
                                                       std::uint64_t title_id,
                                                       std::uint64_t text_hash);

// Writes the image over the cache file (logged either way); the folder is made 0700 and must be
// ours; the previous file stays when the save fails.
base::Status<std::string> save_aot_cache(const std::filesystem::path& path, const AotImage& image);

}  // namespace velmor::aot::runtime
