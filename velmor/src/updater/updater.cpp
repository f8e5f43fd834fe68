// The updater's front end: the two spawners, the per-frame poll and the clean-up at start.
#include "velmor/src/updater/updater.hpp"

#include <fmt/format.h>

#include <atomic>
#include <system_error>

#include "velmor-base/src/log.hpp"
#include "velmor/src/platform/platform.hpp"

namespace velmor::updater {
namespace {

// The outcome's alternatives are also alternatives of Value, so each is moved across as it is. The
// lambda names its return type because visit needs the same one for every alternative.
UpdateWorkerMessage::Value check_message(ReleaseCheckResult result) {
  return std::visit([](auto&& outcome) -> UpdateWorkerMessage::Value { return std::move(outcome); },
                    std::move(result.outcome));
}

// The debug form of an optional path: None, or Some("<path>").
std::string shown_target(const std::optional<std::filesystem::path>& target) {
  if (!target) return "None";
  return fmt::format("Some(\"{}\")", target->string());
}

}  // namespace

UpdateWorkerMessage::UpdateWorkerMessage(ReleaseCheckResult result)
    : value(check_message(std::move(result))) {}

void remove_old_executable(const std::optional<std::filesystem::path>& executable) {
  if (!executable) return;
  // The suffix must match the one swap_in_update gives the file it moves aside: "/opt/velmor"
  // becomes "/opt/velmor.old".
  std::filesystem::path old = *executable;
  old += ".old";
  std::error_code ec;
  // The entry itself: a link is never followed, so only the link goes.
  const auto entry = std::filesystem::symlink_status(old, ec);
  if (ec || entry.type() == std::filesystem::file_type::not_found) return;
  std::filesystem::remove(old, ec);
}

void run_update_install(base::Sender<UpdateWorkerMessage> sender, const UpdateOffer& offer,
                        const std::filesystem::path& data_dir, const DownloadProgress& progress,
                        const InstallContext& context) {
  // Runs on the worker thread and touches no Updater state; the result reaches the status only
  // when poll takes the message.
  static_cast<void>(sender.send(UpdateWorkerMessage(
      UpdateWorkerMessage::InstallFinished{download_update(offer, data_dir, progress, context)})));
}

std::string update_notice(const UpdateOffer& offer) {
  const std::string first = offer.test_build ? fmt::format("Test build available ({})", offer.tag)
                                             : fmt::format("Update available: {}", offer.tag);
  return fmt::format("{} \u2014 open Settings \u2192 System to install", first);
}

Updater::Updater(UpdaterParts parts) : parts_(std::move(parts)) {
  if (!parts_.check) {
    // The default bodies capture copies of the parts they need and not this, so a worker that is
    // still running does not depend on the Updater being alive.
    parts_.check = [environment = parts_.environment](base::Sender<UpdateWorkerMessage> sender,
                                                      ReleaseCheckRequest request) {
      run_release_check(std::move(sender), std::move(request), environment);
    };
  }
  if (!parts_.install) {
    parts_.install = [context = parts_.context](base::Sender<UpdateWorkerMessage> sender,
                                                UpdateOffer offer, std::filesystem::path data_dir,
                                                DownloadProgress progress) {
      run_update_install(std::move(sender), offer, data_dir, progress, context);
    };
  }
  // Reads parts_, since the parameter was moved from. The environment pointer must not be null, as
  // launcher_manages dereferences it.
  if (!launcher_manages()) remove_old_executable(parts_.context.executable);
}

bool Updater::launcher_manages() const {
  return launched_by_launcher(*parts_.environment);
}

void Updater::spawn_check(bool include_test_builds,
                          const std::optional<std::filesystem::path>& data_dir) {
  // A call while a worker runs is ignored. Checking is set before the thread starts, so a second
  // call finds the status busy.
  if (launcher_manages() || status_.busy()) return;
  status_ = UpdateStatus{UpdateStatus::Checking{}};
  // A leftover install_ would make the next poll show Downloading or Installing over Checking.
  install_.reset();
  auto [sender, receiver] = base::channel<UpdateWorkerMessage>();
  // Whatever an earlier worker still sends is lost with its receiver.
  receiver_ = std::move(receiver);
  ReleaseCheckRequest request{.asset_name = std::string(LINUX_ASSET_NAME),
                              .include_test_builds = include_test_builds,
                              .data_dir = data_dir,
                              .executable = parts_.context.executable,
                              .source = parts_.source};
  auto started = base::try_spawn_worker(
      std::string(RELEASE_CHECK_THREAD_NAME), 0,
      [body = parts_.check, sender = std::move(sender), request = std::move(request)]() mutable {
        body(std::move(sender), std::move(request));
      });
  // No worker will send, so the receiver goes too; otherwise poll could find its channel closed
  // and replace this text with "Update worker stopped unexpectedly."
  if (!started) {
    receiver_.reset();
    status_ = UpdateStatus{
        UpdateStatus::Failed{fmt::format("Could not start update checker: {}", started.error())}};
  }
}

void Updater::spawn_install(const std::optional<std::filesystem::path>& data_dir) {
  if (launcher_manages()) return;
  // An installation starts only from Available, which also rules out a second one during a
  // download. The pointer looks into status_ and is good only until status_ is next assigned.
  const auto* available = std::get_if<UpdateStatus::Available>(&status_.value);
  if (available == nullptr) return;
  // Failed replaces the offer, so another check has to find it again before an installation can
  // start.
  if (!data_dir) {
    status_ =
        UpdateStatus{UpdateStatus::Failed{"No data directory configured for update download."}};
    return;
  }
  // Copied before status_ becomes Downloading, since that assignment destroys the Available it
  // comes from.
  UpdateOffer offer = available->offer;
  // One counter shared by two threads: the worker gets one pointer to it and install_ keeps the
  // other for poll to read.
  auto progress = std::make_shared<std::atomic<std::uint64_t>>(0);
  downloaded_ = 0;
  total_ = offer.size;
  status_ = UpdateStatus{UpdateStatus::Downloading{offer}};
  install_ = Install{.offer = offer, .progress = progress};
  auto [sender, receiver] = base::channel<UpdateWorkerMessage>();
  receiver_ = std::move(receiver);
  // The offer and the counter are moved into the worker only after status_ and install_ have their
  // copies.
  auto started = base::try_spawn_worker(
      std::string(INSTALL_THREAD_NAME), 0,
      [body = parts_.install, sender = std::move(sender), offer = std::move(offer),
       folder = *data_dir, progress = std::move(progress)]() mutable {
        body(std::move(sender), std::move(offer), std::move(folder), std::move(progress));
      });
  // Without dropping install_, the next poll would put Downloading back over this failure.
  if (!started) {
    receiver_.reset();
    install_.reset();
    status_ = UpdateStatus{
        UpdateStatus::Failed{fmt::format("Could not start update installer: {}", started.error())}};
  }
}

base::Status<std::string> Updater::relaunch(const std::optional<std::filesystem::path>& program) {
  // The namespace is spelled out because the plain name would find this member function and not
  // the free one.
  return updater::relaunch(program, parts_.context, *parts_.processes);
}

// Called for each frame, so it never waits. Progress is applied first and the worker's message
// second, so a result that has arrived overrides the Downloading or Installing set in the same
// call.
std::optional<std::string> Updater::poll() {
  if (install_) {
    // Relaxed order is enough: the counter carries only a number, and the result itself travels
    // through the channel.
    const std::uint64_t written = install_->progress->load(std::memory_order_relaxed);
    // DOWNLOAD_COMPLETE is a marker and not a byte count, so it is not stored in downloaded_,
    // which keeps the last real count seen.
    if (written != DOWNLOAD_COMPLETE) {
      status_ = UpdateStatus{UpdateStatus::Downloading{install_->offer}};
      downloaded_ = written;
      total_ = install_->offer.size;
    } else {
      status_ = UpdateStatus{UpdateStatus::Installing{install_->offer.tag}};
    }
  }
  if (!receiver_) return std::nullopt;
  // Empty means the worker is still busy. Any other error means it ended without sending, which
  // becomes a failure below.
  auto taken = receiver_->try_receive();
  if (!taken && taken.error() == base::TryReceiveError::Empty) return std::nullopt;
  // A worker sends once: whatever came, it is over.
  receiver_.reset();
  // Kept any longer, it would make the next poll overwrite the final status with Installing.
  install_.reset();
  if (!taken) {
    status_ = UpdateStatus{UpdateStatus::Failed{"Update worker stopped unexpectedly."}};
    return std::nullopt;
  }
  return take(std::move(*taken));
}

// Turns the worker's message into the status. Only an offer not yet announced returns a notice;
// the other outcomes show in the status alone. Texts are logged before they are moved into it.
std::optional<std::string> Updater::take(UpdateWorkerMessage message) {
  auto& log = log::logger("velmor::updater");
  if (auto* up_to_date = std::get_if<ReleaseCheckResult::UpToDate>(&message.value)) {
    status_ = UpdateStatus{UpdateStatus::UpToDate{std::move(up_to_date->text)}};
    return std::nullopt;
  }
  if (auto* failed = std::get_if<ReleaseCheckResult::Failed>(&message.value)) {
    log.warn("updater: check failed: {}", failed->text);
    status_ = UpdateStatus{UpdateStatus::Failed{std::move(failed->text)}};
    return std::nullopt;
  }
  if (auto* finished = std::get_if<UpdateWorkerMessage::InstallFinished>(&message.value)) {
    if (!finished->result) {
      log.warn("updater: install failed: {}", finished->result.error());
      status_ = UpdateStatus{UpdateStatus::Failed{std::move(finished->result.error())}};
      return std::nullopt;
    }
    log.info("updater: installed {} (relaunch_target={})", finished->result->tag,
             shown_target(finished->result->relaunch_target));
    status_ = UpdateStatus{UpdateStatus::Installed{std::move(*finished->result)}};
    return std::nullopt;
  }
  // The three other alternatives have returned above, so Available is what remains.
  UpdateOffer offer = std::get<ReleaseCheckResult::Available>(std::move(message.value)).offer;
  // The asset's update time is part of the key, so a release rebuilt under the same tag is
  // announced again: "test@A" and then "test@B" give two notices, "test@A" twice gives one. Only
  // the latest key is kept, so A, B, A announces A twice.
  std::string key = fmt::format("{}@{}", offer.tag, offer.asset_updated_at);
  std::optional<std::string> notice;
  if (last_announced_ != key) {
    last_announced_ = std::move(key);
    notice = update_notice(offer);
    log.info("updater: {}", *notice);
  }
  // Set even when no notice is due, so a repeated check still leaves an offer that spawn_install
  // can take.
  status_ = UpdateStatus{UpdateStatus::Available{std::move(offer)}};
  return notice;
}

// The check and install bodies are left empty, so the constructor fills in the real ones. Making
// the updater may already delete an old executable.
std::unique_ptr<app::seams::Updater> make_host_updater(const std::vector<std::string>& argv) {
  return std::make_unique<Updater>(UpdaterParts{.context = InstallContext::taken_at_start(argv),
                                                .environment = platform::host_environment(),
                                                .processes = platform::host_processes()});
}

}  // namespace velmor::updater
