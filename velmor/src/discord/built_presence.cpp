// The presence values of this build and this host.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "velmor/src/discord/discord_ipc.hpp"
#include "velmor/src/discord/rich_presence.hpp"

#ifndef VELMOR_DISCORD_APP_ID
#define VELMOR_DISCORD_APP_ID ""
#endif
#ifndef VELMOR_RELEASE_REPOSITORY
#define VELMOR_RELEASE_REPOSITORY ""
#endif

namespace velmor::discord {
namespace {

// The release host's web address, before the repository's "owner/name".
constexpr std::string_view RELEASE_WEB_BASE = "https://github.com/";

}  // namespace

std::string release_page_of(std::string_view repository) {
  // An empty page makes activity_json leave the button out, so no address without a repository is
  // shown.
  if (repository.empty()) return {};
  return std::string(RELEASE_WEB_BASE) + std::string(repository) + "/releases";
}

// The uid is what connect_ipc_socket holds against the socket's peer, and the pid goes into each
// SET_ACTIVITY command.
PresenceConfig built_presence_config() {
  return PresenceConfig{
      .application_id = VELMOR_DISCORD_APP_ID,
      .release_page = release_page_of(VELMOR_RELEASE_REPOSITORY),
      .sockets = ipc_socket_candidates([](std::string_view name) -> std::optional<std::string> {
        // A string_view need not end in a null byte, which getenv requires, hence the copy.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        // Copied at once, because a later change of the environment may invalidate getenv's
        // pointer.
        return std::string(value);
      }),
      .expected_uid = ::getuid(),
      .pid = static_cast<std::uint32_t>(::getpid())};
}

}  // namespace velmor::discord
