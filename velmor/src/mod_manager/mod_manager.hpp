// The mod manager's background work: one job lane (a link fetch, an import or the download of a
// chosen file, one at a time) and one catalogue lane, each on a named worker thread that reports
// over its channel, drained once per frame by `poll`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmor-base/src/channel.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-core/src/mods/mod_manifest.hpp"
#include "velmor/src/mod_manager/catalog.hpp"
#include "velmor/src/mod_manager/mod_records.hpp"
#include "velmor/src/mod_manager/mod_sites.hpp"

namespace velmor::mod_manager {

using InstallResult = base::Result<core::mods::ModEntry, std::string>;
using CatalogResult = base::Result<std::vector<CatalogEntry>, std::string>;

// What a job worker sends: any number of progress records, then one ChooseFile or Finished.
struct ModJobMessage {
  struct Progress {
    ModProgress progress;
  };
  struct ChooseFile {
    ResolvedMod mod;
  };
  struct Finished {
    InstallResult result;
  };
  std::variant<Progress, ChooseFile, Finished> value;
};

// What `poll` reports, in order of arrival.
struct ModEvent {
  struct Installed {
    core::mods::ModEntry entry;
  };
  struct CatalogLoaded {
    std::vector<CatalogEntry> entries;
  };
  struct CatalogFailed {
    std::string text;
  };
  // A job ended without result and without failure: "Import cancelled.".
  struct Notice {
    std::string text;
  };
  struct Failed {
    std::string text;
  };
  std::variant<Installed, CatalogLoaded, CatalogFailed, Notice, Failed> value;
};

// The operations the workers run and how their threads start: the real ones, or a test's.
struct ModOperations {
  std::function<base::Result<ResolvedMod, std::string>(std::string_view link)> resolve;
  std::function<InstallResult(const std::filesystem::path& data_dir, std::uint64_t title_id,
                              const ResolvedMod& mod, const RemoteFile& file,
                              const ProgressSink& progress, const CancelFlag& cancel)>
      download;
  std::function<InstallResult(const std::filesystem::path& data_dir, std::uint64_t title_id,
                              const std::filesystem::path& source, const ProgressSink& progress,
                              const CancelFlag& cancel)>
      install;
  std::function<CatalogResult()> fetch_catalog;
  // Starts the body on a detached thread of that name; the error is the system's text.
  std::function<std::expected<void, std::string>(std::string name,
                                                 std::move_only_function<void()> body)>
      spawn;
};

// resolve_mod_link and fetch_catalog_page against `sites`, download_mod, install_mod_package,
// and base::try_spawn_worker.
[[nodiscard]] ModOperations real_mod_operations(const ModSites& sites = {});

// The thread names (the system keeps the first 15 bytes).
inline constexpr std::string_view LINK_FETCH_THREAD = "qel-mod-fetch";
inline constexpr std::string_view IMPORT_THREAD = "qel-mod-import";
inline constexpr std::string_view DOWNLOAD_THREAD = "qel-mod-download";
inline constexpr std::string_view CATALOG_THREAD = "qel-gb-catalog";

inline constexpr std::string_view IMPORT_CANCELLED = "Import cancelled.";
inline constexpr std::string_view JOB_WORKER_GONE = "Mod worker stopped unexpectedly.";
inline constexpr std::string_view CATALOG_WORKER_GONE = "Catalog worker stopped unexpectedly.";

namespace detail {
struct WorkerLatch;
}

// Touched by the UI thread only; a worker shares nothing with it but its channel's sending end
// and the job's cancel flag.
class ModManager {
 public:
  explicit ModManager(ModOperations operations = real_mod_operations());
  // Sets the running job's cancel flag and waits at most 2 s for its worker, so that a download
  // or an extraction reaps its child process before the program ends.
  ~ModManager();
  ModManager(const ModManager&) = delete;
  ModManager& operator=(const ModManager&) = delete;

  // The job starters: each does nothing while a job is Working, and replaces a pending choice.
  void start_link_fetch(const std::filesystem::path& data_dir, std::uint64_t title_id,
                        std::string link);
  void start_import(const std::filesystem::path& data_dir, std::uint64_t title_id,
                    const std::filesystem::path& path);
  // File `index` of the resolved mod; an index past its files discards a pending choice and
  // starts nothing.
  void start_remote_install(const std::filesystem::path& data_dir, std::uint64_t title_id,
                            ResolvedMod resolved, std::uint64_t index);
  // Page 1 of the mod site's catalogue, unless one is loading; `catalog` keeps its page.
  void request_catalog_page();
  // Working: the flag set, the job ends through its worker; ChooseFile: Idle at once.
  void cancel_job();
  // A copy of the pending choice.
  [[nodiscard]] std::optional<ResolvedMod> clone_choice() const;
  // What arrived since the last call, job events first; never blocks.
  [[nodiscard]] std::vector<ModEvent> poll();

  [[nodiscard]] const ModJob& job() const { return job_; }
  [[nodiscard]] const std::optional<std::vector<CatalogEntry>>& catalog() const { return catalog_; }
  [[nodiscard]] const std::optional<std::string>& catalog_error() const { return catalog_error_; }
  [[nodiscard]] bool catalog_loading() const { return catalog_loading_; }
  // The link field's text and the mod whose removal awaits confirmation, as the screen edits
  // them.
  [[nodiscard]] std::string& link_input() { return link_input_; }
  [[nodiscard]] const std::string& link_input() const { return link_input_; }
  [[nodiscard]] std::optional<std::string>& pending_removal() { return pending_removal_; }
  [[nodiscard]] const std::optional<std::string>& pending_removal() const {
    return pending_removal_;
  }

 private:
  // Starts the job's worker with the first record; `run` gets the progress sink, the flag and
  // the channel's sending end.
  using JobBody =
      std::function<void(const ProgressSink&, const CancelFlag&, base::Sender<ModJobMessage>&)>;
  void start_job(std::string_view thread, std::string_view what, ModProgress first, JobBody body);
  void close_job();

  std::shared_ptr<const ModOperations> operations_;
  std::optional<base::Receiver<ModJobMessage>> job_rx_;
  std::optional<base::Receiver<CatalogResult>> catalog_rx_;
  std::string link_input_;
  std::optional<std::vector<CatalogEntry>> catalog_;
  std::optional<std::string> catalog_error_;
  std::optional<std::string> pending_removal_;
  ModJob job_;
  CancelFlag cancel_;
  std::shared_ptr<detail::WorkerLatch> job_latch_;  // released when the job's worker ends
  bool catalog_loading_ = false;
};

}  // namespace velmor::mod_manager
