// The body of the file-dialog worker "qel-file-dialog": one native dialog shown, waited for and
// answered over the worker's channel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmor-base/src/channel.hpp"
#include "velmor/src/platform/platform.hpp"

namespace velmor::app {

inline constexpr std::uint8_t PICK_FILE = 0;
inline constexpr std::uint8_t PICK_FILES = 1;
inline constexpr std::uint8_t PICK_FOLDER = 2;

// What the dialog shows: its title and at most one filter (none for folders), and the window
// it belongs to.
struct FileDialogRequest {
  std::string title;
  std::vector<platform::FileFilter> filters;
  platform::ParentWindow parent{};
};

// The worker's one message; none when the user cancelled or no dialog could be shown.
struct FileDialogAnswer {
  struct Path {  // modes 0 (one file) and 2 (a folder)
    std::optional<std::filesystem::path> path;
    bool operator==(const Path&) const = default;
  };
  struct Paths {  // mode 1 (several files)
    std::optional<std::vector<std::filesystem::path>> paths;
    bool operator==(const Paths&) const = default;
  };
  std::variant<Path, Paths> value;
  bool no_picker = false;  // no picker program could be started: nothing was asked
  bool operator==(const FileDialogAnswer&) const = default;
};

// Shows the dialog of the mode (PICK_FILE, PICK_FILES, PICK_FOLDER), blocking the calling
// thread, and sends the answer; a receiver that is gone leaves it unsent.
void run_file_dialog(platform::FileDialogs& dialogs, std::uint8_t mode,
                     const FileDialogRequest& request, base::Sender<FileDialogAnswer> sender);

}  // namespace velmor::app
