// The menus' actions that the dispatcher carries out itself: the recompile cancel, the folder
// openers, the storage mode switches and clean-up, the updater, the gyro calibration, the
// report copy, the keyboard answer and the mods page. The others belong to their mechanisms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::app {

struct App;

inline constexpr std::string_view NO_DATA_FOLDER = "No data directory configured.";
inline constexpr std::string_view NO_SWITCH_TARGET = "Storage mode cannot be switched here.";
inline constexpr std::string_view GYRO_CALIBRATED =
    "Gyro calibrated \u2014 hold controller steady for a moment.";
inline constexpr std::string_view REPORT_COPIED =
    "The game's details and the end of the log are copied. Paste them in your report and fill "
    "in what happens.";
inline constexpr std::uint8_t MODS_PAGE = 4;

// Sets the cancel flag of every recompile job with that id; the list stays as it is.
void cancel_recompile(App& app, std::uint64_t job_id);

// The data folder, or the live save folder in it, made with its parents (a failure is
// dropped) and shown; nothing without a data folder.
void open_data_folder(App& app);
void open_save_folder(App& app);

// Writes or removes the portable marker and follows the new location, adopting the settings
// file found there; a failure goes to `ui.portable_error`.
void set_portable(App& app, bool portable);
// Starts the move of the data folder to the other mode, unless one runs.
void switch_storage(App& app, bool copy_files, bool remove_old);
// Starts deleting the Standard data a Portable installation left, unless a clean-up or a
// migration runs.
void clean_leftovers(App& app);

// The updater's workers, with the screens' copy of its state refreshed after each.
void check_for_updates(App& app);
void install_update(App& app);
// Ends the session and starts the installed program; the loop exits once that started.
void relaunch_after_update(App& app);

// The system report of the running session on the clipboard; nothing without a session or
// the menus' GUI.
void copy_report(App& app);

// Shows the mods page with a fresh list, sliding in from the side of the page left.
void open_mods_page(App& app);

}  // namespace velmor::app
