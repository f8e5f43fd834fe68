// The host names of the configured sites.
#include "velmor/src/mod_manager/mod_sites.hpp"

#include <algorithm>

#include "velmor-base/src/text.hpp"

namespace velmor::mod_manager {

// Cuts an address down to its lower-cased host, which ModSites does afresh from its current base
// on each call.
std::string address_host(std::string_view address) {
  if (const std::size_t scheme = address.find("://"); scheme != std::string_view::npos) {
    address.remove_prefix(scheme + 3);
  }
  address = address.substr(0, address.find('/'));
  std::string host(address.substr(0, address.find(':')));
  std::ranges::transform(host, host.begin(), base::ascii_lower);
  return host;
}

std::string ModSites::mod_site_host() const {
  return address_host(mod_site_base);
}

std::string ModSites::release_web_host() const {
  return address_host(release_web_base);
}

}  // namespace velmor::mod_manager
