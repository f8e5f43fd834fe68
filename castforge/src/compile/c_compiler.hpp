// Which outside C compiler a build runs: the one handed in, the one `CC` names, or the first of
// gcc, clang and cc that answers; whether it is gcc; and the error when there is none.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace castforge::compile {

struct CCompiler {
  std::string program;            // a path, or a name on the search path
  std::vector<std::string> args;  // leading arguments on every command line

  // The program and the leading arguments joined by single spaces.
  [[nodiscard]] std::string display() const;
  // The program and the leading arguments, for the caller to add to.
  [[nodiscard]] std::vector<std::string> command() const;
};

// The given compiler or the one from the environment, when it answers; the error otherwise.
[[nodiscard]] velmor::base::Result<CCompiler, std::string> find_c_compiler(
    const std::optional<CCompiler>& given);

// The candidate from `CC` (not probed), or the first of gcc, clang and cc that answers.
[[nodiscard]] std::optional<CCompiler> compiler_from_env_or_path();

// Whether "--version" starts and exits with 0.
[[nodiscard]] bool probe_compiler(const CCompiler& compiler);

// Whether its "--version" text names the Free Software Foundation.
[[nodiscard]] bool compiler_is_gcc(const CCompiler& compiler);

}  // namespace castforge::compile
