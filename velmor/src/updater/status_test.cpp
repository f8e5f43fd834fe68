// The running version and the launcher switch read from the environment.
#include "velmor/src/updater/status.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "velmor/testing/platform/environment_testing.hpp"

namespace velmor::updater::status_test {
namespace {

using platform::testing::VariablesEnvironment;

// No value gives an environment where the variable is unset, which differs from a value of "",
// where it is set but holds nothing; the tables below try both.
VariablesEnvironment with(const char* name, const std::optional<std::string>& value) {
  if (!value) return VariablesEnvironment();
  return VariablesEnvironment({{name, *value}});
}

TEST(UpdaterEnvironment, TheTestVersionReplacesTheBuiltInOneWhenItHoldsText) {
  struct Case {
    std::optional<std::string> variable;
    const char* version;
  };
  // "0.3.3" is the built-in version, so these rows must change with it. Blankness is judged before
  // the leading v's go: "v" is not blank, so it ends as an empty version and not as the built-in
  // one.
  const Case cases[] = {
      {std::nullopt, "0.3.3"},
      {" v2.0.0 ", "2.0.0"},
      {"\u3000vv0.4.0\t", "0.4.0"},  // Unicode blanks, every lower-case v
      {"   ", "0.3.3"},
      {"", "0.3.3"},
      {"V2.0.0", "V2.0.0"},
      {"v", ""},
      {"\xFF"
       "1.0.0",
       "0.3.3"},  // not text: as if unset
  };
  for (const Case& c : cases) {
    EXPECT_EQ(current_version(with("QEL_TEST_VERSION", c.variable)), c.version)
        << c.variable.value_or("(unset)");
  }
}

TEST(UpdaterEnvironment, OnlyATrimmedOneMeansTheLauncherManagesUpdates) {
  struct Case {
    std::optional<std::string> variable;
    bool launcher;
  };
  // The trimmed text is compared, not a number, so "01" and "1.0" fail. "\xFF" is written apart
  // from "1" because a hex escape takes every hex digit that follows it.
  const Case cases[] = {
      {"1", true},
      {" 1 ", true},
      {"\n1\u00A0", true},
      {"true", false},
      {"01", false},
      {"1.0", false},
      {"", false},
      {"\xFF"
       "1",
       false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launched_by_launcher(with("PORTLIGHT", c.variable)), c.launcher)
        << c.variable.value_or("(unset)");
  }
}

}  // namespace
}  // namespace velmor::updater::status_test
