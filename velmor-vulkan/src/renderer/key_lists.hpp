// The title's pipeline lists beside its cache file: "keys32" and "keystr" appended as pipelines
// are made, the oldest "keys" only read, and the built-in list of the game's own title.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "velmor-vulkan/src/renderer/pipeline_key.hpp"
#include "velmor-vulkan/src/renderer/program_key.hpp"

namespace velmor::vulkan::renderer {

// The cache path with its extension replaced: "keys32", "keystr" or "keys".
[[nodiscard]] std::filesystem::path key_list_path(const std::filesystem::path& cache_path,
                                                  std::string_view extension);

// The keys of "keys", then "keys32", then (with `builtin_allowed` and the game's own cache
// name) the built-in list from last to first; rejected records and repeats left out, the first
// appearance kept. A list that cannot be read counts as empty.
[[nodiscard]] std::vector<PipelineKey> read_key_lists(bool builtin_allowed,
                                                      const std::filesystem::path& cache_path);

// The (key, program) pairs of "keystr", repeats left out.
[[nodiscard]] std::vector<std::pair<PipelineKey, ProgramKey>> read_translated_key_list(
    const std::filesystem::path& cache_path);

// Appends the records to "keys32" and "keystr" under one process-wide lock; an empty side makes
// no file. A list that ends in a torn record is cut back to its whole records first. Failures
// are logged.
void append_key_records(const std::filesystem::path& cache_path,
                        const std::vector<std::uint8_t>& records_32,
                        const std::vector<std::uint8_t>& records_str);

}  // namespace velmor::vulkan::renderer
