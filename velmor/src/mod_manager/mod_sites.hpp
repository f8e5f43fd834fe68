// Where link resolution and the catalogue send their requests: the mod site and the release
// host, and the host names the link parser takes for theirs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::mod_manager {

inline constexpr std::string_view MOD_SITE_BASE = "https://gamebanana.com/";
inline constexpr std::string_view RELEASE_API_BASE = "https://api.github.com/";
inline constexpr std::string_view RELEASE_WEB_BASE = "https://github.com/";
// The port's game on the mod site.
inline constexpr std::uint64_t MOD_SITE_GAME_ID = 6144;

// The base addresses, each ending in "/"; the public sites unless a test serves them itself.
struct ModSites {
  std::string mod_site_base{MOD_SITE_BASE};
  std::string release_api_base{RELEASE_API_BASE};
  std::string release_web_base{RELEASE_WEB_BASE};

  // The host names of the mod site's base and of the release host's web base.
  [[nodiscard]] std::string mod_site_host() const;
  [[nodiscard]] std::string release_web_host() const;
};

// The host of an address: after "://", before the next "/" and its ":port", ASCII lower-cased.
[[nodiscard]] std::string address_host(std::string_view address);

}  // namespace velmor::mod_manager
