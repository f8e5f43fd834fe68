// The updater's front end: its status for the screens, the release check and the installation
// on worker threads of their own, each sending one message back, and the notice of a new release.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmor-base/src/channel.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor/src/app/seams/updater.hpp"
#include "velmor/src/updater/install.hpp"
#include "velmor/src/updater/release_check.hpp"
#include "velmor/src/updater/status.hpp"

namespace velmor::platform {
class Environment;
class ProcessSpawner;
}  // namespace velmor::platform

namespace velmor::updater {

inline constexpr std::string_view INSTALL_THREAD_NAME = "qel-update-install";

// The one message a worker sends: the check's outcome, or the installation's.
struct UpdateWorkerMessage {
  struct InstallFinished {
    base::Result<InstalledUpdate, std::string> result;
    bool operator==(const InstallFinished&) const = default;
  };
  using Value = std::variant<ReleaseCheckResult::Available, ReleaseCheckResult::UpToDate,
                             ReleaseCheckResult::Failed, InstallFinished>;

  UpdateWorkerMessage(Value message) : value(std::move(message)) {}  // NOLINT: implicit
  explicit UpdateWorkerMessage(ReleaseCheckResult result);

  Value value;
};

// The workers' bodies, which tests replace; the defaults run the check and the installation.
using CheckBody =
    std::function<void(base::Sender<UpdateWorkerMessage> sender, ReleaseCheckRequest request)>;
using InstallBody = std::function<void(base::Sender<UpdateWorkerMessage> sender, UpdateOffer offer,
                                       std::filesystem::path data_dir, DownloadProgress progress)>;

struct UpdaterParts {
  InstallContext context;
  std::shared_ptr<const platform::Environment> environment;
  std::shared_ptr<platform::ProcessSpawner> processes;  // for the relaunch
  ReleaseSource source{};
  CheckBody check{};      // none: check_releases
  InstallBody install{};  // none: run_update_install
};

// "<executable>.old", the one a previous installation moved aside, removed when it exists (a
// symbolic link as the link); every failure is ignored.
void remove_old_executable(const std::optional<std::filesystem::path>& executable);

// The body of "qel-update-install": one download_update, its result sent as InstallFinished; a
// receiver that is gone drops it.
void run_update_install(base::Sender<UpdateWorkerMessage> sender, const UpdateOffer& offer,
                        const std::filesystem::path& data_dir, const DownloadProgress& progress,
                        const InstallContext& context);

// "Update available: {} — open Settings → System to install", or "Test build available ({}) …".
[[nodiscard]] std::string update_notice(const UpdateOffer& offer);

class Updater final : public app::seams::Updater {
 public:
  // Removes the previous installation's executable unless the launcher manages updates.
  explicit Updater(UpdaterParts parts);

  [[nodiscard]] const UpdateStatus& status() const override { return status_; }
  [[nodiscard]] std::uint64_t downloaded() const override { return downloaded_; }
  [[nodiscard]] std::uint64_t total() const override { return total_; }
  void spawn_check(bool include_test_builds,
                   const std::optional<std::filesystem::path>& data_dir) override;
  void spawn_install(const std::optional<std::filesystem::path>& data_dir) override;
  base::Status<std::string> relaunch(const std::optional<std::filesystem::path>& program) override;
  std::optional<std::string> poll() override;

 private:
  struct Install {
    UpdateOffer offer;
    DownloadProgress progress;
  };

  [[nodiscard]] bool launcher_manages() const;
  std::optional<std::string> take(UpdateWorkerMessage message);

  UpdaterParts parts_;
  std::optional<base::Receiver<UpdateWorkerMessage>> receiver_;
  std::optional<std::string> last_announced_;
  std::optional<Install> install_;
  UpdateStatus status_;
  std::uint64_t downloaded_ = 0;
  std::uint64_t total_ = 0;
};

// The program's updater: the process taken at start from `argv`, this machine's environment and
// processes, this build's release source and key.
[[nodiscard]] std::unique_ptr<app::seams::Updater> make_host_updater(
    const std::vector<std::string>& argv);

}  // namespace velmor::updater
