// A GET through a command-line HTTP client run as a child process: curl, or wget when curl
// cannot be started. The callers give the argument lists; the answer comes back as bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::http {

// The most an answer may hold: the JSON that is asked for is far smaller, and an outside server
// could otherwise fill memory until the client's time-out.
inline constexpr std::size_t ANSWER_LIMIT_BYTES = std::size_t{16} << 20;

struct TextRequest {
  std::vector<std::string> curl_arguments;  // the address last
  std::vector<std::string> wget_arguments;  // the answer to standard output, the address last
  // Filled with wget's exit status or with the system's text of a failed read from wget.
  std::string_view wget_failure = "HTTP request failed ({})";
};

// The answer's body, or the failure as the user reads it: "Neither curl nor wget is available
// ({})", "The server's answer is larger than 16 MiB.", curl's own trimmed error line, "HTTP
// request failed ({})" for curl without one, `wget_failure` for wget. A curl that started and
// failed is never followed by wget. Standard input is empty; both output pipes are read together.
[[nodiscard]] base::Result<std::string, std::string> fetch_text(const TextRequest& request);

// Why the bytes are not UTF-8 ("invalid utf-8 sequence of {} bytes from index {}", "incomplete
// utf-8 byte sequence from index {}"); nothing when they are.
[[nodiscard]] std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace velmor::http
