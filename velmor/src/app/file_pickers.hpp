// File pickers: what each purpose asks for, and the picker the application waits for.
#pragma once

#include <cstdint>

#include "velmor-base/src/channel.hpp"
#include "velmor/src/app/file_dialog_worker.hpp"

namespace velmor::app {

// What the answer of a picker is for.
enum class FileDialogPurpose : std::uint8_t {
  ImportSaveFiles = 0,
  ImportSaveFolder = 1,
  ExportSaves = 2,
  ImportModArchive = 3,
  ImportModFolder = 4,
  SetupDump = 5,
  ChangeDump = 6,
  GamesFolder = 7,
  CameraPicture = 8,
  LibraryPicture = 9,
};

// A picker's mode (PICK_FILE, PICK_FILES, PICK_FOLDER) with its title and filter.
struct FilePicker {
  std::uint8_t mode = PICK_FILE;
  FileDialogRequest request{};
};

// The picker a purpose opens.
[[nodiscard]] FilePicker file_picker_for(FileDialogPurpose purpose);

// The picker on screen, and what its answer is for.
struct PendingFileDialog {
  base::Receiver<FileDialogAnswer> answer;
  FileDialogPurpose purpose = FileDialogPurpose::ImportSaveFiles;
};

}  // namespace velmor::app
