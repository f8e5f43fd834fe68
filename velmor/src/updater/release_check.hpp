// The release check: the release host is asked for its releases, and the newest Linux build, or
// a test build not installed yet, is offered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "velmor-base/src/channel.hpp"

namespace velmor::platform {
class Environment;
}

namespace velmor::updater {

// The file of a release this build installs, an ELF executable; its zip is taken when a release
// has only that.
inline constexpr std::string_view LINUX_ASSET_NAME = "vigilant-recompiled-linux-x64";
inline constexpr std::string_view RELEASE_API_BASE = "https://api.github.com/";
inline constexpr std::string_view RELEASE_CHECK_THREAD_NAME = "qel-update-check";

// The release a check proposes.
struct UpdateOffer {
  std::string tag{};
  std::string title{};  // the release's name when it is not blank, else its tag
  std::string asset_name{};
  std::string download_url{};
  std::string signature_url{};     // the asset's "<name>.sig" of the same release
  std::string asset_updated_at{};  // empty when the host gave none
  std::string notes{};             // the first lines of the release's text
  std::uint64_t size = 0;          // bytes; 0 when the host gave none
  bool test_build = false;         // the release is a pre-release

  bool operator==(const UpdateOffer&) const = default;
};

struct ReleaseCheckResult {
  struct Available {
    UpdateOffer offer;
    bool operator==(const Available&) const = default;
  };
  // Nothing to install; the text is shown as it is.
  struct UpToDate {
    std::string text;
    bool operator==(const UpToDate&) const = default;
  };
  struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
  };
  std::variant<Available, UpToDate, Failed> outcome;

  bool operator==(const ReleaseCheckResult&) const = default;
};

// Where the check asks; the defaults are this build's.
struct ReleaseSource {
  std::string api_base = std::string(RELEASE_API_BASE);
  std::string repository = default_release_repository();  // "owner/name"; empty: none

  [[nodiscard]] static std::string default_release_repository();
};

struct ReleaseCheckRequest {
  std::string asset_name = std::string(LINUX_ASSET_NAME);
  bool include_test_builds = false;
  std::optional<std::filesystem::path> data_dir{};
  // The running program's path as the updater took it at start: its time tells whether a test
  // build is the one running.
  std::optional<std::filesystem::path> executable{};
  ReleaseSource source{};
};

// One check; blocks while the HTTP client runs. Every failure is `Failed` with its text.
[[nodiscard]] ReleaseCheckResult check_releases(const ReleaseCheckRequest& request,
                                                const platform::Environment& environment);

// The first three non-empty lines of a release's text (trimmed, image lines left out), joined
// by two spaces.
[[nodiscard]] std::string release_notes_excerpt(std::string_view body);

// The body of the thread "qel-update-check": one check, its result sent as one message; a
// receiver that is gone drops it.
template <class Message>
void run_release_check(base::Sender<Message> sender, ReleaseCheckRequest request,
                       std::shared_ptr<const platform::Environment> environment) {
  static_cast<void>(sender.send(Message(check_releases(request, *environment))));
}

}  // namespace velmor::updater
