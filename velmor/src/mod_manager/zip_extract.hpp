// ZIP archives unpacked into the installer's staging folder, in-process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velmor-base/src/result.hpp"
#include "velmor/src/mod_manager/mod_records.hpp"
#include "velmor/src/mod_manager/unpack_limits.hpp"

namespace velmor::mod_manager {

// The stored name as a relative path ("/" and "\" both separate, "." and ".." resolved), or
// nothing when it could reach outside the folder it is unpacked into: a NUL, a leading "/" or
// "\" (a root or a network prefix), a drive prefix ("C:"), or a ".." above the top.
[[nodiscard]] std::optional<std::filesystem::path> enclosed_zip_name(std::string_view stored);

// A component is "__MACOSX" or ".DS_Store", or begins with "._" (case-sensitive).
[[nodiscard]] bool has_junk_component(const std::filesystem::path& path);

// One "Extracting" report.
void report_extract_progress(const ProgressSink& progress, std::uint64_t files_done,
                             std::uint64_t files_total, std::uint64_t bytes_done, bool bytes_known,
                             std::uint64_t bytes_total);

// Refuses the archive before writing anything when an entry name is unsafe or the stated sizes
// add up to more than the budget; then unpacks it, leaving out macOS litter and symbolic links.
// An entry that yields more bytes than its stated size fails, and so does passing the budget.
// What was written stays on failure.
[[nodiscard]] base::Status<std::string> extract_zip_archive(const std::filesystem::path& archive,
                                                            const std::filesystem::path& staging,
                                                            const ProgressSink& progress,
                                                            const CancelFlag& cancel,
                                                            std::uint64_t budget = NO_UNPACK_LIMIT);

}  // namespace velmor::mod_manager
