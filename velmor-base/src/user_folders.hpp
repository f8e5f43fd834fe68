// The user's folders that several components keep files in.
#pragma once

#include <filesystem>
#include <optional>

namespace velmor::base {

// The local cache: $XDG_CACHE_HOME, else ~/.cache; none when neither is set (an empty value
// counts as unset).
[[nodiscard]] std::optional<std::filesystem::path> local_cache_home();

}  // namespace velmor::base
