// Asking the release host through a command-line HTTP client: curl, or wget when curl cannot be
// started, run as a child process with the address as its last argument.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "velmor-base/src/result.hpp"

namespace velmor::updater {

// The most an answer may hold: the release host's JSON is far smaller.
inline constexpr std::size_t ANSWER_LIMIT_BYTES = std::size_t{16} << 20;

// The answer's body as text, or the failure as the user reads it. The address must have passed
// check_update_address.
[[nodiscard]] base::Result<std::string, std::string> fetch_release_answer(std::string_view url);

// Why the bytes are not UTF-8 ("invalid utf-8 sequence of {} bytes from index {}", "incomplete
// utf-8 byte sequence from index {}"); nothing when they are.
[[nodiscard]] std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace velmor::updater
