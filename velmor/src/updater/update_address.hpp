// The addresses the updater hands to curl or wget: they come from the environment and from the
// release host's answers, so none may change what the command does.
#pragma once

#include <string>
#include <string_view>

#include "velmor-base/src/result.hpp"

namespace velmor::updater {

// An address begins with "https://", or with "http://" and a loopback host (127.0.0.1,
// localhost, [::1], a port allowed) and holds no control character or space; otherwise
// "Unsupported update address: {}". A leading "-" would be an option of the client, another
// scheme ("file://") would read local files, and plain http elsewhere could be changed on its way.
[[nodiscard]] base::Status<std::string> check_update_address(std::string_view url);

}  // namespace velmor::updater
