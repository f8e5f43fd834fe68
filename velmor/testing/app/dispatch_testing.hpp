// The dispatcher's test rig: an application in port mode over a scratch folder with recording
// neighbours, its record as named texts, and the table runner comparing the record before and
// after one action.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "velmor-core/src/cheats/cheat_list.hpp"
#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/pipeline_folder.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/gyro/gyro_reader.hpp"
#include "velmor/src/storage/storage_state.hpp"
#include "velmor/testing/app/gyro_shell_testing.hpp"
#include "velmor/testing/app/log_lines_testing.hpp"
#include "velmor/testing/app/pad_shortcut_testing.hpp"
#include "velmor/testing/app/seams/mod_library_testing.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/gyro/fake_hid_bus_test_support.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app::dispatch_testing {

namespace fs = std::filesystem;
using storage::StorageMode;
using storage::testing::ScratchFolder;
using testing::PORT_TITLE;
using Calls = std::vector<std::string>;
using Snapshot = std::map<std::string, std::string>;

// Dispatches one UI action on an App whose neighbours mostly just record, and compares its state,
// written as texts, before and after. For each Row, run_rows builds a fresh Rig, lets the row
// prepare it, takes a snapshot, dispatches the action, takes a second snapshot and has the row
// edit the first into what it expects. A field the row doesn't edit must stay as it was, so an
// unexpected side effect fails as well. The recording neighbours share one Calls list, which keeps
// the order of calls across them.
inline constexpr std::uint64_t OTHER_TITLE = 0x0004000000055D00;

// The quotes keep an empty text, shown as "", apart from an absent one, shown as none.
inline std::string shown(const std::optional<std::string>& text) {
  return text ? fmt::format("\"{}\"", *text) : "none";
}
inline std::string shown(const std::optional<fs::path>& path) {
  return path ? path->string() : "none";
}
// The kind comes first, so a status that keeps its text but turns from info into error still
// differs.
inline std::string shown(const std::optional<UiStatus>& status) {
  if (!status) return "none";
  return fmt::format("{} \"{}\"", status->is_error ? "error" : "info", status->text);
}
// A plain string literal would land in this overload and print yes, since its conversion to bool
// beats the one to an optional; pass a real optional or a std::string wrapped in one.
inline std::string shown(bool value) {
  return value ? "yes" : "no";
}
// Slot 0 prints as 0, so the first slot can't be mistaken for no slot.
inline std::string shown(const std::optional<std::size_t>& slot) {
  return slot ? std::to_string(*slot) : "none";
}

// The updater's status in a word or two, with what it carries.
inline std::string shown(const updater::UpdateStatus& status) {
  using S = updater::UpdateStatus;
  // Each alternative needs its own branch: the chain has no final return, so one without a branch
  // would run off the end of the lambda.
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, S::NotChecked>) return "not checked";
        if constexpr (std::is_same_v<V, S::Checking>) return "checking";
        if constexpr (std::is_same_v<V, S::UpToDate>) return "up to date " + v.text;
        if constexpr (std::is_same_v<V, S::Available>) return "available " + v.offer.tag;
        if constexpr (std::is_same_v<V, S::Downloading>) return "downloading " + v.offer.tag;
        if constexpr (std::is_same_v<V, S::Installing>) return "installing " + v.tag;
        // The nested call finds its overload by ordinary lookup, so the one for optional paths has
        // to be declared above this function.
        if constexpr (std::is_same_v<V, S::Installed>) {
          return "installed " + v.update.tag + " " + shown(v.update.relaunch_target);
        }
        if constexpr (std::is_same_v<V, S::Failed>) return "failed " + v.text;
      },
      status.value);
}

// The neighbours write one line per call into the shared list.
class RecordingUpdater final : public seams::Updater {
 public:
  explicit RecordingUpdater(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
  [[nodiscard]] const updater::UpdateStatus& status() const override { return status_; }
  [[nodiscard]] std::uint64_t downloaded() const override { return 0; }
  [[nodiscard]] std::uint64_t total() const override { return 0; }
  // The status changes at once and no worker starts, so the snapshot after the action doesn't
  // depend on timing.
  void spawn_check(bool prereleases, const std::optional<fs::path>& data_dir) override {
    calls_->push_back(fmt::format("check {} {}", prereleases, shown(data_dir)));
    status_ = updater::UpdateStatus{updater::UpdateStatus::Checking{}};
  }
  void spawn_install(const std::optional<fs::path>& data_dir) override {
    calls_->push_back(fmt::format("install {}", shown(data_dir)));
    // The tag is fixed and nothing here moves the status on; a row that needs another stage writes
    // status_ itself.
    status_ = updater::UpdateStatus{updater::UpdateStatus::Installing{"1.4.0"}};
  }
  base::Status<std::string> relaunch(const std::optional<fs::path>& program) override {
    calls_->push_back(fmt::format("relaunch {}", shown(program)));
    // The error is copied and not cleared, so each relaunch fails while it is set. The call is
    // recorded before this, whether it fails or not.
    if (relaunch_error) return std::unexpected(*relaunch_error);
    return {};
  }
  // Hands the toast out once: the exchange empties it, so a second poll yields nothing until a row
  // sets it again.
  std::optional<std::string> poll() override { return std::exchange(toast, std::nullopt); }

  updater::UpdateStatus status_;
  std::optional<std::string> relaunch_error;
  std::optional<std::string> toast;  // what the next poll yields

 private:
  std::shared_ptr<Calls> calls_;
};

// A job that never finishes by itself. Cancelling just raises a flag, which the snapshot prints
// beside the id, for example 7:yes for a cancelled job 7.
class RecordingJob final : public seams::RecompileJob {
 public:
  explicit RecordingJob(std::uint64_t id) : id_(id) {}
  [[nodiscard]] std::uint64_t id() const override { return id_; }
  void cancel() override { cancelled = true; }
  [[nodiscard]] bool finished() const override { return false; }
  [[nodiscard]] seams::RecompileOutcome outcome() const override { return {}; }
  [[nodiscard]] recompile::RecompileStatus status() const override {
    return recompile::FindingCode{};
  }
  [[nodiscard]] std::chrono::steady_clock::duration elapsed() const override { return {}; }
  bool cancelled = false;

 private:
  std::uint64_t id_;
};

// A guest whose offers a row fills in through the public offers_. No method sets an outcome, so
// poll changes nothing and take_outcome gives none; joining and leaving are visible as lines in
// the call list.
class RecordingGuest final : public seams::DlpGuest {
 public:
  explicit RecordingGuest(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
  void poll() override {}
  [[nodiscard]] const std::optional<seams::DlpOutcome>& outcome() const override {
    return outcome_;
  }
  std::optional<seams::DlpOutcome> take_outcome() override { return std::exchange(outcome_, {}); }
  [[nodiscard]] const std::vector<seams::DlpOffer>& offers() const override { return offers_; }
  void ask_to_join(std::uint64_t host, const seams::NodeInfo& /*node*/,
                   bool has_local_copy) override {
    // The host is padded to 16 upper-case hexadecimal digits: 0x2A is written as 000000000000002A.
    calls_->push_back(fmt::format("ask {:016X} {}", host, has_local_copy));
  }
  void leave() override { calls_->push_back("leave"); }
  std::vector<seams::DlpOffer> offers_;

 private:
  std::shared_ptr<Calls> calls_;
  std::optional<seams::DlpOutcome> outcome_;
};

// Reports a connection at any time without opening one. The texts sent go to the call list; the
// links are newly made and belong to the caller, so asking for one leaves no line.
class RecordingRoom final : public seams::RoomClient {
 public:
  explicit RecordingRoom(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
  void send_text(std::string text) override { calls_->push_back("room text " + text); }
  std::unique_ptr<core::RoomLink> link() override { return std::make_unique<core::RoomLink>(); }
  [[nodiscard]] bool connected() const override { return true; }

 private:
  std::shared_ptr<Calls> calls_;
};

// Stands for an open room without holding a socket. The snapshot looks at whether a host exists
// and not at its port, so the fixed 1 is enough.
class HeldRoomHost final : public seams::RoomHost {
 public:
  [[nodiscard]] std::uint16_t port() const override { return 1; }
};

// Writes requests down instead of carrying them out, and poll yields no events, so an install that
// was asked for never reports progress or an end. A row puts a mod into opened to act on an open
// item.
class RecordingManager final : public seams::ModManager {
 public:
  explicit RecordingManager(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
  std::vector<seams::ModEvent> poll() override { return {}; }
  // Leaves no line, so a row can't tell from the call list whether this was called.
  void clear_current_install() override {}
  void start_import(const fs::path&, std::uint64_t, const fs::path& source) override {
    calls_->push_back("import " + source.string());
  }
  void start_link_fetch(const fs::path&, std::uint64_t title, std::string link) override {
    calls_->push_back(fmt::format("fetch {:016X} {}", title, link));
  }
  void start_catalog_install(const fs::path&, std::uint64_t title, seams::ResolvedMod item,
                             std::uint64_t index) override {
    calls_->push_back(fmt::format("catalog install {:016X} {} {}", title, item.name, index));
  }
  void request_catalog_page() override { calls_->push_back("catalog page"); }
  // The pointer leads into opened and is good until close_item resets it or a row replaces it.
  const seams::ResolvedMod* open_item() const override { return opened ? &*opened : nullptr; }
  void close_item() override {
    calls_->push_back("close item");
    opened.reset();
  }
  void cancel_item_fetch() override { calls_->push_back("cancel item fetch"); }
  // Returned by reference, as is the pending removal below: what the caller writes is kept in this
  // manager for the next read.
  std::string& link_input() override { return link_; }
  std::optional<std::string>& pending_removal() override { return pending_; }
  std::optional<seams::ResolvedMod> opened;

 private:
  std::string link_;
  std::optional<std::string> pending_;
  std::shared_ptr<Calls> calls_;
};

// Answers every picker with nothing, as a cancel does.
class CancellingDialogs final : public platform::FileDialogs {
 public:
  std::optional<fs::path> pick_file(std::string_view, const std::vector<platform::FileFilter>&,
                                    platform::ParentWindow) override {
    return std::nullopt;
  }
  std::vector<fs::path> pick_files(std::string_view, const std::vector<platform::FileFilter>&,
                                   platform::ParentWindow) override {
    return {};
  }
  std::optional<fs::path> pick_folder(std::string_view, platform::ParentWindow) override {
    return std::nullopt;
  }
};

// The one mod of the recording library. Its id, pack, is what the snapshot's mods field shows once
// the list has been loaded into the UI.
inline seams::ModEntry night_sky() {
  seams::ModEntry entry;
  entry.id = "pack";
  entry.name = "Night Sky";
  entry.has_textures = false;
  return entry;
}

// A mod library that writes down each edit and lists one mod.
inline seams::ModLibrary recording_mod_library(const std::shared_ptr<Calls>& calls) {
  // Starts from the read-only library and replaces the functions below; the others keep its
  // behaviour. Each lambda holds its own shared_ptr to the list, so the library may outlive the
  // caller's.
  seams::ModLibrary library = seams::testing::read_only_mod_library();
  // Loading is recorded too, so a row sees whether an edit was followed by a reload and in which
  // order.
  library.load_manifest = [calls](const fs::path&, std::uint64_t title) {
    calls->push_back(fmt::format("manifest {:016X}", title));
    return seams::ModManifest{.version = 1, .mods = {night_sky()}};
  };
  library.set_enabled = [calls](const fs::path&, std::uint64_t, std::string_view id, bool on) {
    calls->push_back(fmt::format("enable {} {}", id, on));
    // Each edit succeeds with the same entry whatever the id, and the next manifest is unchanged.
    // Rows therefore check which edit was asked for, not its effect on the list.
    return base::Result<seams::ModEntry, std::string>(night_sky());
  };
  library.move_to = [calls](const fs::path&, std::uint64_t, std::string_view id,
                            std::uint64_t position) {
    calls->push_back(fmt::format("move {} {}", id, position));
    return base::Result<bool, std::string>(true);
  };
  library.remove = [calls](const fs::path&, std::uint64_t, std::string_view id) {
    calls->push_back(fmt::format("remove {}", id));
    return base::Result<seams::ModEntry, std::string>(night_sky());
  };
  library.move_loose_to_library = [calls](const fs::path&, std::uint64_t) {
    calls->push_back("loose");
    // Success with an empty list: the move worked and no entry came of it.
    return base::Result<std::vector<seams::ModEntry>, std::string>(std::vector<seams::ModEntry>{});
  };
  return library;
}

// A TCP port of 127.0.0.1 nobody listens on: bound, then closed.
inline std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 from the braces, which makes bind choose a free one; getsockname then reads
  // back which it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  // The socket is closed by now but was never listening, so a connection to this port is refused
  // as long as no other program takes it.
  return ntohs(address.sin_port);
}

// A listener on every IPv4 address, so that no room can open on its port.
class BusyPort {
 public:
  BusyPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // Port 0 again lets the system choose, so tests running side by side don't compete for a fixed
    // number.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t size = sizeof address;
    (void)::bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
    (void)::listen(fd_, 1);
    (void)::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    // The kernel hands the port over in network byte order; without ntohs, port 8080 would read as
    // 36895 on a little-endian machine.
    port = ntohs(address.sin_port);
  }
  ~BusyPort() { ::close(fd_); }
  // A copy would close the same descriptor a second time and could hit one opened in between.
  BusyPort(const BusyPort&) = delete;
  BusyPort& operator=(const BusyPort&) = delete;
  std::uint16_t port = 0;

 private:
  int fd_;
};

// Tells whether a worker has nothing more to say: there is no receiver, a result has arrived, or
// the sender is gone. An open but empty channel gives false. A result found here is taken out and
// dropped, which suits teardown but not a test that still wants it.
template <class T>
bool receiver_done(std::optional<base::Receiver<T>>& receiver) {
  if (!receiver) return true;
  auto got = receiver->try_receive();
  return got || got.error() == base::TryReceiveError::Closed;
}

// An application in port mode over a scratch folder, Standard mode with the data folder
// `data` (not made yet) and the executable's folder `bin`; the process-wide storage and
// pipeline cells point into it and are put back afterwards.
struct Rig {
  // The members are built before this body runs, in the order they are declared further down, so
  // the process-wide cells have been saved before the lines below change them.
  Rig() {
    fs::create_directories(dir / "bin");
    storage::set_settings_path(data / "settings.toml");
    storage::set_active_mode(StorageMode::Standard);
    app.location = storage::StorageLocation{.data_dir = data,
                                            .settings_path = data / "settings.toml",
                                            .exe_dir = dir / "bin",
                                            .portable_dir = dir / "bin" / "portable",
                                            .portable_marker = dir / "bin" / "portable.txt",
                                            .appdata_dir = data,
                                            .system_dir = data,
                                            .forced = false,
                                            .mode = StorageMode::Standard};
    // The storage screen keeps its own copy of the mode and folder. Adopting the location here
    // makes the two agree before an action runs.
    app.ui.storage.adopt_location(app.location);
    auto owned_updater = std::make_unique<RecordingUpdater>(calls);
    // The plain pointer is taken before the move gives the object to the app. It lets rows reach
    // the recorder's own fields and is valid while the app keeps this updater; the manager below
    // works the same way.
    updater = owned_updater.get();
    app.updater = std::move(owned_updater);
    // Replaces the start of a recompile, so an action leaves a line with its index and download
    // choice instead of starting work. The shared_ptr is copied into the lambda, which thus
    // doesn't depend on the rig's address.
    app.start_recompile = [calls = calls](App&, std::uint64_t index, bool allow_download) {
      calls->push_back(fmt::format("recompile {} {}", index, allow_download));
    };
    auto owned_manager = std::make_unique<RecordingManager>(calls);
    manager = owned_manager.get();
    app.ui.mods = std::move(owned_manager);
    app.mod_library = recording_mod_library(calls);
    app.platform.file_dialogs = std::make_shared<CancellingDialogs>();
    (void)lines.take();
  }
  ~Rig() {
    // Workers end before their folders go; the rig's own channels close first.
    migration_sender.reset();
    // With its sender gone, the channel from running_cleanup reports closed. If the sender stayed,
    // the loop below would find the channel open and empty and wait out its 30 seconds.
    cleanup_sender.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits for a real cleanup or size scan started by the action, looking every 2 milliseconds.
    // The deadline keeps a stuck worker from hanging the test run.
    while (std::chrono::steady_clock::now() < deadline &&
           !(receiver_done(app.cleanup) && receiver_done(app.size_scan))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The app goes before the cells are put back, so nothing it does while closing can touch the
    // restored values. From here on the app reference must not be used.
    t.app.reset();
    storage::set_settings_path(saved_settings_path);
    storage::set_active_mode(saved_mode);
    gpu::set_pipeline_folder(saved_pipelines);
  }
  // A copy would share the app reference and the plain pointers with the first rig and restore the
  // cells twice.
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // The folder is held in two places and both must go, or the app would be left half with a
  // folder. The storage screen's copy is not touched.
  void without_data_folder() {
    app.data_dir.reset();
    app.location.data_dir.reset();
  }
  core::System& session() { return t.start_session(PORT_TITLE); }
  // The app owns the job, while jobs keeps a plain pointer that snapshot reads. A job added here
  // therefore has to stay in recompile_jobs until the last snapshot is taken.
  RecordingJob& add_job(std::uint64_t id) {
    auto job = std::make_unique<RecordingJob>(id);
    RecordingJob& kept = *job;
    jobs.push_back(&kept);
    app.recompile_jobs.push_back(std::move(job));
    return kept;
  }
  RecordingGuest& guest() {
    auto owned = std::make_unique<RecordingGuest>(calls);
    RecordingGuest& kept = *owned;
    app.dlp_guest = std::move(owned);
    return kept;
  }
  void menus() { app.menu_ui = std::make_unique<testing::RecordingMenus>(menu_calls); }
  // A migration that runs until the rig goes.
  void running_migration() {
    auto [sender, receiver] = base::channel<storage::MigrationResult>();
    // The sender is kept in the rig because dropping it would close the channel and the app would
    // see the migration as ended.
    migration_sender.emplace(std::move(sender));
    app.migration =
        storage::MigrationJob{std::move(receiver), std::make_shared<storage::MigrationProgress>()};
  }
  // Works like the migration above, but the destructor also waits on this receiver, so the kept
  // sender has to be reset before that wait.
  void running_cleanup() {
    auto [sender, receiver] = base::channel<storage::CleanupResult>();
    cleanup_sender.emplace(std::move(sender));
    app.cleanup = std::move(receiver);
  }

  [[nodiscard]] std::string tree() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      names.push_back(fs::relative(entry.path(), dir.path()).string());
    }
    // Directory iteration has no fixed order; without sorting, two snapshots of the same tree
    // could differ.
    std::sort(names.begin(), names.end());
    return fmt::format("{}", fmt::join(names, " "));
  }

  // Writes the state out as named texts. State that has no field here is invisible to the rows, so
  // a new action that changes something else needs a field for it.
  Snapshot snapshot() {
    const UiState& ui = app.ui;
    std::vector<std::string> jobs_shown;
    for (const RecordingJob* job : jobs) {
      jobs_shown.push_back(fmt::format("{}:{}", job->id(), shown(job->cancelled)));
    }
    std::vector<std::string> cheats;
    std::vector<std::string> mods;
    for (const seams::ModEntry& entry : ui.installed_mods) mods.push_back(entry.id);
    // Without a session these two stay no and the cheat list stays empty, so starting one can
    // change several fields at once.
    bool keyboard = false;
    bool linked = false;
    if (app.session) {
      core::System& system = *app.session->system;
      for (const core::cheats::Cheat& cheat : system.cheats.cheats) {
        cheats.push_back(fmt::format("{}:{}", cheat.name, shown(cheat.enabled)));
      }
      keyboard = system.service_states.keyboard.pending();
      linked = system.room != nullptr;
    }
    const storage::StorageLocation& at = app.location;
    // Each name must be unique: a map built from a list keeps the first of two equal keys and
    // silently drops the other.
    return {
        {"calls", fmt::format("{}", fmt::join(*calls, "; "))},
        {"spawned", fmt::format("{}", fmt::join(spawned(), "; "))},
        {"clipboard", fmt::format("{}", menu_calls->clipboard.size())},
        {"tree", tree()},
        {"notice", shown(ui.notice)},
        {"toast", shown(ui.toast)},
        {"toast_at",
         ui.toast_at ? fmt::format("{}", ui.toast_at->time_since_epoch().count()) : "none"},
        {"storage_status", shown(ui.storage_status)},
        {"saves_status", shown(ui.saves_status)},
        {"mods_status", shown(ui.mods_status)},
        {"portable_error", shown(ui.portable_error)},
        {"menu",
         fmt::format("page {} slide {} fade {} keys {} pads {}", ui.menu_page, ui.menu_slide,
                     ui.menu_fade, shown(ui.key_rebind), shown(ui.pad_rebind))},
        {"paused", shown(ui.paused)},
        {"options_open", shown(ui.options_open)},
        {"dialog",
         fmt::format("{} {}", shown(ui.dialog_open),
                     app.file_dialog ? std::to_string(static_cast<int>(app.file_dialog->purpose))
                                     : "none")},
        {"mods", fmt::format("{} reset {}", fmt::join(mods, " "), shown(ui.mods_need_reset))},
        {"exit", shown(app.exit_requested_flag)},
        {"dlp_pending_path", shown(app.dlp_pending_path)},
        {"rooms",
         fmt::format("host {} client {} guest {} linked {}", shown(app.room_host != nullptr),
                     shown(app.room != nullptr), shown(app.dlp_guest != nullptr), shown(linked))},
        {"session", app.session ? app.session->path.string() : "none"},
        {"setup", std::to_string(app.setup.value.index())},
        {"migration", fmt::format("{} running {} progress {}", shown(app.migration.has_value()),
                                  shown(ui.migration_running),
                                  ui.migration_progress ? ui.migration_progress->text : "none")},
        {"cleanup",
         fmt::format("{} running {}", shown(app.cleanup.has_value()), shown(ui.cleanup_running))},
        {"size_scan",
         fmt::format("{} running {} result {}", shown(app.size_scan.has_value()),
                     shown(ui.size_scan_running), shown(ui.size_scan_result.has_value()))},
        {"library_scan", shown(app.library.scan.has_value())},
        {"settings", app.settings.to_file_text().value_or("unwritable")},
        {"location", fmt::format("{} {} {} {}", static_cast<int>(at.mode), shown(at.data_dir),
                                 shown(at.settings_path), shown(app.data_dir))},
        {"storage_screen",
         fmt::format("{} {}", static_cast<int>(ui.storage.mode), shown(ui.storage.data_dir))},
        {"update_view", shown(ui.update_view)},
        {"jobs", fmt::format("{}", fmt::join(jobs_shown, " "))},
        {"held", fmt::format("{:x} {}", app.held_input.held_buttons, app.held_input.fire)},
        {"keyboard", shown(keyboard)},
        {"cheats", fmt::format("{}", fmt::join(cheats, " "))},
        {"pending_download", shown(app.pending_download.has_value())},
    };
  }

  // One line for each recorded start, the program and then its arguments joined by spaces. An
  // argument that contains a space looks the same as two arguments.
  [[nodiscard]] std::vector<std::string> spawned() const {
    std::vector<std::string> out;
    for (const testing::Spawned& s : *t.spawned) {
      out.push_back(fmt::format("{} {}", s.program, fmt::join(s.arguments, " ")));
    }
    return out;
  }

  // These three read the process-wide cells and must stay above t and the constructor's changes;
  // further down they could save the test's own values.
  storage::OptionalPath saved_settings_path = storage::settings_path();
  StorageMode saved_mode = storage::active_mode();
  std::optional<fs::path> saved_pipelines = gpu::pipeline_folder();
  // Declared before the app and so destroyed after it, which keeps the folder in place for as long
  // as the app may use it.
  ScratchFolder dir;
  fs::path data = dir / "data";
  testing::TestApp t{data};
  // A shortcut into t, which owns the app; it dangles once the destructor has reset t.app.
  App& app = *t.app;
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
  std::shared_ptr<testing::MenuCalls> menu_calls = std::make_shared<testing::MenuCalls>();
  RecordingUpdater* updater = nullptr;
  RecordingManager* manager = nullptr;
  std::vector<RecordingJob*> jobs;
  std::optional<base::Sender<storage::MigrationResult>> migration_sender;
  std::optional<base::Sender<storage::CleanupResult>> cleanup_sender;
  testing::VelmorLines lines;
};

// Fails once for every field whose text differs.
inline void expect_same(const Snapshot& expected, const Snapshot& actual) {
  for (const auto& [name, value] : expected) {
    const auto found = actual.find(name);
    // A missing name ends the function at once, as found can't be read. This also catches a row
    // that misspells a field, since writing to the expected map under a new name adds it.
    ASSERT_NE(found, actual.end()) << name;
    EXPECT_EQ(found->second, value) << "field " << name;
  }
  // The names expected were all found above, so equal sizes mean that the second snapshot has no
  // extra field either.
  EXPECT_EQ(expected.size(), actual.size());
}

// One case of a table: the state to prepare, the action and the fields it changes. Both functions
// default to doing nothing, so a row with just a name and an action states that the action changes
// nothing on a fresh rig.
struct Row {
  const char* what;
  UiAction action;
  std::function<void(Rig&)> given = [](Rig&) {};
  // Turns the record before into the one expected after; `after` for texts of neighbours
  // that the row checks by their shape.
  std::function<void(Snapshot& expected, const Snapshot& after, Rig& rig)> changes =
      [](Snapshot&, const Snapshot&, Rig&) {};
};

inline void run_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new rig for each row, so no calls, files or settings carry over from the row before.
    Rig rig;
    row.given(rig);
    // Taken after the preparation, so calls made by given are in both snapshots and a row adds
    // just what the action itself causes.
    Snapshot expected = rig.snapshot();
    rig.app.dispatch_action(row.action);
    const Snapshot after = rig.snapshot();
    // Texts that can't be known beforehand, such as the clock count in toast_at, are copied from
    // after into expected, once the row has checked what it can about them.
    row.changes(expected, after, rig);
    expect_same(expected, after);
  }
}

}  // namespace velmor::app::dispatch_testing
