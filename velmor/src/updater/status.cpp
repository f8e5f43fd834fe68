// The updater's environment switches.
#include "velmor/src/updater/status.hpp"

#include <algorithm>
#include <optional>

#include "velmor-base/src/text.hpp"
#include "velmor/src/platform/platform.hpp"

namespace velmor::updater {
namespace {

// The trimmed value of a variable that holds valid text.
std::optional<std::string> trimmed_variable(const platform::Environment& environment,
                                            std::string_view name) {
  const std::optional<std::string> value = environment.get(name);
  // Bytes that are not UTF-8 count as if the variable were unset.
  if (!value || !base::is_valid_utf8(*value)) return std::nullopt;
  return std::string(base::trim_whitespace(*value));
}

}  // namespace

std::string current_version(const platform::Environment& environment) {
  // A blank value falls through to the built-in version. Leading 'v's are dropped, so "v0.3.4"
  // gives "0.3.4"; min keeps substr in range when there is nothing else.
  if (const auto test = trimmed_variable(environment, "QEL_TEST_VERSION"); test && !test->empty()) {
    return test->substr(std::min(test->find_first_not_of('v'), test->size()));
  }
  return std::string(base::trim_whitespace(BUILT_IN_VERSION));
}

bool launched_by_launcher(const platform::Environment& environment) {
  // An empty optional never equals "1", so an unset variable gives false, while " 1 " counts
  // because of the trimming.
  return trimmed_variable(environment, "PORTLIGHT") == "1";
}

}  // namespace velmor::updater
