// The application record: the handler of the window's events and the owner of everything the
// front end keeps between them. Fields whose types belong to modules not built yet (settings,
// session, setup, storage workers) join it with those modules.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel-common/src/rom_validation.hpp"
#include "velmor-base/src/channel.hpp"
#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor-core/src/services/keyboard/keyboard.hpp"
#include "velmor-gpu/src/pack/mip_chain.hpp"
#include "velmor/src/app/command_line.hpp"
#include "velmor/src/app/file_pickers.hpp"
#include "velmor/src/app/frame_guard.hpp"
#include "velmor/src/app/frame_pacing.hpp"
#include "velmor/src/app/input/frame_terms.hpp"
#include "velmor/src/app/input/held_input.hpp"
#include "velmor/src/app/input/sprint_word.hpp"
#include "velmor/src/app/library_state.hpp"
#include "velmor/src/app/room_services.hpp"
#include "velmor/src/app/seams/devices.hpp"
#include "velmor/src/app/seams/menu_windows.hpp"
#include "velmor/src/app/seams/menus.hpp"
#include "velmor/src/app/seams/mod_library.hpp"
#include "velmor/src/app/seams/pad_nav.hpp"
#include "velmor/src/app/seams/port_release.hpp"
#include "velmor/src/app/seams/room_services.hpp"
#include "velmor/src/app/seams/updater.hpp"
#include "velmor/src/app/seams/workers.hpp"
#include "velmor/src/app/session.hpp"
#include "velmor/src/app/setup.hpp"
#include "velmor/src/app/storage_options.hpp"
#include "velmor/src/app/ui_action.hpp"
#include "velmor/src/app/window_size.hpp"
#include "velmor/src/gamepad/gamepad_input.hpp"
#include "velmor/src/menus/kit/texture_store.hpp"
#include "velmor/src/mod_manager/mod_library.hpp"
#include "velmor/src/pad_nav/pad_nav.hpp"
#include "velmor/src/platform/platform.hpp"
#include "velmor/src/present/presenter.hpp"
#include "velmor/src/settings/settings.hpp"
#include "velmor/src/storage/migration.hpp"
#include "velmor/src/storage/removal.hpp"
#include "velmor/src/storage/storage_location.hpp"

namespace velmor::core {
struct SystemConfig;
class System;
}  // namespace velmor::core
namespace velmor::core::input {
struct ConsoleInput;
}
namespace velmor::memory {
class GuestMemory;
}
namespace velmor::aot::runtime {
class AotRuntime;
}
namespace velmor::gyro {
class GyroReader;
class HidBackend;
}  // namespace velmor::gyro

namespace velmor::present {
struct GpuSummary;
struct OverlayOutput;
}  // namespace velmor::present
namespace velmor::menus {
class MenuUi;
}  // namespace velmor::menus
namespace velmor::platform::sdl {
struct KeyboardInput;
struct MouseInput;
struct MouseWheel;
}  // namespace velmor::platform::sdl

namespace velmor::app {

struct MenuFrameInputs;
struct FramePictures;
struct ScreenRect;
struct LoadedGame;
struct App;

// Starts a recompile of the game library's entry at `index`, downloading a compiler only when
// allowed; the default is start_library_recompile.
using StartRecompile = std::function<void(App& app, std::uint64_t index, bool allow_download)>;
// The recompile front end's start for the entry; nothing for an index past the library.
void start_library_recompile(App& app, std::uint64_t index, bool allow_download);

// What a library picture load sends: straight RGBA, or "could not open {path}, {why}".
using LibraryPictureResult = base::Result<gpu::pack::RgbaPicture, std::string>;

// A size asked of the window, and until when the resize handler keeps insisting on it.
struct SizeRestore {
  WindowSize size;
  std::chrono::steady_clock::time_point deadline;
};

// Options of a program that embeds the front end; only their presence is read.
struct LaunchOptions {};

// A screen's status line.
struct UiStatus {
  bool is_error = false;
  std::string text;
};

// The keyboard window's copy of the request it was set up for, and the text being edited.
struct KeyboardWindowState {
  core::services::Request request;
  std::string text;
};

// The menus' state that the shell reads and writes; each message field holds one message that
// the next one replaces.
struct UiState {
  std::optional<UiStatus> storage_status;
  std::optional<UiStatus> saves_status;
  std::optional<UiStatus> mods_status;
  std::unique_ptr<seams::ModManager> mods;
  // The current title's installed mods, highest priority first, and what its mods hold.
  std::vector<seams::ModEntry> installed_mods;
  seams::ModContentFlags mod_content;
  std::uint64_t texture_count = 0;
  // What the running title's mods did to its RomFS files at boot.
  core::mods::LayerStats mod_layers;
  std::optional<std::string> notice;
  bool mods_need_reset = false;  // installed mods change the game only after a restart
  // The fault message and the system report, kept when a title stops on a fault.
  std::optional<std::pair<std::string, std::string>> fault_report;
  std::optional<std::string> portable_error;
  std::optional<std::string> toast;
  std::optional<std::chrono::steady_clock::time_point> toast_at;
  std::string room_password;          // lives only for the run, never saved
  updater::UpdateStatus update_view;  // the updater's, copied each update
  float menu_fade = 0.0F;
  float menu_slide = 0.0F;
  // The fade between the pause menu and the settings page: its value and the GUI time of its
  // last step (none before the first).
  float fade_value = 0.0F;
  std::optional<double> fade_last_time;
  bool dialog_open = false;
  bool paused = false;
  bool cheats_open = false;
  bool options_open = false;
  bool settings_open = false;
  bool room_open = false;
  std::uint8_t menu_page = 0;
  std::uint8_t state_slot = 1;  // 1 to 9
  std::string new_cheat_name;
  std::string new_cheat_code;
  // The Download Play offers' icons by offer id.
  std::map<std::uint64_t, menus::kit::UiTexture> dlp_icons;
  std::optional<KeyboardWindowState> keyboard;
  bool mod_browser_open = false;
  // The last results of the storage size scan and the leftover scan, and which storage
  // workers run.
  std::optional<storage::LeftoverMeasure> size_scan_result;
  std::optional<storage::LeftoverMeasure> leftover_result;
  bool size_scan_running = false;
  bool leftover_scan_running = false;
  bool cleanup_running = false;
  // The progress line of a running storage migration, and that one runs.
  std::optional<storage::MigrationStatus> migration_progress;
  bool migration_running = false;
  // A key slot or a pad slot waiting for the next key or button to bind.
  std::optional<std::size_t> key_rebind;
  std::optional<std::size_t> pad_rebind;
  // The storage screen's copy of the location in use, and whether it may offer the leftover
  // clean-up (cleared when the mode leaves Portable).
  StorageOptions storage;
  bool leftover_offer = true;
};

// What start-up hands the record.
struct AppStart {
  CommandLine args{};
  settings::Settings settings{};
  storage::StorageLocation location{};
  std::optional<std::filesystem::path> data_dir{};
  std::optional<std::string> rom{};  // the title start-up chose for this run
  std::optional<LaunchOptions> launch{};
  bool port_mode = true;
  std::span<const std::uint8_t> icon{};
  bool first_launch_defaults = false;
  bool data_dir_pending = false;
  bool log_file_open = false;
};

struct App final : platform::WindowHandler {
  App(AppStart start, platform::Platform host);
  // Fields go in declaration order, not the language's reverse order: the session must end
  // before the presenter and window it draws into, the devices after both.
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The window handlers (window_handlers.cpp).
  void resumed(platform::sdl::EventLoop& loop) override;
  void window_event(platform::sdl::EventLoop& loop,
                    const platform::sdl::WindowEvent& event) override;
  void device_event(platform::sdl::EventLoop& loop,
                    const platform::sdl::DeviceEvent& event) override;
  void about_to_wait(platform::sdl::EventLoop& loop) override;
  [[nodiscard]] bool exit_requested() const override { return exit_requested_flag; }
  // Parts of `window_event` after the menus had the event (window_resize.cpp,
  // window_focus.cpp, window_drop.cpp, window_keys.cpp); `consumed`: the menus took it.
  void handle_resize(platform::sdl::WindowControl* shown, std::uint32_t width,
                     std::uint32_t height);
  void handle_focus(bool focused);
  // The presenter's kind as the renderer setting names it; none without a presenter.
  [[nodiscard]] std::optional<settings::Renderer> presenting_renderer() const;
  void handle_dropped_file(const std::filesystem::path& path);
  void handle_key(const platform::sdl::KeyboardInput& key, bool consumed);
  // The pointer's events (window_pointer.cpp): cursor positions in window pixels, raw motion,
  // the wheel and the mouse buttons.
  void handle_cursor(double x, double y, bool consumed);
  void handle_raw_motion(double dx, double dy);
  void handle_wheel(const platform::sdl::MouseWheel& wheel, bool consumed);
  void handle_mouse_button(const platform::sdl::MouseInput& input, bool consumed);
  // `held_input.tilt` from a right-button drag: 0.01 radian per logical pixel, a quarter turn
  // at most.
  void tilt_from_drag();
  // No pause menu, options or settings window open.
  [[nodiscard]] bool menu_windows_closed() const;
  // A title runs, the menu windows are closed, no keyboard request, and the pointer is captured
  // or not the menus'.
  [[nodiscard]] bool game_owns_pointer(bool consumed) const;
  // Captures the pointer in the game's aim mode when a port title reports one and nothing
  // holds the pointer back.
  void auto_capture_pointer();
  // A pointer motion scaled and inverted by the settings of pointer mode `mode` (0 flying, 1 on
  // foot), into the held input.
  void add_aim_motion(std::uint8_t mode, float dx, float dy);
  // Whether the menus see the event: Tab only while they own the keyboard (or no title runs),
  // and no keys, wheel or non-left presses while a key is rebound, no keys while a pad button
  // is.
  [[nodiscard]] bool event_reaches_menus(const platform::sdl::WindowEvent& event) const;
  // The display settings and vsync to the presenter and the HUD, as `apply_layout` gives them.
  void push_display_settings();
  // The window's first boot: in port mode the dump to set up (the command line's, `rom_path`
  // as a file, the imported copy, `rom_path` even missing) or the setup screen asking for one;
  // else `boot_initial`.
  void first_boot();
  // The first boot without a setup flow (general mode or the test pattern); a failed boot of
  // the command line's dump ends the process.
  void boot_initial();

  // In Portable mode, measures what is left in the Standard folders on "velmor-leftover-scan";
  // a new scan replaces the receiver of the one before.
  void spawn_leftover_scan();
  // Measures the data folder (and in Standard mode the settings folder) on
  // "velmor-storage-size"; a new scan replaces the receiver of the one before.
  void spawn_storage_size_scan();
  // The per-redraw update (update.cpp): the workers' results, the neighbours, the frame
  // scheduler, the statistics and the wait, in that order; nothing but the exit once it was
  // asked for.
  void update();
  // The update's own result steps: the setup worker (setup_results.cpp), the automatic update
  // check with the updater's results (update.cpp), the file dialog's answer
  // (file_dialog_results.cpp) and the storage workers (storage_results.cpp).
  void poll_setup();
  void poll_updater();
  void poll_file_dialog(std::chrono::steady_clock::time_point now);
  void poll_storage_workers();
  // At most every half second: the shown frame rate, the timings' log line, the window title
  // and the underrun warning while `running` (frame_stats.cpp).
  void sample_statistics(bool running);
  // Carries out one action of the menus and drops it; none waits for a worker. Quit only sets
  // the exit flag, which the event loop reads once the handler returns, so the actions after
  // it in the frame's list still run (dispatch.cpp).
  void dispatch_action(UiAction action);
  // One GUI frame of the menus over the window, and its contents (ui_frame.cpp).
  static velmor::present::OverlayOutput run_ui_frame(menus::MenuUi& ui,
                                                     platform::sdl::Window& window,
                                                     MenuFrameInputs& frame);
  static void draw_ui(MenuFrameInputs& frame, menus::MenuUi& ui);
  // The menu pass of every present (menu_pass.cpp): the GUI frame, its actions, the settled
  // pad navigation and the present; `allow_replay`: an in-between frame may be shown.
  void update_menus(bool allow_replay);
  // The free areas beside the shown screens for the controls panel, in window pixels: none
  // without a session, with the panel off or in stereo.
  [[nodiscard]] std::vector<ScreenRect> controls_areas() const;
  // The in-between frame of this present: replayed from the GPU's recording when allowed and
  // the shown one is not close enough to the time since the last game frame.
  void replay_in_between(bool allow_replay);
  // The screens' pictures of the present, with the second eye while stereo is on.
  [[nodiscard]] FramePictures frame_pictures();
  // The setup screen's inputs of the frame, while the setup is needed.
  void note_setup(MenuFrameInputs& frame) const;
  // The window's inner size for the screen layout in effect (apply_layout.cpp).
  [[nodiscard]] WindowSize window_size_for_layout() const;
  // Saves the settings and applies what has a live effect to the running title, the inputs,
  // the HUD, the sound, the cameras and the window (apply_settings.cpp).
  void apply_settings();
  void apply_settings(platform::sdl::WindowControl* window);
  // The screen layout and top shape to the presenter and the HUD, the window mode, and the
  // window's size when the scale, layout or shape changed.
  void apply_layout();
  void apply_layout(platform::sdl::WindowControl* window);
  // The window asked for the layout's size fitted to its monitor, and moved back onto the
  // monitor where it would reach past an edge.
  void refit_window(platform::sdl::WindowControl& window);
  // The window, once the first resume made it.
  [[nodiscard]] platform::sdl::Window* window();
  // Starts the gyro reader over the backend, on or off as `pad_gyro` says, and makes it the
  // pads' HID pad and gyro; nothing when it runs already.
  void start_gyro(std::unique_ptr<gyro::HidBackend> backend);

  // The window modes (window_modes.cpp): 0 windowed, 1 borderless, 2 exclusive fullscreen.
  // Nothing without a window or when the mode is the one applied; windowed size, position and
  // maximised state are kept across the modes.
  void set_window_mode(std::uint8_t mode);
  void set_window_mode(platform::sdl::WindowControl& window, std::uint8_t mode);
  // Windowed <-> `fullscreen_mode`, and the choice saved in `window_mode` and `fullscreen`.
  void toggle_fullscreen();
  void toggle_fullscreen(platform::sdl::WindowControl* window);
  // The layout's size fitted to the window's monitor, or to the monitor a window is about to
  // open on with the scale factor it will have.
  [[nodiscard]] LogicalSize fit_window_size(const platform::sdl::WindowControl& window) const;
  [[nodiscard]] LogicalSize fit_window_size(
      const std::optional<platform::sdl::MonitorDetails>& monitor, double scale_factor) const;

  // The first launch's display settings chosen from the presenter's GPU and the window's
  // monitor, saved, and the window fitted to them (first_launch.cpp).
  void apply_first_launch_defaults();
  void apply_first_launch_defaults(const velmor::present::GpuSummary& gpu,
                                   platform::sdl::WindowControl* window);

  // Keyboard and mouse for the game (input/app_input.cpp). Mode 0 flying aim and 1 on-foot
  // look capture the pointer, 2 releases it.
  void set_pointer_mode(std::uint8_t mode);
  // The mouse-aim mode (0 flying, 1 on foot, 2 off) as `set_pointer_mode`, with its toast.
  void set_mouse_aim_mode(std::uint8_t mode);
  // The frame's aim message into the host mailbox from the pads (which may change the record)
  // and from keyboard and mouse, with the buttons the hooks take over removed from the record.
  void write_aim_message(memory::GuestMemory& memory, const input::FrameTerms& frame,
                         core::input::ConsoleInput& record);
  // The frame's sprint word into the host mailbox.
  void write_sprint_word(memory::GuestMemory& memory, const input::FrameTerms& frame,
                         const core::input::ConsoleInput& record);

  // One emulated frame of the running session with its input, timing, screen and sound; ends
  // the session when the title exits or faults (frame_step.cpp).
  void step_frame();
  // Step 19 of a frame with the aim tick: the capture decision, the layout and the presenter's
  // game-screen values, then the in-between frames; true when a menu scene frees the pointer.
  bool step_game_screen(const qel::pointer::TickResult& tick, bool output,
                        const std::function<void(bool)>& in_between);
  // The cursor's touch on the bottom screen into `held_input.cursor_touch` (pointer_touch.cpp);
  // nothing without a window.
  void pointer_to_touch();
  void pointer_to_touch(const platform::sdl::WindowControl* window);

  // Save-state slots of the running title (state_slots.cpp): the current slot.
  void save_state_slot();
  void load_state_slot();

  // Sessions (session_start.cpp). Reads VELMOR_RECORD and VELMOR_REPLAY before a boot and
  // fixes the config's console clock for them; the error is "could not read {path}, {error}".
  [[nodiscard]] base::Result<CaptureOptions, std::string> input_capture_options(
      core::SystemConfig& config);
  // Makes the booted System the running session, replacing the one before; never fails (what
  // goes wrong inside is logged and the session starts anyway).
  void start_session(const std::filesystem::path& path, std::unique_ptr<core::System> system,
                     std::optional<seams::InputReplay> replay,
                     std::optional<std::filesystem::path> record_path, std::uint64_t clock_ms);
  void end_session();
  // The active mods' texture packs reloaded into the running title (dropped when the
  // `texture_packs` setting is off).
  void reload_texture_packs();
  // The session's cameras from the `camera` settings, unless those are what was applied last.
  void apply_camera();
  // Rooms (rooms.cpp). Opens a room on `room_port` and joins it as its first member; failures
  // go to the notice.
  void open_room();
  // Joins the room at "host:port", in place of the room joined before.
  void join_room(std::string_view address);
  // Drops the Download Play guest, the room client, the hosted room and the session's link.
  void leave_room();
  // join_room's work: whether it made a client.
  bool join_room_client(std::string_view address);
  // The session's System linked to the room client (or unlinked without one); a client is sent
  // the session's name.
  void link_room();
  // The installed-mods list of the current title, and the running title's texture count.
  void refresh_mods();

  // Title boot (title_boot.cpp). Boots the dump at path (port mode: checked, with its compiled
  // code); the error is a sentence for the user.
  [[nodiscard]] base::Status<std::string> boot_path(const std::filesystem::path& path);
  // Boots a checked dump with its compiled image, if any, in place of the running session.
  [[nodiscard]] base::Status<std::string> boot_title(const std::filesystem::path& path,
                                                     LoadedGame game,
                                                     std::optional<aot::runtime::AotRuntime> image);
  // Checks the dump and hands it to the setup; a problem goes to the setup screen.
  void prepare_title(const std::filesystem::path& path, bool rebuild, bool first_boot);
  // The ResetGame, RebuildCache and LeaveGame actions.
  void reset_game();
  void rebuild_cache();
  void leave_game();
  // Save files picked in the menus imported into the data folder, the game reloaded around it
  // (save_import.cpp).
  void import_saves_from_ui(std::span<const std::filesystem::path> paths);

  // File pickers (file_pickers.cpp): the picker shown on "qel-file-dialog", its answer awaited
  // in `file_dialog`; dropped silently while another one is pending.
  void spawn_file_dialog(FileDialogPurpose purpose, FileDialogRequest request, std::uint8_t mode);
  // The purpose's own picker.
  void open_file_picker(FileDialogPurpose purpose);

  // The mods page's actions (mod_actions.cpp), on the current title: the running one when it
  // has a game image, else the ported game. Without a data folder they do nothing, but for the
  // link fetch's message; a mod id that is no plain folder name is refused.
  [[nodiscard]] std::uint64_t current_title_id() const;
  void open_mods_folder();
  void open_mods_folder_for(std::uint64_t title_id);
  void open_mod_folder(std::string_view id);
  void set_mod_enabled(std::string_view id, bool enabled);
  void move_mod(std::string_view id, std::uint64_t position);
  void remove_mod(std::string_view id);
  void move_loose_mods();
  void fetch_mod_link(std::string link);
  void install_catalog_mod(std::uint64_t index);
  void close_mod_details();
  void load_catalog_page();

  // The running title's cheats and enhancements (cheats.cpp). The cheat file of the title;
  // none without a session, a game image or a data folder.
  [[nodiscard]] std::optional<std::filesystem::path> cheats_path() const;
  // Writes the session's cheats to that file; a failure goes to the notice.
  void save_cheats();
  // The cheats window's actions.
  void set_cheat_enabled(std::size_t index, bool enabled);
  void add_cheat(std::string_view name, std::string_view code);
  void reload_cheats();
  void open_cheats_folder();

  // Port mode's setup (setup.cpp): boots the validated dump at once, or starts the worker that
  // imports it, lays the mods over the copy and loads or compiles its code. `rebuild` deletes
  // the cached image first; `first_boot` remembers the path as `rom_path`.
  void spawn_setup_worker(const std::filesystem::path& path, LoadedGame game, bool rebuild,
                          bool first_boot);

  // The neighbours' results of this update (poll_results.cpp): the mod manager's events, the
  // recompile jobs that ended, the room and Download Play, and the rich-presence activity.
  void poll_mods();
  void poll_recompile_jobs();
  void poll_room();
  void update_presence();

  // Asks the host of the Download Play offer at `index` to take this console in, remembering
  // the library's copy of the offered program; nothing without a guest or such an offer
  // (download_play_join.cpp).
  void join_download_play(std::uint64_t index);
  // Makes the running application follow a new storage location; after a migration
  // (`migrated`) the log file moves into the new data folder too, and the session's open
  // archives and files follow it (apply_location.cpp).
  void apply_location(storage::StorageLocation new_location, bool migrated);

  // Owned fields, in the order they are released.
  CommandLine args;
  settings::Settings settings;
  storage::StorageLocation location;
  std::optional<std::filesystem::path> data_dir;
  std::optional<Session> session;
  std::optional<std::string> rom;
  LibraryState library;
  UiState ui;
  // The library screen's picture: the path last taken from the `background` setting, its
  // texture once loaded, and the load outstanding; and the cards' icons by dump path.
  std::optional<std::filesystem::path> background_path;
  std::optional<menus::kit::UiTexture> background_texture;
  std::optional<base::Receiver<LibraryPictureResult>> background_receiver;
  std::map<std::filesystem::path, menus::kit::UiTexture> library_icons;
  std::vector<std::unique_ptr<seams::RecompileJob>> recompile_jobs;
  // The pending download question: the recompile that waits for consent to download a compiler.
  std::optional<seams::RecompileRequest> pending_download;
  // The running move of the data folder, with its progress, and the receivers of the other
  // storage workers; dropping one abandons its result, never the worker.
  std::optional<storage::MigrationJob> migration;
  std::optional<base::Receiver<storage::LeftoverMeasure>> size_scan;
  std::optional<base::Receiver<storage::LeftoverMeasure>> leftover_scan;
  std::optional<base::Receiver<storage::CleanupResult>> cleanup;
  // The setup screen (Idle in port mode, else Off), the flag of a file dragged over the window
  // that it shows, and the boot a setup ends in.
  SetupState setup;
  bool file_hovered = false;
  TitleBoot title_boot = app_title_boot;
  std::optional<PendingFileDialog> file_dialog;
  std::unique_ptr<seams::MenuUi> menu_ui;
  // The same GUI as the menu pass runs its frames on; none while `menu_ui` is none.
  menus::MenuUi* menu_gui = nullptr;
  // The windows every GUI frame draws (`menus::Windows`).
  std::unique_ptr<seams::MenuWindows> menu_windows;
  // The window with its presenter, from the first resume on.
  std::optional<present::Presenter> presenter;
  // The pads read the gyro reader: they go first.
  std::unique_ptr<gamepad::GamepadInput> pads;
  std::unique_ptr<gyro::GyroReader> gyro;
  std::unique_ptr<seams::AudioOutput> audio;
  std::unique_ptr<seams::RoomHost> room_host;
  std::unique_ptr<seams::RoomClient> room;
  std::unique_ptr<seams::DlpGuest> dlp_guest;
  // The library's copy of the Download Play program being joined, to boot when it starts.
  std::optional<std::filesystem::path> dlp_pending_path;
  // The title of the offer joined last: a game the host sends must be this one.
  std::optional<std::uint64_t> dlp_joined_title;
  std::unique_ptr<seams::RichPresence> rich_presence;
  std::unique_ptr<seams::Updater> updater = std::make_unique<seams::NoUpdater>();
  // When the updater was made, and that the run's one automatic check started.
  std::chrono::steady_clock::time_point updater_made_at;
  bool update_check_started = false;
  platform::Platform platform;
  seams::SessionServices session_services = seams::built_in_session_services();
  seams::ModLibrary mod_library = mod_manager::mod_library();
  StartRecompile start_recompile = start_library_recompile;
  seams::RoomServices room_services = ::velmor::app::room_services();
  // The ported game's presence text; empty: the plain activity serves every title.
  seams::PresenceActivityText presence_activity_text;

  // Plain fields.
  std::optional<LaunchOptions> launch{};
  bool port_mode = true;
  std::span<const std::uint8_t> icon{};
  bool first_launch_defaults = false;
  bool data_dir_pending = false;
  bool log_file_open = false;
  bool exit_requested_flag = false;
  // The window scale last applied to the window size: `--scale`, else the `scale` setting.
  std::uint32_t window_scale = 1;
  std::uint8_t layout = 5;  // the screen layout in effect (a LayoutSetting number; 5 auto)
  settings::TopShape top_shape = settings::TopShape::Wide16x9;  // the top shape in effect
  // The window mode now applied, and the one the fullscreen toggle goes to.
  std::uint8_t fullscreen_active = 0;
  std::uint8_t fullscreen_mode = 1;
  // The windowed window as it was when it last left windowed mode; the size is also kept up
  // to date by resizes, only sizes of at least 200 x 150.
  bool was_maximized = false;
  std::optional<PhysicalSize> windowed_size;
  std::optional<platform::sdl::Position> windowed_position;
  // The next return to windowed mode works the size out afresh.
  bool window_mode_pending = false;
  std::optional<SizeRestore> size_restore;
  input::HeldInput held_input;
  // The pointer's own positions steer while raw motion has stopped coming.
  bool cursor_deltas = false;
  bool window_focused = true;
  // The cursor in window pixels, whether a position came since the last focus loss, and
  // whether it is inside the window.
  std::array<float, 2> cursor{};
  bool cursor_known = false;
  bool cursor_inside = false;
  std::optional<std::chrono::steady_clock::time_point> last_raw_motion;
  // The modifier bits of the last modifiers event (platform::sdl::MODIFIER_*).
  std::uint32_t modifiers = 0;
  // The hold of `suspended` came from a focus loss; the pointer mode to restore when the focus
  // comes back (2: none).
  bool paused_by_focus = false;
  std::uint8_t pointer_mode_on_focus = 2;
  bool cursor_touch_on = false;  // the left button holds a touch at the cursor
  input::SprintState sprint_state;
  std::uint8_t mailbox_carry = 0;  // frames in a row an untaken mailbox delta was carried
  // The window and its presenter could not be made: the run ends with failure.
  bool window_failed = false;
  // The renderer setting when the window opened, for the Backend row.
  std::optional<settings::Renderer> renderer_at_start;
  // Pacing timers, all "now" at start-up.
  std::chrono::steady_clock::time_point stats_since;
  std::chrono::steady_clock::time_point next_frame_at;
  std::chrono::steady_clock::time_point next_limit_at;
  std::chrono::steady_clock::time_point game_frame_at;
  std::chrono::steady_clock::time_point next_present_at;
  // The frame scheduler's state (frame_pacing.hpp).
  std::optional<std::chrono::steady_clock::time_point> last_step_at;
  std::uint64_t game_frame_seen = 0;  // the System's frame counter last seen
  FrameTimes step_times;
  FrameTimes present_times;
  std::uint32_t presents = 0;          // in the statistics window
  float shown_fps = 0.0F;              // presents a second of the last statistics window
  std::uint32_t skipped_presents = 0;  // in a row
  bool fast_forward = false;           // in the last update
  bool fast_forward_key = false;       // held on the keyboard
  bool suspended = false;              // held by focus loss or the pause key
  bool in_between_made = false;        // for the current game frame
  FrameGuard frame_guard;
  // Title boot: the Download Play host details of a received game for its boot, the release
  // the port's native parts belong to, and a test's look at each System::boot about to run.
  std::optional<std::array<std::uint8_t, 16>> dlp_booted;
  seams::PortRelease port_release = seams::built_port_release();
  std::function<void(const App&)> before_system_boot;
  // The camera setting and picture last applied to the session; none: never applied.
  std::optional<std::pair<settings::CameraSource, settings::OptionalPath>> applied_camera;

  // Gamepad shortcuts and menu navigation (pad_shortcuts.cpp), and the pointer between the
  // menus and the game (pointer_handoff.cpp).
  // Once per redraw: a pending pad rebinding, the front end's own pad shortcuts, and the pad
  // navigation's actions applied to the menu flags.
  void update_pads();
  void apply_pad_action(const seams::PadNavAction& action);
  // The running title waits for software-keyboard text.
  [[nodiscard]] bool keyboard_request() const;
  // A pointer event is for the menus; `consumed`: the menus took it already.
  [[nodiscard]] bool pointer_for_menus(bool consumed) const;
  // Captures the pointer again in its remembered mode when the game may own it.
  void maybe_recapture_pointer();
  seams::PadNavState pad_nav;
  seams::PadEvents pad_events = pad_nav::pad_events;
  // The in-between frame on screen: shown, the frame counter and the position it was made at.
  bool interpolated_shown = false;
  std::uint64_t interpolated_frame = 0;
  float interpolated_t = 0.0F;
  bool menu_was_open = false;   // a menu flag was set at the end of the last pad update
  bool aim_off_by_key = false;  // a mouse-aim mode was chosen by key
};

}  // namespace velmor::app
