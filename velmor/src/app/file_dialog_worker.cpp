// The file-dialog worker's body: the mode's picker, and its answer sent once.
#include "velmor/src/app/file_dialog_worker.hpp"

#include <utility>

namespace velmor::app {
namespace {

// Runs on the worker's thread: run_file_dialog checks that a picker is available, lets ask show
// the one the mode names, and sends a single answer.
FileDialogAnswer ask(platform::FileDialogs& dialogs, std::uint8_t mode,
                     const FileDialogRequest& request) {
  switch (mode) {
    case PICK_FILE:
      return {FileDialogAnswer::Path{
          dialogs.pick_file(request.title, request.filters, request.parent)}};
    case PICK_FILES: {
      std::vector<std::filesystem::path> paths =
          dialogs.pick_files(request.title, request.filters, request.parent);
      // An empty list means a cancel and is sent as no list, so the receiver tests every form the
      // same way.
      if (paths.empty()) return {FileDialogAnswer::Paths{}};
      return {FileDialogAnswer::Paths{std::move(paths)}};
    }
    case PICK_FOLDER:
      return {FileDialogAnswer::Path{dialogs.pick_folder(request.title, request.parent)}};
    default:  // no such dialog: nothing was picked
      return {FileDialogAnswer::Path{}};
  }
}

}  // namespace

void run_file_dialog(platform::FileDialogs& dialogs, std::uint8_t mode,
                     const FileDialogRequest& request, base::Sender<FileDialogAnswer> sender) {
  if (!dialogs.available()) {
    FileDialogAnswer none{FileDialogAnswer::Path{}};
    // Even without a picker the answer keeps the form of its mode, since receivers choose by the
    // variant's alternative.
    if (mode == PICK_FILES) none.value = FileDialogAnswer::Paths{};
    none.no_picker = true;
    static_cast<void>(sender.send(std::move(none)));
    return;
  }
  // The result is dropped because a receiver that is gone needs no answer.
  static_cast<void>(sender.send(ask(dialogs, mode, request)));
}

}  // namespace velmor::app
