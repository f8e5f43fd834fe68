// Pickers shown by zenity, started by argument list and read from its standard output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/src/platform/platform.hpp"

namespace velmor::platform {

// The picker program, looked up on PATH.
inline constexpr const char* ZENITY = "zenity";

// What a zenity picker asks for: one existing file, one or more files, or a folder.
enum class ZenityPick : std::uint8_t { File, Files, Folder };

// zenity's arguments for a picker: the kind (several files separated by line feeds), the
// title, each filter with extensions ("label | *.a *.b") and the owning window.
[[nodiscard]] std::vector<std::string> zenity_arguments(ZenityPick kind, std::string_view title,
                                                        const std::vector<FileFilter>& filters,
                                                        ParentWindow parent);

// The paths zenity answered, one a line; nothing unless every line is an absolute path and
// the kind gets its count (exactly one, or at least one for several files).
[[nodiscard]] std::optional<std::vector<std::filesystem::path>> zenity_answer(
    ZenityPick kind, std::string_view output);

// Whether `program` names an executable regular file in one of the folders of `path_list`
// (PATH's form: ':'-separated, an empty entry being the working folder).
[[nodiscard]] bool program_on_path(std::string_view program, std::string_view path_list);

// Exit code 1 is the user's cancel; a program that cannot be started, any other ending and an
// answer that is no list of absolute paths count as a cancel too, and are logged once.
class ZenityDialogs final : public FileDialogs {
 public:
  // zenity is an executable file in a folder of PATH.
  [[nodiscard]] bool available() const override;
  std::optional<std::filesystem::path> pick_file(std::string_view title,
                                                 const std::vector<FileFilter>& filters,
                                                 ParentWindow parent) override;
  std::vector<std::filesystem::path> pick_files(std::string_view title,
                                                const std::vector<FileFilter>& filters,
                                                ParentWindow parent) override;
  std::optional<std::filesystem::path> pick_folder(std::string_view title,
                                                   ParentWindow parent) override;
};

}  // namespace velmor::platform
