// What the updater asks of the environment (the running program's version text, whether the
// companion launcher keeps this copy up to date) and the updater's status as the screens show it.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "velmor/src/updater/install.hpp"
#include "velmor/src/updater/program_version.hpp"
#include "velmor/src/updater/release_check.hpp"

namespace velmor::platform {
class Environment;
}

namespace velmor::updater {

// QEL_TEST_VERSION when it is valid text and not blank: trimmed, leading lower-case 'v's
// removed ("v0.4.0" is "0.4.0", "V0.4.0" stays); else the built-in version.
[[nodiscard]] std::string current_version(const platform::Environment& environment);

// PORTLIGHT is valid text whose trimmed value is "1": the launcher manages updates, so this copy
// neither checks nor installs them, nor cleans up an old executable.
[[nodiscard]] bool launched_by_launcher(const platform::Environment& environment);

// Where the updater stands; the download's byte counts are the updater's own.
struct UpdateStatus {
  struct NotChecked {
    bool operator==(const NotChecked&) const = default;
  };
  struct Checking {
    bool operator==(const Checking&) const = default;
  };
  struct UpToDate {
    std::string text;
    bool operator==(const UpToDate&) const = default;
  };
  struct Available {
    UpdateOffer offer;
    bool operator==(const Available&) const = default;
  };
  struct Downloading {
    UpdateOffer offer;
    bool operator==(const Downloading&) const = default;
  };
  struct Installing {
    std::string tag;
    bool operator==(const Installing&) const = default;
  };
  struct Installed {
    InstalledUpdate update;
    bool operator==(const Installed&) const = default;
  };
  struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
  };
  std::variant<NotChecked, Checking, UpToDate, Available, Downloading, Installing, Installed,
               Failed>
      value{};

  // A worker runs: checking, downloading or installing.
  [[nodiscard]] bool busy() const {
    return std::holds_alternative<Checking>(value) || std::holds_alternative<Downloading>(value) ||
           std::holds_alternative<Installing>(value);
  }
  bool operator==(const UpdateStatus&) const = default;
};

}  // namespace velmor::updater
