// The user's folders, from the environment.
#include "velmor-base/src/user_folders.hpp"

#include "velmor-base/src/switches.hpp"

namespace velmor::base {

// Takes XDG_CACHE_HOME as the whole path but appends .cache to HOME; without the empty check, an
// empty HOME would give the relative path .cache.
std::optional<std::filesystem::path> local_cache_home() {
  if (const auto cache = env_text("XDG_CACHE_HOME"); cache && !cache->empty()) {
    return std::filesystem::path(*cache);
  }
  if (const auto home = env_text("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".cache";
  }
  return std::nullopt;
}

}  // namespace velmor::base
