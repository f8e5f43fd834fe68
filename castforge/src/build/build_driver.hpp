// One title's code images turned into an installed native library: discovery with the starts
// of the overrides and the hinted ones, the generated sources and the override sources written
// into the work folder, compiled, linked and installed, with progress reported to the caller as
// it goes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "castforge/src/build/discover_with_hints.hpp"
#include "castforge/src/compile/c_compiler.hpp"
#include "castforge/src/compile/compile_and_link.hpp"
#include "castforge/src/image/patched_inputs.hpp"
#include "velmor-base/src/result.hpp"

namespace castforge::build {

struct BuildOptions {
  std::optional<compile::CCompiler> compiler;
  std::optional<std::filesystem::path> output_dir;  // build there and install nothing
  // A C file or a folder of them whose overrides replace generated functions.
  std::optional<std::filesystem::path> override_path;
  std::shared_ptr<std::atomic<bool>> stop;
  // In place of the dump's code, extended header and RomFS files; absent, the dump's own.
  std::optional<image::PatchedInputs> patched;
  bool low_priority = false;
  // How long one unit may take at -O2 before it is stopped and compiled at -O1.
  std::chrono::milliseconds unit_time_limit = compile::UNIT_TIME_LIMIT;
};

struct Generated {
  std::size_t files = 0;
  std::uint64_t bytes = 0;
  std::size_t override_entries = 0;
};
struct Message {
  std::string text;
};
struct Compiling {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
struct Compiled {
  std::filesystem::path library;
  std::chrono::steady_clock::duration took{};
};
struct Installed {
  std::string path;
};
using BuildProgress = std::variant<Generated, Message, Compiling, Compiled, Installed>;

// Callable from any thread: the compile workers report through it.
using BuildProgressFn = std::function<void(const BuildProgress&)>;

// The library's path, or an error text: the dump opened, its executable and modules laid out
// as images, and built from them.
[[nodiscard]] velmor::base::Result<std::filesystem::path, std::string> build_rurodiriro_library(
    const std::filesystem::path& dump, const BuildOptions& options,
    const BuildProgressFn& progress);

// The library's path, or an error text. The images are the executable's ("executable") and
// the modules', in order; their seeds grow by the overrides' and the hinted starts.
[[nodiscard]] velmor::base::Result<std::filesystem::path, std::string> build_from_images(
    std::uint64_t title_id, std::vector<image::ModuleImage> images, const BuildOptions& options,
    const BuildProgressFn& progress);

}  // namespace castforge::build
