// An offered release turned into the new executable in place of the running one: downloaded with
// its signature, checked, unpacked when zipped, swapped in with a way back, recorded in
// installed.json; and the new build started later.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor/src/updater/release_check.hpp"

namespace velmor::platform {
class ProcessSpawner;
}

namespace velmor::updater {

inline constexpr std::string_view UPDATER_USER_AGENT = "VigilantRurodiriro-Updater";
// Downloads and unpacked executables stop here.
inline constexpr std::uint64_t UPDATE_SIZE_LIMIT = std::uint64_t{1} << 30;
inline constexpr std::string_view NO_UPDATE_KEY_TEXT =
    "This build has no key to check updates with; nothing was installed.";
inline constexpr std::string_view SIGNATURE_MISMATCH_TEXT =
    "The update's signature does not match; nothing was installed.";
// The all-ones value of the progress once the file is complete and the swap begins.
inline constexpr std::uint64_t DOWNLOAD_COMPLETE = ~std::uint64_t{0};

// The result of a successful installation.
struct InstalledUpdate {
  std::string tag;
  std::string message;  // "Installed {} — click Restart Now to launch the new build."
  std::optional<std::filesystem::path> relaunch_target;  // the executable, now the new build

  bool operator==(const InstalledUpdate&) const = default;
};

// The partial file's size while it downloads, then DOWNLOAD_COMPLETE; the worker only stores, the
// updater only loads.
using DownloadProgress = std::shared_ptr<std::atomic<std::uint64_t>>;

// The renames of the swap, replaceable by tests.
class UpdateFileOperations {
 public:
  virtual ~UpdateFileOperations() = default;
  // Replaces an existing target.
  [[nodiscard]] virtual std::error_code rename(const std::filesystem::path& from,
                                               const std::filesystem::path& to) = 0;
};

[[nodiscard]] std::shared_ptr<UpdateFileOperations> host_file_operations();

// What the installer needs of the process, taken once at start: /proc/self/exe names the moved
// file after an installation, so a second one would move the wrong file.
struct InstallContext {
  std::optional<std::filesystem::path> executable{};  // none: the system could not say
  std::vector<std::string> arguments{};               // the raw ones after the program's name
  std::string public_key{};  // 64 hex digits of the Ed25519 key; empty: none
  std::shared_ptr<UpdateFileOperations> files = host_file_operations();

  // The running executable, `argv` after its first element, this build's key.
  [[nodiscard]] static InstallContext taken_at_start(const std::vector<std::string>& argv);
};

// VELMOR_UPDATE_PUBLIC_KEY as configured; empty when none.
[[nodiscard]] std::string built_in_update_key();

// "Installed {} — click Restart Now to launch the new build."
[[nodiscard]] std::string installed_message(std::string_view tag);

// The whole installation on the worker thread: the offer's file and "<asset>.sig" downloaded into
// the `updates` folder of the data folder, sizes and signature checked, then swapped in and
// recorded. Each failure is the user's text; a refused download leaves no file behind.
[[nodiscard]] base::Result<InstalledUpdate, std::string> download_update(
    const UpdateOffer& offer, const std::filesystem::path& data_dir,
    const DownloadProgress& progress, const InstallContext& context);

// The checked download staged next to the executable (an ELF file copied, a zip unpacked), then
// the executable moved aside to "<exe>.old" and the staged file moved in; the old one put back
// when that last rename fails.
[[nodiscard]] base::Result<InstalledUpdate, std::string> swap_in_update(
    const std::filesystem::path& download, const UpdateOffer& offer, const InstallContext& context);

// The executable of a zip archive written to `staged`: the top-level regular entry "velmor", else
// the asset's name, read as it streams up to UPDATE_SIZE_LIMIT; a top-level "portlight.json" goes
// beside the executable.
[[nodiscard]] base::Status<std::string> expand_update_zip(const std::filesystem::path& archive,
                                                          const std::filesystem::path& staged,
                                                          const std::filesystem::path& executable,
                                                          const std::filesystem::path& folder);

// The file's first two bytes, little-endian: ELF 0x457F, "PK" 0x4B50.
[[nodiscard]] base::Result<std::uint16_t, std::string> read_file_magic(
    const std::filesystem::path& path);

// "installed.json" in `updates` of the data folder; failures are ignored.
void write_installed_record(const std::filesystem::path& data_dir, const UpdateOffer& offer);

// The record's text: two members, two spaces of indent, no final line feed.
[[nodiscard]] std::string installed_record_text(const UpdateOffer& offer);

// The Ed25519 signature of the file's SHA-256 digest checked with the key (64 hex digits).
[[nodiscard]] base::Status<std::string> verify_update_signature(
    const std::filesystem::path& file, std::span<const std::uint8_t> signature,
    std::string_view public_key);

// Starts `program`, else the executable taken at start, with the arguments taken at start; does
// not wait. "Could not locate executable: {}", "Could not relaunch {}: {}".
[[nodiscard]] base::Status<std::string> relaunch(
    const std::optional<std::filesystem::path>& program, const InstallContext& context,
    platform::ProcessSpawner& spawner);

}  // namespace velmor::updater
