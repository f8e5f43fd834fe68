// Archives that the program does not read itself (.7z, .rar, tar archives) unpacked by an
// extractor program found on the search path, run as a child process that can be cancelled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor/src/mod_manager/mod_records.hpp"
#include "velmor/src/mod_manager/unpack_limits.hpp"

namespace velmor::mod_manager {

// The program started with "--help" and was reaped, whatever its exit status.
[[nodiscard]] bool tool_available(const std::string& program);

// .7z and .rar: the first of 7z, 7zz, 7za, then bsdtar, tar that is available. The program is
// stopped once the destination holds more than the budget.
[[nodiscard]] base::Status<std::string> extract_with_tool(const std::filesystem::path& archive,
                                                          const std::filesystem::path& destination,
                                                          const ProgressSink& progress,
                                                          const CancelFlag& cancel,
                                                          std::uint64_t budget = NO_UNPACK_LIMIT);

// .tar.gz, .tgz and .tar.xz through tar, without a probe; stopped as above.
[[nodiscard]] base::Status<std::string> extract_with_tar(const std::filesystem::path& archive,
                                                         const std::filesystem::path& destination,
                                                         const ProgressSink& progress,
                                                         const CancelFlag& cancel,
                                                         std::uint64_t budget = NO_UNPACK_LIMIT);

// Runs the program to its end, its standard error kept, polling every 100 ms; a cancel, or a
// failure of `check` (asked at each poll), kills and reaps it. No child outlives the call.
[[nodiscard]] base::Status<std::string> run_extract_tool(
    const std::string& program, const std::vector<std::string>& arguments, const CancelFlag& cancel,
    const std::function<base::Status<std::string>()>& check = {});

// "exit code: {}" (hexadecimal with 0x when the top bit is set), or "signal: {}".
[[nodiscard]] std::string exit_status_text(int code, int signal);

// Removes every symbolic link and every entry that is neither a file nor a folder below the
// folder, entering no link, each with a warning naming the archive.
void remove_links_and_special_files(const std::filesystem::path& folder,
                                    const std::filesystem::path& archive);

}  // namespace velmor::mod_manager
