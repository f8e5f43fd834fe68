// The updater's address check.
#include "velmor/src/updater/update_address.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace velmor::updater {
namespace {

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// count as below 0x20. As unsigned it is 195 and passes.
bool is_control_or_space(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F;
}

// The part after "http://" names a loopback host with an optional port, and no user part.
bool is_loopback_authority(std::string_view rest) {
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  constexpr std::array<std::string_view, 3> HOSTS = {"127.0.0.1", "localhost", "[::1]"};
  return std::ranges::any_of(HOSTS, [&](std::string_view host) {
    if (!authority.starts_with(host)) return false;
    const std::string_view port = authority.substr(host.size());
    if (port.empty()) return true;
    return port.front() == ':' &&
           port.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
  });
}

}  // namespace

base::Status<std::string> check_update_address(std::string_view url) {
  const bool allowed = std::ranges::none_of(url, is_control_or_space) &&
                       (url.starts_with("https://") ||
                        (url.starts_with("http://") && is_loopback_authority(url.substr(7))));
  if (!allowed) return std::unexpected(fmt::format("Unsupported update address: {}", url));
  return {};
}

}  // namespace velmor::updater
