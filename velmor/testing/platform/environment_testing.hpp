// An environment of the test's own variables.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velmor/src/platform/platform.hpp"

namespace velmor::platform::testing {

// Answers environment lookups from a map fixed at construction, so a test does not depend on the
// process's real variables. A name that is absent gives nullopt, while one set to an empty string
// gives that empty string.
class VariablesEnvironment final : public Environment {
 public:
  VariablesEnvironment() = default;
  explicit VariablesEnvironment(std::map<std::string, std::string, std::less<>> values)
      : values_(std::move(values)) {}
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const override {
    // The map's transparent std::less<> lets a string_view be looked up without building a string.
    const auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace velmor::platform::testing
