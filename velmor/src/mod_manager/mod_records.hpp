// The records that pass between the mod manager's workers and the operations they run: a job's
// progress and its callback, the job's cancel flag, the mod a link resolved to and the state of
// the job lane.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::mod_manager {

struct ModProgress {
  std::optional<std::uint64_t> expected_bytes;  // as the source reported it
  std::string title;                            // the stage word
  std::string detail;
  std::optional<float> fraction;  // 0 to 1; none: indeterminate
  std::uint64_t bytes_done = 0;

  bool operator==(const ModProgress&) const = default;
};

// Called on the worker thread that runs the operation.
using ProgressSink = std::function<void(ModProgress)>;

// Set by the UI thread only; read by the operations at their cancel points.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The one error text of a cancelled operation.
inline constexpr std::string_view CANCELLED = "Cancelled";

// "Cancelled" when the flag is set.
[[nodiscard]] inline base::Status<std::string> check_cancelled(const CancelFlag& cancel) {
  if (cancel && cancel->load(std::memory_order_relaxed)) {
    return std::unexpected(std::string(CANCELLED));
  }
  return {};
}

// True for the text of a cancelled operation only, not for one that merely holds the word.
[[nodiscard]] inline bool is_cancelled_error(std::string_view error) {
  return error == CANCELLED;
}

struct RemoteFile {
  std::optional<std::uint64_t> size;  // none when the source gave no positive integer
  std::string file_name;              // already safe as a local name
  std::string url;
  std::optional<std::string> description;

  bool operator==(const RemoteFile&) const = default;
};

struct ResolvedMod {
  std::string name;
  std::string author;
  std::string version;
  std::string category;
  std::string game_name;
  std::string page_url;
  std::vector<RemoteFile> files;  // never empty on success
  bool for_this_game = true;

  bool operator==(const ResolvedMod&) const = default;
};

// The state of the job lane.
struct ModJob {
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  // A worker runs; its last progress record.
  struct Working {
    ModProgress progress;
    bool operator==(const Working&) const = default;
  };
  // A link resolved to several files; the user picks one or cancels.
  struct ChooseFile {
    ResolvedMod mod;
    bool operator==(const ChooseFile&) const = default;
  };
  std::variant<Idle, Working, ChooseFile> state;

  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(state);
  }
  template <class T>
  [[nodiscard]] const T* get() const {
    return std::get_if<T>(&state);
  }
  bool operator==(const ModJob&) const = default;
};

}  // namespace velmor::mod_manager
