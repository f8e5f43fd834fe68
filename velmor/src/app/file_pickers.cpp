// File pickers on their own short-lived worker: the main thread never waits for one.
#include "velmor/src/app/file_pickers.hpp"

#include <fmt/format.h>

#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor/src/app/app.hpp"

namespace velmor::app {
namespace {

using platform::FileFilter;

// Decides which native picker each purpose opens and starts it on a worker thread.
// App::open_file_picker takes the mode, title and filter from file_picker_for and hands them to
// spawn_file_dialog, which ties the request to the window and launches the worker. The receiving
// end of the channel is kept in file_dialog together with the purpose, and while that is set no
// other picker can start. App::poll_file_dialog later takes the answer and clears it.
constexpr const char* DUMP_TITLE = "Select Decrypted USA ROM (.3ds / .cci / .cia)";

FileFilter dump_filter() {
  // The label names three extensions; cxi dumps are taken as well.
  return {"Nintendo 3DS ROMs (.3ds, .cci, .cia)", {"3ds", "cci", "cia", "cxi"}};
}

FileFilter picture_filter() {
  return {"Pictures", {"png", "jpg", "jpeg", "webp", "bmp"}};
}

FilePicker make_picker(std::uint8_t mode, const char* title,
                       std::optional<FileFilter> filter = {}) {
  FilePicker p{.mode = mode, .request = {.title = title, .filters = {}}};
  // Folder pickers pass no filter, which leaves the list empty.
  if (filter) p.request.filters.push_back(std::move(*filter));
  return p;
}

// The window's X11 id; none on another window system.
std::optional<std::uint64_t> x11_parent(const platform::sdl::Window& window) {
  const auto handle = window.native_handle();
  if (!handle || handle->kind != velmor::present::NativeWindow::Kind::xlib) return std::nullopt;
  return handle->window;
}

}  // namespace

FilePicker file_picker_for(FileDialogPurpose purpose) {
  switch (purpose) {
    case FileDialogPurpose::ImportSaveFiles:
      // Both cases, for pickers whose filters are case-sensitive.
      return make_picker(PICK_FILES, "Select Decrypted 3DS Save Files (.SAV)",
                         FileFilter{"3DS Save Files (.SAV)", {"sav", "SAV"}});
    case FileDialogPurpose::ImportSaveFolder:
      return make_picker(PICK_FOLDER, "Select 3DS / Checkpoint / Viviz / Switch Save Folder");
    case FileDialogPurpose::ExportSaves:
      return make_picker(PICK_FOLDER, "Choose Folder for 3DS Save Backup Export");
    case FileDialogPurpose::ImportModArchive:
      return make_picker(PICK_FILE, "Import Mod or Texture Pack Archive",
                         FileFilter{"Mod Archives & Patches",
                                    {"zip", "7z", "tar", "gz", "tgz", "xz", "rar", "ips", "bps"}});
    case FileDialogPurpose::ImportModFolder:
      return make_picker(PICK_FOLDER, "Select Extracted Mod or Texture Pack Folder");
    case FileDialogPurpose::SetupDump:
    case FileDialogPurpose::ChangeDump:
      // Both purposes show the same picker; they part only when the answer is used, one preparing
      // the title and the other replacing the running game.
      return make_picker(PICK_FILE, DUMP_TITLE, dump_filter());
    case FileDialogPurpose::GamesFolder:
      return make_picker(PICK_FOLDER, "Where your games are");
    case FileDialogPurpose::CameraPicture:
      return make_picker(PICK_FILE, "A picture for the cameras", picture_filter());
    case FileDialogPurpose::LibraryPicture:
      return make_picker(PICK_FILE, "A picture for the library", picture_filter());
  }
  // Reached only by a value outside the enumeration, which gets a file picker with no title or
  // filter.
  return {};
}

void App::spawn_file_dialog(FileDialogPurpose purpose, FileDialogRequest request,
                            std::uint8_t mode) {
  // Returns before anything is changed, so a refused request leaves the held input and the pending
  // picker as they were.
  if (file_dialog) return;
  // Keys released while the dialog has the focus may never be reported to this window, and would
  // otherwise stay held.
  held_input.clear();
  if (platform::sdl::Window* shown = window()) request.parent = x11_parent(*shown);
  auto [sender, receiver] = base::channel<FileDialogAnswer>();
  // The worker holds the pickers itself: it may outlive the application's record.
  auto started =
      base::try_spawn_worker("qel-file-dialog", 0,
                             [dialogs = platform.file_dialogs, mode, request = std::move(request),
                              sender = std::move(sender)]() mutable {
                               // The request lives in the closure for the whole call. The sender
                               // is moved on and ends with the call, which closes the channel
                               // after the one answer.
                               run_file_dialog(*dialogs, mode, request, std::move(sender));
                             });
  // The pending record is not set on this path, so a later request is free to try again.
  if (!started) {
    log::logger("velmor").error("could not spawn file dialog worker: {}", started.error());
    ui.saves_status = UiStatus{
        .is_error = true, .text = fmt::format("Could not open file picker: {}", started.error())};
    return;
  }
  // The worker may already have answered by now; the channel keeps the message until the first
  // poll.
  file_dialog = PendingFileDialog{.answer = std::move(receiver), .purpose = purpose};
  ui.dialog_open = true;
}

void App::open_file_picker(FileDialogPurpose purpose) {
  FilePicker p = file_picker_for(purpose);
  spawn_file_dialog(purpose, std::move(p.request), p.mode);
}

}  // namespace velmor::app
