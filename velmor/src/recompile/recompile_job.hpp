// One build of a title's native library, run on a worker of its own; the screens read its
// status, the user's Cancel sets its flag.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "castforge/src/compile/c_compiler.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor/src/app/seams/workers.hpp"
#include "velmor/src/recompile/recompile_status.hpp"

namespace velmor::recompile {

// Writes the port's built-in override sources into the folder, creating it with its parents.
using WriteOverrideSources =
    std::function<base::Status<std::error_code>(const std::filesystem::path& folder)>;

// What the worker owns copies of.
struct RecompileInputs {
  std::filesystem::path dump{};
  std::optional<std::filesystem::path> update{};
  std::uint64_t title_id = 0;
  std::string name{};  // the game's display name
  std::optional<std::filesystem::path> data_dir{};
  WriteOverrideSources write_overrides{};  // may be empty: no built-in overrides
};

// A compiler exists now: one on the host, or the installed toolchain.
struct Found {
  castforge::compile::CCompiler compiler;
};
// No compiler yet: the worker downloads the Zig toolchain into the tools folder first.
struct Download {
  std::filesystem::path tools;
};
using CompilerChoice = std::variant<Found, Download>;

// Shared between the worker, whose threads write it, and the screens, which read it.
class RecompileJobState {
 public:
  // Finding the code.
  RecompileJobState() : status_(std::in_place_type<FindingCode>) {}

  [[nodiscard]] RecompileStatus status() const;
  // The end's instant; none while the job runs.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> finished_at() const;
  // Replaces the status, unless the job has finished.
  void set(RecompileStatus status);
  // Sets the final status and the instant of the end.
  void finish(RecompileStatus status);

 private:
  mutable std::mutex mutex_;
  RecompileStatus status_;
  std::optional<std::chrono::steady_clock::time_point> finished_at_;
};

class RecompileJob final : public app::seams::RecompileJob {
 public:
  // Starts the worker on a detached thread; a thread that cannot start stops the program.
  [[nodiscard]] static RecompileJob start(RecompileInputs inputs, CompilerChoice choice);

  // The title ID.
  [[nodiscard]] std::uint64_t id() const override { return title_id; }
  // Sets the flag; the worker ends "cancelled" at its next check.
  void cancel() override { cancel_flag->store(true); }
  [[nodiscard]] bool finished() const override { return is_finished(status()); }
  [[nodiscard]] app::seams::RecompileOutcome outcome() const override;

  [[nodiscard]] RecompileStatus status() const override { return state->status(); }
  // Since the start, until the end once there is one; never negative.
  [[nodiscard]] std::chrono::steady_clock::duration elapsed() const override;

  std::chrono::steady_clock::time_point started_at;
  std::shared_ptr<RecompileJobState> state;
  std::shared_ptr<std::atomic<bool>> cancel_flag;
  std::uint64_t title_id = 0;
};

}  // namespace velmor::recompile
