// The updater as the shell drives it: its status for the screens, its two workers and the
// relaunch into the installed program. A build without the updater has its stand-in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor/src/updater/status.hpp"

namespace velmor::app::seams {

class Updater {
 public:
  virtual ~Updater() = default;
  [[nodiscard]] virtual const updater::UpdateStatus& status() const = 0;
  // The download's bytes written so far and its expected size (0: unknown), while downloading.
  [[nodiscard]] virtual std::uint64_t downloaded() const = 0;
  [[nodiscard]] virtual std::uint64_t total() const = 0;
  // The release check on its worker; pre-releases count when asked.
  virtual void spawn_check(bool prereleases,
                           const std::optional<std::filesystem::path>& data_dir) = 0;
  // The download and installation of the offered release on its worker.
  virtual void spawn_install(const std::optional<std::filesystem::path>& data_dir) = 0;
  // Starts the installed program (none: the updater's own choice); the error's text.
  virtual base::Status<std::string> relaunch(
      const std::optional<std::filesystem::path>& program) = 0;
  // Takes what the workers sent since the last call; a text to show briefly, if any.
  virtual std::optional<std::string> poll() = 0;
};

// Checks and installs nothing; a relaunch answers that no updater is built in.
class NoUpdater final : public Updater {
 public:
  [[nodiscard]] const updater::UpdateStatus& status() const override { return status_; }
  [[nodiscard]] std::uint64_t downloaded() const override { return 0; }
  [[nodiscard]] std::uint64_t total() const override { return 0; }
  void spawn_check(bool /*prereleases*/,
                   const std::optional<std::filesystem::path>& /*data_dir*/) override {}
  void spawn_install(const std::optional<std::filesystem::path>& /*data_dir*/) override {}
  base::Status<std::string> relaunch(
      const std::optional<std::filesystem::path>& /*program*/) override {
    return std::unexpected(std::string("this build has no updater"));
  }
  std::optional<std::string> poll() override { return std::nullopt; }

 private:
  updater::UpdateStatus status_;
};

}  // namespace velmor::app::seams
