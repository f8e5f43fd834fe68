// Files fetched by a command-line HTTP client into a file of ours: curl, or wget when curl cannot
// be started, run as a child process from argument lists, never a shell.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "velmor-base/src/child_process.hpp"
#include "velmor-base/src/result.hpp"

namespace velmor::http {

// Made by us before the client writes into it (O_EXCL | O_NOFOLLOW, 0600): never a file or link
// someone else put there. "Could not create download file {}: {}".
[[nodiscard]] base::Status<std::string> create_download_file(const std::filesystem::path& path);

// Starts curl with its arguments, else wget with its own; input empty, output discarded, error
// captured (its owner reads it all along, so the pipe never fills). "Could not start downloader
// (curl/wget): {}" with wget's start error.
[[nodiscard]] base::Result<base::ChildProcess, std::string> start_file_download(
    const std::vector<std::string>& curl_arguments, const std::vector<std::string>& wget_arguments);

// The client's own message: the last line of its error text (its progress meter shares the
// stream), as UTF-8 with invalid bytes replaced, trimmed.
[[nodiscard]] std::string client_error_line(const std::string& error_text);

}  // namespace velmor::http
