// The two lanes of the mod manager: starting a job's or the catalogue's worker, cancelling,
// and draining their channels once per frame.
#include "velmor/src/mod_manager/mod_manager.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/text.hpp"

namespace velmor::mod_manager {

namespace detail {

// Released once a worker's body has returned (its child processes reaped) and been dropped.
struct WorkerLatch {
  std::mutex mutex;
  std::condition_variable released;
  // Kept beside the condition variable so that a release which comes before the wait still counts.
  bool done = false;

  // Sets the flag under the mutex and then notifies, so a waiter between its check and its sleep
  // cannot miss the release.
  void release() {
    {
      const std::lock_guard lock(mutex);
      done = true;
    }
    released.notify_all();
  }
  // Returns at once when already released, else on the release or after `limit`; the caller is not
  // told which.
  void wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    released.wait_for(lock, limit, [this] { return done; });
  }
};

}  // namespace detail

namespace {

constexpr std::chrono::milliseconds WORKER_EXIT_WAIT{2000};

// Releases the latch when dropped: a worker's body holds it, so it goes once the body has run,
// or at once when the body is dropped unrun.
class LatchRelease {
 public:
  explicit LatchRelease(std::shared_ptr<detail::WorkerLatch> latch) : latch_(std::move(latch)) {}
  // The moved-from holder keeps a null pointer, so handing the closure from owner to owner
  // releases nothing early.
  LatchRelease(LatchRelease&& other) noexcept = default;
  LatchRelease& operator=(LatchRelease&&) = delete;
  LatchRelease(const LatchRelease&) = delete;
  LatchRelease& operator=(const LatchRelease&) = delete;
  ~LatchRelease() {
    if (latch_) latch_->release();
  }

 private:
  std::shared_ptr<detail::WorkerLatch> latch_;
};

ModJobMessage finished(InstallResult result) {
  return ModJobMessage{ModJobMessage::Finished{std::move(result)}};
}

// The final component of the path as UTF-8; "mod" when it has none or it is not valid UTF-8.
std::string import_name(const std::filesystem::path& path) {
  std::filesystem::path named = path;
  // A trailing slash leaves no filename: `/m/Folder/` steps up to `/m/Folder` and gives "Folder".
  // The root is its own parent, so `/` stays as it is and ends as "mod".
  if (!named.has_filename() && named.has_parent_path() && named != named.root_path()) {
    named = named.parent_path();
  }
  const std::string name = named.filename().string();
  if (name.empty() || name == "." || name == ".." || !base::is_valid_utf8(name)) return "mod";
  return name;
}

}  // namespace

// Shared because each worker keeps its own reference and may outlive the manager.
ModManager::ModManager(ModOperations operations)
    : operations_(std::make_shared<const ModOperations>(std::move(operations))) {}

// The flag is set before the wait, or a long job would use up the whole limit. With no job both
// pointers are null; a catalogue worker is not waited for.
ModManager::~ModManager() {
  if (cancel_) cancel_->store(true, std::memory_order_relaxed);
  if (job_latch_) job_latch_->wait_for(WORKER_EXIT_WAIT);
}

// Gives each job its own channel, flag and latch, so nothing a former worker still holds can reach
// the new job. A pending choice is overwritten before the thread starts.
void ModManager::start_job(std::string_view thread, std::string_view what, ModProgress first,
                           JobBody body) {
  auto [sender, receiver] = base::channel<ModJobMessage>();
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  auto latch = std::make_shared<detail::WorkerLatch>();
  job_ = ModJob{ModJob::Working{std::move(first)}};
  job_rx_.emplace(std::move(receiver));
  cancel_ = cancel;
  job_latch_ = latch;
  // The closure owns what it uses. If it is dropped unrun, its sender and latch holder go with it:
  // the channel closes and `poll` reports the lost worker.
  auto started = operations_->spawn(
      std::string(thread), [release = LatchRelease(latch), body = std::move(body),
                            sender = std::move(sender), cancel = std::move(cancel)]() mutable {
        // The sink has its own copy of the sender, as the body needs the original for the closing
        // message.
        const ProgressSink progress = [progress_sender = sender](ModProgress record) mutable {
          progress_sender.send(ModJobMessage{ModJobMessage::Progress{std::move(record)}});
        };
        body(progress, cancel, sender);
      });
  // Undoes the setup, so the lane is Idle and the destructor has no latch to wait on. The failure
  // goes to the log, without an event.
  if (!started) {
    job_ = ModJob{};
    job_rx_.reset();
    cancel_.reset();
    job_latch_.reset();
    log::logger("velmor::mod_manager")
        .error("mod_manager: failed to spawn {} thread: {}", what, started.error());
  }
}

// Lets go of the worker without touching `job_`, which the caller has already set.
void ModManager::close_job() {
  job_rx_.reset();
  cancel_.reset();
  job_latch_.reset();
}

void ModManager::start_link_fetch(const std::filesystem::path& data_dir, std::uint64_t title_id,
                                  std::string link) {
  if (job_.is<ModJob::Working>()) return;
  ModProgress first{.expected_bytes = std::nullopt,
                    .title = "Resolving",
                    .detail = fmt::format("Fetching metadata for {}...", link),
                    .fraction = std::nullopt,
                    .bytes_done = 0};
  // `first` already holds the link's text, so the link can be moved here.
  start_job(LINK_FETCH_THREAD, "URL fetch", std::move(first),
            [operations = operations_, data_dir, title_id, link = std::move(link)](
                const ProgressSink& progress, const CancelFlag& cancel,
                base::Sender<ModJobMessage>& sender) {
              // `resolve` takes no flag, so a cancel during it shows only at the check below,
              // before a download begins.
              auto resolved = operations->resolve(link);
              if (!resolved) {
                sender.send(finished(std::unexpected(std::move(resolved.error()))));
                return;
              }
              if (auto open = check_cancelled(cancel); !open) {
                sender.send(finished(std::unexpected(std::move(open.error()))));
                return;
              }
              // A single file needs no choice and is downloaded on this same thread; none or
              // several end the job with ChooseFile.
              if (resolved->files.size() == 1) {
                sender.send(finished(operations->download(
                    data_dir, title_id, *resolved, resolved->files.front(), progress, cancel)));
                return;
              }
              sender.send(ModJobMessage{ModJobMessage::ChooseFile{std::move(*resolved)}});
            });
}

void ModManager::start_import(const std::filesystem::path& data_dir, std::uint64_t title_id,
                              const std::filesystem::path& path) {
  if (job_.is<ModJob::Working>()) return;
  ModProgress first{.expected_bytes = std::nullopt,
                    .title = "Preparing",
                    .detail = fmt::format("Importing {}...", import_name(path)),
                    .fraction = std::nullopt,
                    .bytes_done = 0};
  start_job(
      IMPORT_THREAD, "import", std::move(first),
      [operations = operations_, data_dir, title_id, path](const ProgressSink& progress,
                                                           const CancelFlag& cancel,
                                                           base::Sender<ModJobMessage>& sender) {
        sender.send(finished(operations->install(data_dir, title_id, path, progress, cancel)));
      });
}

void ModManager::start_remote_install(const std::filesystem::path& data_dir, std::uint64_t title_id,
                                      ResolvedMod resolved, std::uint64_t index) {
  if (job_.is<ModJob::Working>()) return;
  // With two files, index 2 is refused and no event follows. The test comes after the Working
  // guard, so a running job is unaffected.
  if (index >= resolved.files.size()) {
    job_ = ModJob{};
    return;
  }
  RemoteFile file = resolved.files[static_cast<std::size_t>(index)];
  // A size of 2048 gives expected bytes 2048 and fraction 0; an unknown size leaves both empty.
  ModProgress first{.expected_bytes = file.size,
                    .title = "Downloading",
                    .detail = fmt::format("Starting download of {}...", file.file_name),
                    .fraction = file.size ? std::optional<float>(0.0F) : std::nullopt,
                    .bytes_done = 0};
  start_job(DOWNLOAD_THREAD, "remote install", std::move(first),
            [operations = operations_, data_dir, title_id, resolved = std::move(resolved),
             file = std::move(file)](const ProgressSink& progress, const CancelFlag& cancel,
                                     base::Sender<ModJobMessage>& sender) {
              sender.send(finished(
                  operations->download(data_dir, title_id, resolved, file, progress, cancel)));
            });
}

// The old page stays in `catalog_` while the new one loads. The loading flag blocks a second
// request until `poll` has the answer or the start fails.
void ModManager::request_catalog_page() {
  if (catalog_loading_) return;
  catalog_loading_ = true;
  catalog_error_.reset();
  auto [sender, receiver] = base::channel<CatalogResult>();
  catalog_rx_.emplace(std::move(receiver));
  auto started =
      operations_->spawn(std::string(CATALOG_THREAD),
                         [operations = operations_, sender = std::move(sender)]() mutable {
                           sender.send(operations->fetch_catalog());
                         });
  // Here the error is kept for `catalog_error` instead of being logged, and `poll` has nothing to
  // report.
  if (!started) {
    catalog_loading_ = false;
    catalog_rx_.reset();
    catalog_error_ = fmt::format("Could not start catalog fetch: {}", started.error());
  }
}

void ModManager::cancel_job() {
  if (job_.is<ModJob::Working>()) {
    // The job stays Working until its closing message is polled; one that finished before seeing
    // the flag still reports its result.
    if (cancel_) cancel_->store(true, std::memory_order_relaxed);
  } else if (job_.is<ModJob::ChooseFile>()) {
    // No worker is left to tell: `poll` closed the job when the choice arrived.
    job_ = ModJob{};
  }
}

std::optional<ResolvedMod> ModManager::clone_choice() const {
  if (const auto* choice = job_.get<ModJob::ChooseFile>()) return choice->mod;
  return std::nullopt;
}

std::vector<ModEvent> ModManager::poll() {
  std::vector<ModEvent> events;
  while (job_rx_) {
    auto message = job_rx_->try_receive();
    if (!message) {
      // Empty means the worker is still busy. Closed means it went without a closing message,
      // since that would have ended the loop and dropped the receiver.
      if (message.error() == base::TryReceiveError::Empty) break;
      job_ = ModJob{};
      events.push_back(ModEvent{ModEvent::Failed{std::string(JOB_WORKER_GONE)}});
      close_job();
      break;
    }
    if (auto* progress = std::get_if<ModJobMessage::Progress>(&message->value)) {
      // Later records overwrite earlier ones, so after five in one frame the fifth shows.
      job_ = ModJob{ModJob::Working{std::move(progress->progress)}};
      continue;
    }
    if (auto* choice = std::get_if<ModJobMessage::ChooseFile>(&message->value)) {
      // No event is raised; the choice is seen through `job` or `clone_choice`.
      job_ = ModJob{ModJob::ChooseFile{std::move(choice->mod)}};
      close_job();
      break;
    }
    InstallResult& result = std::get<ModJobMessage::Finished>(message->value).result;
    job_ = ModJob{};
    if (result) {
      events.push_back(ModEvent{ModEvent::Installed{std::move(*result)}});
    } else if (is_cancelled_error(result.error())) {
      // A cancel is told by the error's text and becomes a notice, not a failure.
      events.push_back(ModEvent{ModEvent::Notice{std::string(IMPORT_CANCELLED)}});
    } else {
      events.push_back(ModEvent{ModEvent::Failed{std::move(result.error())}});
    }
    close_job();
    break;
  }

  if (catalog_rx_) {
    auto message = catalog_rx_->try_receive();
    if (message || message.error() == base::TryReceiveError::Closed) {
      catalog_loading_ = false;
      catalog_rx_.reset();
      // Two layers: `message` is empty when the channel closed, `*message` is false when the fetch
      // itself failed.
      if (!message) {
        catalog_error_ = std::string(CATALOG_WORKER_GONE);
        events.push_back(ModEvent{ModEvent::CatalogFailed{std::string(CATALOG_WORKER_GONE)}});
      } else if (*message) {
        catalog_error_.reset();
        // Copied before the entries move into the event.
        catalog_ = clone_catalog_entries(**message);
        events.push_back(ModEvent{ModEvent::CatalogLoaded{std::move(**message)}});
      } else {
        // `catalog_` is left alone, so the last good page survives a failed fetch.
        catalog_error_ = message->error();
        events.push_back(ModEvent{ModEvent::CatalogFailed{std::move(message->error())}});
      }
    }
  }
  return events;
}

}  // namespace velmor::mod_manager
