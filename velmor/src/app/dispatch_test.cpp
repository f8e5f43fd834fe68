// The dispatcher over an application with a scratch data folder and recording neighbours:
// every variant with its preconditions met or not, compared field by field with the record
// before, so that a handler changes what it must and nothing else.
#include "velmor/src/app/dispatch.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "velmor-core/src/cheats/cheat_list.hpp"
#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/pipeline_folder.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/gyro_shell_testing.hpp"
#include "velmor/src/app/log_lines_testing.hpp"
#include "velmor/src/app/pad_shortcut_testing.hpp"
#include "velmor/src/app/session_testing.hpp"
#include "velmor/src/gyro/fake_hid_bus_test_support.hpp"
#include "velmor/src/gyro/gyro_reader.hpp"
#include "velmor/src/storage/scratch_folder_testing.hpp"
#include "velmor/src/storage/storage_state.hpp"

// A namespace of its own: its helpers share a unit with other tests.
namespace velmor::app::dispatch_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using storage::StorageMode;
using storage::testing::ScratchFolder;
using testing::PORT_TITLE;
using Calls = std::vector<std::string>;
using Snapshot = std::map<std::string, std::string>;

constexpr std::uint64_t OTHER_TITLE = 0x0004000000055D00;

std::string shown(const std::optional<std::string>& text) {
  return text ? fmt::format("\"{}\"", *text) : "none";
}
std::string shown(const std::optional<fs::path>& path) {
  return path ? path->string() : "none";
}
std::string shown(const std::optional<UiStatus>& status) {
  if (!status) return "none";
  return fmt::format("{} \"{}\"", status->is_error ? "error" : "info", status->text);
}
std::string shown(bool value) {
  return value ? "yes" : "no";
}
std::string shown(const std::optional<std::size_t>& slot) {
  return slot ? std::to_string(*slot) : "none";
}

// The neighbours write one line per call into the shared list.
class RecordingUpdater final : public seams::Updater {
 public:
  explicit RecordingUpdater(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
  [[nodiscard]] const seams::UpdaterState& state() const override { return state_; }
  void spawn_check(bool prereleases, const std::optional<fs::path>& data_dir) override {
    calls_->push_back(fmt::format("check {} {}", prereleases, shown(data_dir)));
    state_.checking = true;
  }
  void spawn_install(const std::optional<fs::path>& data_dir) override {
    calls_->push_back(fmt::format("install {}", shown(data_dir)));
    state_.installing = true;
  }
  base::Status<std::string> relaunch(const std::optional<fs::path>& program) override {
    calls_->push_back(fmt::format("relaunch {}", shown(program)));
    if (relaunch_error) return std::unexpected(*relaunch_error);
    return {};
  }

  seams::UpdaterState state_;
  std::optional<std::string> relaunch_error;

 private:
  std::shared_ptr<Calls> calls_;
};

class RecordingJob final : public seams::RecompileJob {
 public:
  explicit RecordingJob(std::uint64_t id) : id_(id) {}
  [[nodiscard]] std::uint64_t id() const override { return id_; }
  void cancel() override { cancelled = true; }
  [[nodiscard]] bool finished() const override { return false; }
  bool cancelled = false;

 private:
  std::uint64_t id_;
};

class RecordingGuest final : public seams::DlpGuest {
 public:
  explicit RecordingGuest(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
  [[nodiscard]] const std::vector<seams::DlpOffer>& offers() const override { return offers_; }
  void ask_to_join(std::uint64_t host, const seams::NodeInfo& /*node*/,
                   bool has_local_copy) override {
    calls_->push_back(fmt::format("ask {:016X} {}", host, has_local_copy));
  }
  void leave() override { calls_->push_back("leave"); }
  std::vector<seams::DlpOffer> offers_;

 private:
  std::shared_ptr<Calls> calls_;
};

class RecordingRoom final : public seams::RoomClient {
 public:
  explicit RecordingRoom(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
  void send_text(std::string text) override { calls_->push_back("room text " + text); }
  std::unique_ptr<core::RoomLink> link() override { return std::make_unique<core::RoomLink>(); }

 private:
  std::shared_ptr<Calls> calls_;
};

class HeldRoomHost final : public seams::RoomHost {
 public:
  [[nodiscard]] std::uint16_t port() const override { return 1; }
};

class RecordingManager final : public seams::ModManager {
 public:
  explicit RecordingManager(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
  std::vector<seams::ModEvent> poll() override { return {}; }
  void start_import(const fs::path&, std::uint64_t, const fs::path& source) override {
    calls_->push_back("import " + source.string());
  }
  void start_link_fetch(const fs::path&, std::uint64_t title, std::string link) override {
    calls_->push_back(fmt::format("fetch {:016X} {}", title, link));
  }
  void start_catalog_install(const fs::path&, std::uint64_t title, seams::CatalogItem item,
                             std::uint64_t index) override {
    calls_->push_back(fmt::format("catalog install {:016X} {} {}", title, item.name, index));
  }
  void request_catalog_page() override { calls_->push_back("catalog page"); }
  const seams::CatalogItem* open_item() const override { return opened ? &*opened : nullptr; }
  void close_item() override {
    calls_->push_back("close item");
    opened.reset();
  }
  void cancel_item_fetch() override { calls_->push_back("cancel item fetch"); }
  std::optional<seams::CatalogItem> opened;

 private:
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

seams::ModEntry night_sky() {
  seams::ModEntry entry;
  entry.id = "pack";
  entry.name = "Night Sky";
  entry.has_textures = false;
  return entry;
}

// A mod library that writes down each edit and lists one mod.
seams::ModLibrary recording_mod_library(const std::shared_ptr<Calls>& calls) {
  seams::ModLibrary library = seams::stand_in_mod_library();
  library.load_manifest = [calls](const fs::path&, std::uint64_t title) {
    calls->push_back(fmt::format("manifest {:016X}", title));
    return seams::ModManifest{.version = 1, .mods = {night_sky()}};
  };
  library.set_enabled = [calls](const fs::path&, std::uint64_t, std::string_view id, bool on) {
    calls->push_back(fmt::format("enable {} {}", id, on));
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
    return base::Result<std::vector<seams::ModEntry>, std::string>(std::vector<seams::ModEntry>{});
  };
  return library;
}

// A TCP port of 127.0.0.1 nobody listens on: bound, then closed.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A listener on every IPv4 address, so that no room can open on its port.
class BusyPort {
 public:
  BusyPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t size = sizeof address;
    (void)::bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
    (void)::listen(fd_, 1);
    (void)::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  ~BusyPort() { ::close(fd_); }
  BusyPort(const BusyPort&) = delete;
  BusyPort& operator=(const BusyPort&) = delete;
  std::uint16_t port = 0;

 private:
  int fd_;
};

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
    app.ui.storage.adopt_location(app.location);
    auto owned_updater = std::make_unique<RecordingUpdater>(calls);
    updater = owned_updater.get();
    app.updater = std::move(owned_updater);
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
    cleanup_sender.reset();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline &&
           !(receiver_done(app.cleanup) && receiver_done(app.size_scan))) {
      std::this_thread::sleep_for(2ms);
    }
    t.app.reset();
    storage::set_settings_path(saved_settings_path);
    storage::set_active_mode(saved_mode);
    gpu::set_pipeline_folder(saved_pipelines);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  void without_data_folder() {
    app.data_dir.reset();
    app.location.data_dir.reset();
  }
  core::System& session() { return t.start_session(PORT_TITLE); }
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
    migration_sender.emplace(std::move(sender));
    app.migration =
        storage::MigrationJob{std::move(receiver), std::make_shared<storage::MigrationProgress>()};
  }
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
    std::sort(names.begin(), names.end());
    return fmt::format("{}", fmt::join(names, " "));
  }

  Snapshot snapshot() {
    const UiState& ui = app.ui;
    std::vector<std::string> jobs_shown;
    for (const RecordingJob* job : jobs) {
      jobs_shown.push_back(fmt::format("{}:{}", job->id(), shown(job->cancelled)));
    }
    std::vector<std::string> cheats;
    std::vector<std::string> mods;
    for (const seams::ModEntry& entry : ui.installed_mods) mods.push_back(entry.id);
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
    const seams::UpdaterState& view = ui.update_view;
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
        {"update_view", fmt::format("{} {} {} {} {}", view.checking, view.downloading,
                                    view.installing, view.installed, shown(view.new_program))},
        {"jobs", fmt::format("{}", fmt::join(jobs_shown, " "))},
        {"held", fmt::format("{:x} {}", app.held_input.held_buttons, app.held_input.fire)},
        {"keyboard", shown(keyboard)},
        {"cheats", fmt::format("{}", fmt::join(cheats, " "))},
        {"pending_download", shown(app.pending_download.has_value())},
    };
  }

  [[nodiscard]] std::vector<std::string> spawned() const {
    std::vector<std::string> out;
    for (const testing::Spawned& s : *t.spawned) {
      out.push_back(fmt::format("{} {}", s.program, fmt::join(s.arguments, " ")));
    }
    return out;
  }

  storage::OptionalPath saved_settings_path = storage::settings_path();
  StorageMode saved_mode = storage::active_mode();
  std::optional<fs::path> saved_pipelines = gpu::pipeline_folder();
  ScratchFolder dir;
  fs::path data = dir / "data";
  testing::TestApp t{data};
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
void expect_same(const Snapshot& expected, const Snapshot& actual) {
  for (const auto& [name, value] : expected) {
    const auto found = actual.find(name);
    ASSERT_NE(found, actual.end()) << name;
    EXPECT_EQ(found->second, value) << "field " << name;
  }
  EXPECT_EQ(expected.size(), actual.size());
}

struct Row {
  const char* what;
  UiAction action;
  std::function<void(Rig&)> given = [](Rig&) {};
  // Turns the record before into the one expected after; `after` for texts of neighbours
  // that the row checks by their shape.
  std::function<void(Snapshot& expected, const Snapshot& after, Rig& rig)> changes =
      [](Snapshot&, const Snapshot&, Rig&) {};
};

void run_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Rig rig;
    row.given(rig);
    Snapshot expected = rig.snapshot();
    rig.app.dispatch_action(row.action);
    const Snapshot after = rig.snapshot();
    row.changes(expected, after, rig);
    expect_same(expected, after);
  }
}

const std::string PORT_MODS = "data/mods/00040000000F7E00";

std::string mods_folders(const std::string& root) {
  return fmt::format("data data/mods {0} {0}/romfs {0}/textures", root);
}

std::vector<Row> boot_recompile_and_picker_rows() {
  const auto picker = [](int purpose) {
    return [purpose](Snapshot& s, const Snapshot&, Rig&) {
      s["dialog"] = fmt::format("yes {}", purpose);
    };
  };
  return {
      {"BootPath: the boot's error becomes the notice", action::BootPath{"missing.3ds"},
       [](Rig& rig) { rig.app.port_mode = false; },
       [](Snapshot& s, const Snapshot& after, Rig&) {
         EXPECT_NE(after.at("notice").find("missing.3ds"), std::string::npos) << after.at("notice");
         s["notice"] = after.at("notice");
       }},
      {"Recompile: no download", action::Recompile{3}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig&) { s["calls"] = "recompile 3 false"; }},
      {"RecompileWithDownload", action::RecompileWithDownload{3}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig&) { s["calls"] = "recompile 3 true"; }},
      {"OpenModsFolderFor: made and shown", action::OpenModsFolderFor{OTHER_TITLE}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         const std::string root = "data/mods/0004000000055D00";
         s["tree"] = "bin " + mods_folders(root);
         s["spawned"] = "xdg-open " + (rig.dir / root).string();
       }},
      {"OpenModsFolderFor without a data folder", action::OpenModsFolderFor{OTHER_TITLE},
       [](Rig& rig) { rig.without_data_folder(); }},
      {"CancelRecompile: no job has the id", action::CancelRecompile{9},
       [](Rig& rig) {
         rig.add_job(7);
         rig.add_job(8);
       }},
      {"CancelRecompile: both jobs of the id", action::CancelRecompile{7},
       [](Rig& rig) {
         rig.add_job(7);
         rig.add_job(8);
         rig.add_job(7);
       },
       [](Snapshot& s, const Snapshot&, Rig&) { s["jobs"] = "7:yes 8:no 7:yes"; }},
      {"ChooseGamesFolder", action::ChooseGamesFolder{}, [](Rig&) {}, picker(7)},
      {"ChooseLibraryPicture", action::ChooseLibraryPicture{}, [](Rig&) {}, picker(9)},
      {"ChooseCameraPicture", action::ChooseCameraPicture{}, [](Rig&) {}, picker(8)},
      {"ChooseRom", action::ChooseRom{}, [](Rig&) {}, picker(5)},
      {"ChangeRom", action::ChangeRom{}, [](Rig&) {}, picker(6)},
      {"ChooseSaveFiles", action::ChooseSaveFiles{}, [](Rig&) {}, picker(0)},
      {"ChooseSaveFolder", action::ChooseSaveFolder{}, [](Rig&) {}, picker(1)},
      {"ChooseExportFolder", action::ChooseExportFolder{}, [](Rig&) {}, picker(2)},
      {"ChooseExportFolder without a data folder: a status, no picker",
       action::ChooseExportFolder{}, [](Rig& rig) { rig.without_data_folder(); },
       [](Snapshot& s, const Snapshot&, Rig&) {
         s["saves_status"] = "error \"No data directory configured.\"";
       }},
      {"ChooseModArchive", action::ChooseModArchive{}, [](Rig&) {}, picker(3)},
      {"ChooseModFolder", action::ChooseModFolder{}, [](Rig&) {}, picker(4)},
      {"a picker while another is pending: nothing", action::ChooseRom{},
       [](Rig& rig) { rig.app.open_file_picker(FileDialogPurpose::GamesFolder); }},
  };
}

std::vector<Row> session_rows() {
  return {
      {"SaveState without a session", action::SaveState{}},
      {"SaveState: the slot file, or the snapshot's error", action::SaveState{},
       [](Rig& rig) { rig.session(); },
       [](Snapshot& s, const Snapshot& after, Rig&) {
         if (after.at("notice") != "none") {
           EXPECT_EQ(after.at("notice").rfind("\"The state could not be saved, ", 0), 0U);
           s["notice"] = after.at("notice");
           return;
         }
         s["toast"] = "\"Saved to slot 0\"";
         s["toast_at"] = after.at("toast_at");
         EXPECT_NE(after.at("toast_at"), "none");
         s["tree"] =
             "bin data data/states data/states/00040000000F7E00 "
             "data/states/00040000000F7E00/0.state";
       }},
      {"LoadState without a session", action::LoadState{}},
      {"LoadState of an empty slot", action::LoadState{}, [](Rig& rig) { rig.session(); },
       [](Snapshot& s, const Snapshot&, Rig&) { s["notice"] = "\"Slot 0 has no state saved.\""; }},
      {"Resume", action::Resume{},
       [](Rig& rig) {
         rig.app.ui.paused = true;
         rig.app.held_input.held_buttons = 0x30;
         rig.app.held_input.fire = true;
       },
       [](Snapshot& s, const Snapshot&, Rig&) {
         s["paused"] = "no";
         s["held"] = "0 false";
       }},
      {"ResetGame without a session", action::ResetGame{}},
      {"ResetGame: the dump checked again for the setup", action::ResetGame{},
       [](Rig& rig) {
         rig.session();
         rig.app.session->path = rig.dir / "gone.3ds";
         rig.app.ui.options_open = true;
         rig.app.ui.paused = true;
       },
       [](Snapshot& s, const Snapshot&, Rig&) {
         s["session"] = "none";
         s["options_open"] = "no";
         s["paused"] = "no";
         s["setup"] = "2";  // the dump's problem
       }},
      {"LeaveGame", action::LeaveGame{},
       [](Rig& rig) {
         rig.session();
         rig.app.setup = SetupState::Done{};
       },
       [](Snapshot& s, const Snapshot&, Rig&) {
         s["session"] = "none";
         s["setup"] = "1";
       }},
      {"RebuildCache without a session or a dump: the setup asks for one", action::RebuildCache{},
       [](Rig&) {}, [](Snapshot& s, const Snapshot&, Rig&) { s["setup"] = "2"; }},
      {"ToggleFullscreen: the choice saved", action::ToggleFullscreen{}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         settings::Settings expected = rig.app.settings;
         expected.window_mode = settings::WindowMode::Borderless;
         expected.fullscreen = true;
         EXPECT_EQ(rig.app.settings, expected);
         s["settings"] = *expected.to_file_text();
         s["tree"] = "bin data data/settings.toml";
       }},
      {"ApplySettings: saved in the data folder it makes, with the log", action::ApplySettings{},
       [](Rig& rig) { rig.app.held_input.held_buttons = 1; },
       [](Snapshot& s, const Snapshot&, Rig&) {
         s["tree"] = "bin data data/settings.toml data/velmor.log";
         s["held"] = "0 false";
       }},
      {"KeyboardAnswer without a session", action::KeyboardAnswer{"Fox", 1}},
      {"KeyboardAnswer: the pending request answered", action::KeyboardAnswer{"Fox", 1},
       [](Rig& rig) {
         core::services::Keyboard& keyboard = rig.session().service_states.keyboard;
         keyboard.request = core::services::Request{.buttons = {"Cancel", "OK"}};
         keyboard.configuration.assign(core::services::KEYBOARD_CONFIGURATION_SIZE, 0);
       },
       [](Snapshot& s, const Snapshot&, Rig&) { s["keyboard"] = "no"; }},
      {"Quit", action::Quit{}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig&) { s["exit"] = "yes"; }},
      {"CalibrateGyro without a reader: the toast all the same", action::CalibrateGyro{},
       [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         s["toast"] = "\"Gyro calibrated \u2014 hold controller steady for a moment.\"";
         s["toast_at"] = fmt::format("{}", rig.t.now->time_since_epoch().count());
       }},
      {"CopyReport without a session", action::CopyReport{}, [](Rig& rig) { rig.menus(); }},
      {"CopyReport without the menus' GUI", action::CopyReport{}, [](Rig& rig) { rig.session(); }},
      {"CopyReport", action::CopyReport{},
       [](Rig& rig) {
         rig.session();
         rig.app.session->name = "Skyward Test";
         rig.menus();
       },
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         s["clipboard"] = "1";
         s["notice"] =
             "\"The game's details and the end of the log are copied. Paste them in your report "
             "and fill in what happens.\"";
         const std::string& copied = rig.menu_calls->clipboard.at(0);
         EXPECT_EQ(copied.rfind("Name: Skyward Test\nSerial: 00040000000F7E00\n", 0), 0U) << copied;
       }},
  };
}

std::vector<Row> cheat_rows() {
  const auto with_cheat = [](Rig& rig) {
    rig.session().cheats.cheats.push_back(
        core::cheats::Cheat::create("Old", {"00000000 00000000"}, {}));
  };
  const std::string cheats_folder = "bin data data/cheats";
  return {
      {"SetCheatEnabled without a session", action::SetCheatEnabled{0, true}},
      {"SetCheatEnabled: on and saved", action::SetCheatEnabled{0, true}, with_cheat,
       [](Snapshot& s, const Snapshot& after, Rig&) {
         s["cheats"] = "Old:yes";
         s["tree"] = after.at("tree");
         EXPECT_NE(after.at("tree").find("00040000000F7E00"), std::string::npos);
       }},
      {"AddCheat without a session", action::AddCheat{"Moon", "00000000 00000000"}},
      {"AddCheat: added on and saved", action::AddCheat{"Moon", "00000000 00000000"}, with_cheat,
       [](Snapshot& s, const Snapshot& after, Rig&) {
         s["cheats"] = "Old:no Moon:yes";
         s["tree"] = after.at("tree");
         EXPECT_NE(after.at("tree").find("00040000000F7E00"), std::string::npos);
       }},
      {"ReloadCheats: the file's list, which is none", action::ReloadCheats{}, with_cheat,
       [](Snapshot& s, const Snapshot&, Rig&) { s["cheats"] = ""; }},
      {"OpenCheatsFolder", action::OpenCheatsFolder{}, with_cheat,
       [](Snapshot& s, const Snapshot& after, Rig& rig) {
         const auto path = rig.app.cheats_path();
         ASSERT_TRUE(path.has_value());
         s["spawned"] = "xdg-open " + path->parent_path().string();
         s["tree"] = after.at("tree");
         EXPECT_TRUE(fs::is_directory(path->parent_path()));
       }},
  };
}

std::vector<Row> storage_rows() {
  return {
      {"OpenSaveFolder: made with its parents and shown", action::OpenSaveFolder{}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         s["tree"] = "bin data data/user data/user/savedata data/user/savedata/00040000000F7E00";
         s["spawned"] = "xdg-open " + (rig.data / "user/savedata/00040000000F7E00").string();
       }},
      {"OpenSaveFolder without a data folder", action::OpenSaveFolder{},
       [](Rig& rig) { rig.without_data_folder(); }},
      {"OpenDataFolder: made and shown", action::OpenDataFolder{}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         s["tree"] = "bin data";
         s["spawned"] = "xdg-open " + rig.data.string();
       }},
      {"OpenDataFolder: a folder that cannot be made is shown all the same",
       action::OpenDataFolder{}, [](Rig& rig) { storage::testing::write_file(rig.data, "a file"); },
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         s["spawned"] = "xdg-open " + rig.data.string();
       }},
      {"OpenDataFolder without a data folder", action::OpenDataFolder{},
       [](Rig& rig) { rig.without_data_folder(); }},
      {"SetPortable refused: the error kept, the location unchanged", action::SetPortable{true},
       [](Rig& rig) {
         rig.app.location.mode = StorageMode::Custom;
         rig.app.location.forced = true;
       },
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         s["portable_error"] = "\"Storage folder is set via --data and cannot be toggled here.\"";
         EXPECT_EQ(rig.lines.take(),
                   (std::vector<std::string>{"portable toggle failed: Storage folder is set via "
                                             "--data and cannot be toggled here."}));
       }},
      {"MeasureStorage", action::MeasureStorage{}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig&) { s["size_scan"] = "yes running yes result no"; }},
      {"SwitchStorage while a migration runs", action::SwitchStorage{true, true},
       [](Rig& rig) { rig.running_migration(); }},
      {"SwitchStorage with no other mode to go to", action::SwitchStorage{true, false},
       [](Rig& rig) {
         rig.app.location.mode = StorageMode::Custom;
         rig.app.ui.storage_status = UiStatus{.is_error = false, .text = "old"};
       },
       [](Snapshot& s, const Snapshot&, Rig&) {
         s["storage_status"] = "error \"Storage mode cannot be switched here.\"";
       }},
      {"CleanLeftovers while a clean-up runs", action::CleanLeftovers{},
       [](Rig& rig) { rig.running_cleanup(); }},
      {"CleanLeftovers while a migration runs", action::CleanLeftovers{},
       [](Rig& rig) { rig.running_migration(); }},
      {"CleanLeftovers: the worker started", action::CleanLeftovers{},
       [](Rig& rig) { rig.app.ui.storage_status = UiStatus{.is_error = true, .text = "old"}; },
       [](Snapshot& s, const Snapshot&, Rig&) {
         s["cleanup"] = "yes running yes";
         s["storage_status"] = "none";
       }},
  };
}

std::vector<Row> updater_rows() {
  const auto installed = [](Rig& rig) {
    rig.session();
    rig.updater->state_.installed = true;
    rig.updater->state_.new_program = rig.dir / "bin" / "velmor.new";
  };
  return {
      {"CheckForUpdates with pre-releases", action::CheckForUpdates{},
       [](Rig& rig) { rig.app.settings.update_prereleases = true; },
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         s["calls"] = fmt::format("check true {}", rig.data.string());
         s["update_view"] = "true false false false none";
       }},
      {"CheckForUpdates without a data folder", action::CheckForUpdates{},
       [](Rig& rig) { rig.without_data_folder(); },
       [](Snapshot& s, const Snapshot&, Rig&) {
         s["calls"] = "check false none";
         s["update_view"] = "true false false false none";
       }},
      {"InstallUpdate", action::InstallUpdate{}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         s["calls"] = fmt::format("install {}", rig.data.string());
         s["update_view"] = "false false true false none";
       }},
      {"RelaunchAfterUpdate: the installed program, after the session",
       action::RelaunchAfterUpdate{}, installed,
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         s["calls"] = fmt::format("relaunch {}", (rig.dir / "bin" / "velmor.new").string());
         s["session"] = "none";
         s["exit"] = "yes";
       }},
      {"RelaunchAfterUpdate failing: the notice, no exit", action::RelaunchAfterUpdate{},
       [](Rig& rig) {
         rig.session();
         rig.updater->relaunch_error = "not found";
       },
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         s["calls"] = "relaunch none";
         s["session"] = "none";
         s["notice"] =
             "\"Update is installed, but automatic relaunch failed: not found\n\nClose and reopen "
             "the app to use the new version.\"";
         EXPECT_EQ(rig.lines.take(),
                   (std::vector<std::string>{"updater: relaunch failed: not found"}));
       }},
  };
}

std::vector<Row> room_rows() {
  const auto in_a_room = [](Rig& rig) {
    rig.session();
    rig.app.room_host = std::make_unique<HeldRoomHost>();
    rig.app.room = std::make_unique<RecordingRoom>(rig.calls);
    rig.app.session->system->room = std::make_unique<core::RoomLink>();
    rig.guest();
  };
  const auto offering = [](Rig& rig) {
    rig.guest().offers_.push_back({.title_id = OTHER_TITLE, .node = {0x11, 0x22}});
    rig.app.library.skipped.push_back(
        {.path = "/games/child.cia", .reason = "Download Play", .title_id = OTHER_TITLE});
  };
  auto busy = std::make_shared<BusyPort>();
  return {
      {"OpenRoom on a port that is taken: the notice names it", action::OpenRoom{},
       [busy](Rig& rig) { rig.app.settings.room_port = busy->port; },
       [busy](Snapshot& s, const Snapshot& after, Rig&) {
         const std::string start =
             fmt::format("\"The room could not be opened on port {}, ", busy->port);
         EXPECT_EQ(after.at("notice").rfind(start, 0), 0U) << after.at("notice");
         s["notice"] = after.at("notice");
       }},
      {"JoinRoom at the address of the settings", action::JoinRoom{},
       [](Rig& rig) { rig.app.settings.room_address = fmt::format("127.0.0.1:{}", closed_port()); },
       [](Snapshot& s, const Snapshot& after, Rig&) {
         const std::string& notice = after.at("notice");
         EXPECT_EQ(notice.rfind("\"Could not join the room, ", 0), 0U) << notice;
         EXPECT_EQ(notice.substr(notice.size() - 2), ".\"");
         s["notice"] = notice;
       }},
      {"LeaveRoom: guest, client, host and the session's link all dropped", action::LeaveRoom{},
       in_a_room,
       [](Snapshot& s, const Snapshot&, Rig&) {
         s["rooms"] = "host no client no guest no linked no";
       }},
      {"JoinDownloadPlay: the host asked, the library's copy kept", action::JoinDownloadPlay{0},
       offering,
       [](Snapshot& s, const Snapshot&, Rig&) {
         s["calls"] = "ask 0000002200000011 true";
         s["dlp_pending_path"] = "/games/child.cia";
       }},
      {"JoinDownloadPlay past the offers", action::JoinDownloadPlay{1}, offering},
      {"LeaveDownloadPlay: the guest leaves", action::LeaveDownloadPlay{},
       [](Rig& rig) {
         rig.guest();
         rig.app.dlp_pending_path = "/games/child.cia";
       },
       [](Snapshot& s, const Snapshot&, Rig&) {
         s["calls"] = "leave";
         s["dlp_pending_path"] = "none";
       }},
      {"LeaveDownloadPlay without a guest still forgets the path", action::LeaveDownloadPlay{},
       [](Rig& rig) { rig.app.dlp_pending_path = "/games/child.cia"; },
       [](Snapshot& s, const Snapshot&, Rig&) { s["dlp_pending_path"] = "none"; }},
      {"RescanLibrary without a games folder", action::RescanLibrary{}},
      {"RescanLibrary", action::RescanLibrary{},
       [](Rig& rig) { rig.app.settings.games = rig.dir / "games"; },
       [](Snapshot& s, const Snapshot&, Rig&) { s["library_scan"] = "yes"; }},
  };
}

std::vector<Row> mod_rows() {
  const auto opened = [](Rig& rig) {
    rig.manager->opened = seams::CatalogItem{.name = "Sky", .files = {"a.zip", "b.zip"}};
  };
  const std::string refreshed = "manifest 00040000000F7E00";
  return {
      {"FetchModLink", action::FetchModLink{"https://mods.invalid/7"},
       [](Rig& rig) { rig.app.ui.mods_status = UiStatus{.is_error = true, .text = "old"}; },
       [](Snapshot& s, const Snapshot&, Rig&) {
         s["calls"] = "fetch 00040000000F7E00 https://mods.invalid/7";
         s["mods_status"] = "none";
       }},
      {"FetchModLink without a data folder", action::FetchModLink{"https://mods.invalid/7"},
       [](Rig& rig) { rig.without_data_folder(); },
       [](Snapshot& s, const Snapshot&, Rig&) {
         s["mods_status"] = "error \"No data directory configured.\"";
       }},
      {"InstallCatalogMod", action::InstallCatalogMod{1}, opened,
       [](Snapshot& s, const Snapshot&, Rig&) {
         s["calls"] = "catalog install 00040000000F7E00 Sky 1";
       }},
      {"InstallCatalogMod with no item open", action::InstallCatalogMod{1}},
      {"CloseModDetails of an open item", action::CloseModDetails{}, opened,
       [](Snapshot& s, const Snapshot&, Rig&) { s["calls"] = "close item"; }},
      {"CloseModDetails while the item loads", action::CloseModDetails{}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig&) { s["calls"] = "cancel item fetch"; }},
      {"LoadCatalogPage", action::LoadCatalogPage{}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig&) { s["calls"] = "catalog page"; }},
      {"OpenModsFolder", action::OpenModsFolder{}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         s["tree"] =
             fmt::format("bin data data/mods {0} {0}/library {0}/romfs {0}/textures", PORT_MODS);
         s["spawned"] = "xdg-open " + (rig.dir / PORT_MODS).string();
       }},
      {"OpenModFolder", action::OpenModFolder{"pack"},
       [](Rig& rig) { fs::create_directories(rig.dir / PORT_MODS / "library" / "pack"); },
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         s["spawned"] = "xdg-open " + (rig.dir / PORT_MODS / "library" / "pack").string();
       }},
      {"SetModEnabled", action::SetModEnabled{"pack", false}, [](Rig&) {},
       [refreshed](Snapshot& s, const Snapshot&, Rig&) {
         s["calls"] = "enable pack false; " + refreshed;
         s["mods_status"] = "info \"Disabled 'Night Sky'.\"";
         s["mods"] = "pack reset no";
       }},
      {"MoveMod", action::MoveMod{"pack", 2}, [](Rig&) {},
       [refreshed](Snapshot& s, const Snapshot&, Rig&) {
         s["calls"] = "move pack 2; " + refreshed;
         s["mods"] = "pack reset no";
       }},
      {"RemoveMod", action::RemoveMod{"pack"}, [](Rig&) {},
       [refreshed](Snapshot& s, const Snapshot&, Rig&) {
         s["calls"] = "remove pack; " + refreshed;
         s["mods_status"] = "info \"Removed 'Night Sky'.\"";
         s["mods"] = "pack reset no";
       }},
      {"MoveLooseMods", action::MoveLooseMods{}, [](Rig&) {},
       [refreshed](Snapshot& s, const Snapshot&, Rig&) {
         s["calls"] = "loose; " + refreshed;
         s["mods_status"] = "info \"No loose mod files found to migrate.\"";
         s["mods"] = "pack reset no";
       }},
      {"OpenModsPage from page 2, cancelling a key rebinding", action::OpenModsPage{},
       [](Rig& rig) {
         rig.app.ui.menu_page = 2;
         rig.app.ui.menu_fade = 1.0F;
         rig.app.ui.key_rebind = 3;
       },
       [refreshed](Snapshot& s, const Snapshot&, Rig&) {
         s["calls"] = refreshed;
         s["mods"] = "pack reset no";
         s["menu"] = "page 4 slide 1 fade 0 keys none pads none";
       }},
      {"OpenModsPage while it is shown slides forward", action::OpenModsPage{},
       [](Rig& rig) {
         rig.app.ui.menu_page = 4;
         rig.app.ui.pad_rebind = 1;
       },
       [refreshed](Snapshot& s, const Snapshot&, Rig&) {
         s["calls"] = refreshed;
         s["mods"] = "pack reset no";
         s["menu"] = "page 4 slide 1 fade 0 keys none pads none";
       }},
      {"OpenModsPage from page 5 slides back", action::OpenModsPage{},
       [](Rig& rig) { rig.app.ui.menu_page = 5; },
       [refreshed](Snapshot& s, const Snapshot&, Rig&) {
         s["calls"] = refreshed;
         s["mods"] = "pack reset no";
         s["menu"] = "page 4 slide -1 fade 0 keys none pads none";
       }},
  };
}

TEST(DispatchingActions, BootRecompileAndPickerActions) {
  run_rows(boot_recompile_and_picker_rows());
}

TEST(DispatchingActions, SessionActions) {
  run_rows(session_rows());
}

TEST(DispatchingActions, CheatActions) {
  run_rows(cheat_rows());
}

TEST(DispatchingActions, StorageActions) {
  run_rows(storage_rows());
}

TEST(DispatchingActions, UpdaterActions) {
  run_rows(updater_rows());
}

TEST(DispatchingActions, RoomAndDownloadPlayActions) {
  run_rows(room_rows());
}

TEST(DispatchingActions, ModActions) {
  run_rows(mod_rows());
}

TEST(DispatchingActions, TheTablesCoverEveryVariant) {
  std::vector<bool> seen(std::variant_size_v<UiAction>, false);
  for (const auto& rows : {boot_recompile_and_picker_rows(), session_rows(), cheat_rows(),
                           storage_rows(), updater_rows(), room_rows(), mod_rows()}) {
    for (const Row& row : rows) seen[row.action.index()] = true;
  }
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (!seen[i]) missing.push_back(i);
  }
  EXPECT_TRUE(missing.empty()) << fmt::format("{}", fmt::join(missing, " "));
}

TEST(DispatchingActions, ALaterActionRunsAfterQuit) {
  Rig rig;
  rig.app.ui.paused = true;
  const std::vector<UiAction> list = {action::Quit{}, action::Resume{}};
  for (const UiAction& a : list) rig.app.dispatch_action(a);
  EXPECT_TRUE(rig.app.exit_requested_flag);
  EXPECT_FALSE(rig.app.ui.paused);
}

// The reader's rotation so far is thrown away at once; the reader on a scripted bus.
TEST(DispatchingActions, CalibrateGyroAsksTheRunningReader) {
  gyro::testing::FakeHidBus bus;
  Rig rig;
  rig.app.start_gyro(bus.backend());
  bus.add_device(testing::shell_dualsense_info());
  ASSERT_TRUE(bus.wait_parked(testing::SHELL_DUALSENSE));
  bus.script(testing::SHELL_DUALSENSE, testing::shell_reports(0, 40));  // calibrated while still
  bus.script(testing::SHELL_DUALSENSE, testing::shell_reports(59, 10));
  ASSERT_TRUE(bus.wait_parked(testing::SHELL_DUALSENSE));
  EXPECT_NE(rig.app.gyro->take_delta()[1], 0.0F);  // it turns

  bus.script(testing::SHELL_DUALSENSE, testing::shell_reports(59, 10));
  ASSERT_TRUE(bus.wait_parked(testing::SHELL_DUALSENSE));
  rig.app.dispatch_action(action::CalibrateGyro{});
  EXPECT_EQ(rig.app.gyro->take_delta(), (std::array<float, 2>{}));
  EXPECT_EQ(rig.app.ui.toast, std::string(GYRO_CALIBRATED));
  rig.app.gyro->request_stop();
  bus.release();
}

TEST(DispatchingActions, ARecompileOfAnIndexPastTheLibraryStartsNothing) {
  Rig rig;
  seams::LibraryEntry entry;
  entry.path = rig.dir / "game.3ds";
  entry.title_id = OTHER_TITLE;
  rig.app.library.entries.push_back(entry);
  start_library_recompile(rig.app, 1, true);
  EXPECT_TRUE(rig.app.recompile_jobs.empty());
  EXPECT_FALSE(rig.app.ui.notice.has_value());
  EXPECT_FALSE(rig.app.pending_download.has_value());
}

}  // namespace
}  // namespace velmor::app::dispatch_test
