// Tests of the build side: a scratch home whose data and cache folders the build uses, set
// through the environment for the test's length.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace castforge::build::testing {

class ScratchHome {
 public:
  ScratchHome() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "castforge-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) velmor::base::fatal("could not make a folder");
    folder_ = pattern;
    set("XDG_DATA_HOME", (folder_ / "data").string());
    set("XDG_CACHE_HOME", (folder_ / "cache").string());
  }
  ~ScratchHome() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
  [[nodiscard]] std::filesystem::path install_dir() const { return folder_ / "data" / "castforge"; }

  // Sets or (with none) removes a variable until the end of the test.
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::filesystem::path folder_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace castforge::build::testing
