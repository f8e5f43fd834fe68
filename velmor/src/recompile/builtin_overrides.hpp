// The port's built-in override sources written for one build: into the data folder's
// overrides/<TID>, or without a data folder into a fresh private folder that goes with the build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "velmor/src/recompile/recompile_job.hpp"

namespace velmor::recompile {

inline constexpr const char* OVERRIDES_DIR = "overrides";

class BuiltinOverrides {
 public:
  // Writes the sources for the port's title; other titles, or no writer, get none. A failure
  // is logged and leaves the build without them.
  explicit BuiltinOverrides(const RecompileInputs& inputs);
  ~BuiltinOverrides();
  BuiltinOverrides(const BuiltinOverrides&) = delete;
  BuiltinOverrides& operator=(const BuiltinOverrides&) = delete;

  // The folder to hand the build, once written.
  [[nodiscard]] const std::optional<std::filesystem::path>& folder() const { return folder_; }

 private:
  std::optional<std::filesystem::path> folder_;
  std::optional<std::filesystem::path> scratch_;  // removed with everything in it
};

}  // namespace velmor::recompile
