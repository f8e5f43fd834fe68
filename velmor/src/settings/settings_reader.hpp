// The lenient settings reader, with the top-level keys the file names for the migrations.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "velmor-base/src/result.hpp"
#include "velmor/src/settings/settings.hpp"

namespace velmor::settings {

struct ReadSettings {
  Settings settings;
  // The top-level keys of the file, known or not.
  std::set<std::string, std::less<>> keys_present;
};

// Fails on a TOML syntax error and on a value of the wrong type or range (enumerations aside),
// with the message, the key path and the position.
[[nodiscard]] base::Result<ReadSettings, std::string> read_settings_text(std::string_view text);

}  // namespace velmor::settings
