// Asking the release host through a command-line HTTP client: curl, or wget when curl cannot be
// started, run as a child process with the address as its last argument.
#pragma once

#include <string>
#include <string_view>

#include "velmor-base/src/result.hpp"
#include "velmor/src/http/text_client.hpp"

namespace velmor::updater {

using http::ANSWER_LIMIT_BYTES;
using http::utf8_error;

// The answer's body as text, or the failure as the user reads it. The address must have passed
// check_update_address.
[[nodiscard]] base::Result<std::string, std::string> fetch_release_answer(std::string_view url);

}  // namespace velmor::updater
