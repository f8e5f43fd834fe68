/*
 * Runs the zenity program as a child process for each pick and turns what it prints into paths. A
 * pick builds the argument list, reads the output to its end, waits for the exit, judges the exit
 * status and only then parses the text. The argument builder and the parser must agree on the line
 * feed as separator. A cancel and a failure look the same to the caller, an empty result, and only
 * the log tells them apart. The calling thread is held until the dialog is answered.
 */
#include "velmor/src/platform/zenity_dialogs.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "velmor-base/src/child_process.hpp"
#include "velmor-base/src/log.hpp"

namespace velmor::platform {
namespace {

// zenity has closed its output when it answers; this long is left for it to exit.
constexpr std::chrono::seconds EXIT_WAIT{5};

// The static Once is shared by all reasons, so after the first failure a later one is silent even
// when its cause differs.
void log_failure_once(std::string_view what) {
  static log::Once once;
  if (once.first()) log::logger("velmor").warn("file dialog: {}; taken as cancelled", what);
}

}  // namespace

// Each option is one element of the list, so spaces or quotes in a title need no escaping. A
// filter "Images" with png and jpg becomes "--file-filter=Images | *.png *.jpg".
std::vector<std::string> zenity_arguments(ZenityPick kind, std::string_view title,
                                          const std::vector<FileFilter>& filters,
                                          ParentWindow parent) {
  std::vector<std::string> arguments{"--file-selection", fmt::format("--title={}", title)};
  if (kind == ZenityPick::Files) {
    arguments.emplace_back("--multiple");
    // zenity's own default separator is a bar; zenity_answer splits at line feeds.
    arguments.emplace_back("--separator=\n");
  }
  if (kind == ZenityPick::Folder) arguments.emplace_back("--directory");
  for (const FileFilter& filter : filters) {
    // Without extensions the part after the bar would be empty, so the filter is left out.
    if (filter.extensions.empty()) continue;
    std::string patterns;
    for (const std::string& extension : filter.extensions) {
      patterns += fmt::format("{}*.{}", patterns.empty() ? "" : " ", extension);
    }
    arguments.push_back(fmt::format("--file-filter={} | {}", filter.name, patterns));
  }
  if (parent) arguments.push_back(fmt::format("--attach={}", *parent));
  return arguments;
}

std::optional<std::vector<std::filesystem::path>> zenity_answer(ZenityPick kind,
                                                                std::string_view output) {
  if (output.ends_with('\n')) output.remove_suffix(1);
  std::vector<std::filesystem::path> paths;
  // The <= gives even empty output one round, whose empty path is not absolute and so rejects the
  // answer. "/a\n/b" yields /a and /b, then start passes the size and the loop ends.
  for (std::size_t start = 0; start <= output.size();) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::filesystem::path path(output.substr(start, end - start));
    if (!path.is_absolute()) return std::nullopt;
    paths.push_back(std::move(path));
    start = end + 1;
  }
  // For Files the loop has already ensured at least one path.
  if (kind != ZenityPick::Files && paths.size() != 1) return std::nullopt;
  return paths;
}

namespace {

std::optional<std::vector<std::filesystem::path>> run_zenity(ZenityPick kind,
                                                             std::string_view title,
                                                             const std::vector<FileFilter>& filters,
                                                             ParentWindow parent) {
  auto child = base::ChildProcess::start(ZENITY, zenity_arguments(kind, title, filters, parent),
                                         {.output_pipe = true});
  if (!child) {
    log_failure_once(fmt::format("could not start {}, {}", ZENITY, child.error()));
    return std::nullopt;
  }
  // Reading comes before waiting: the user may take any time to choose, and EXIT_WAIT starts to
  // count only once the output has ended.
  const auto output = child->read_output();
  const std::optional<base::ChildExit> exit = child->wait_for(EXIT_WAIT);
  if (!exit) {
    child->kill();
    log_failure_once(fmt::format("{} did not end after answering", ZENITY));
    return std::nullopt;
  }
  // The ordinary cancel leaves before the checks that log.
  if (exit->signal == 0 && exit->code == 1) return std::nullopt;
  if (exit->signal != 0 || exit->code != 0) {
    log_failure_once(exit->signal != 0 ? fmt::format("{} ended by signal {}", ZENITY, exit->signal)
                                       : fmt::format("{} ended with code {}", ZENITY, exit->code));
    return std::nullopt;
  }
  // A failed read is looked at only after a clean exit, so a cancel or a crash is reported as what
  // it was.
  if (!output) {
    log_failure_once(fmt::format("could not read {}'s answer, {}", ZENITY, output.error()));
    return std::nullopt;
  }
  auto paths = zenity_answer(kind, *output);
  if (!paths) log_failure_once(fmt::format("{} answered no absolute path", ZENITY));
  return paths;
}

// Takes the list by value so that the path can be moved out of it.
std::optional<std::filesystem::path> only_path(
    std::optional<std::vector<std::filesystem::path>> paths) {
  if (!paths || paths->empty()) return std::nullopt;
  return std::move(paths->front());
}

}  // namespace

// Splits like zenity_answer, so an empty entry counts: "/usr/bin:" looks in /usr/bin and then in
// the working folder.
bool program_on_path(std::string_view program, std::string_view path_list) {
  for (std::size_t start = 0; start <= path_list.size();) {
    std::size_t end = path_list.find(':', start);
    if (end == std::string_view::npos) end = path_list.size();
    const std::string_view folder = path_list.substr(start, end - start);
    const std::filesystem::path candidate =
        std::filesystem::path(folder.empty() ? "." : folder) / program;
    std::error_code ec;
    // Folders usually carry the execute permission too, hence the test for a regular file. With
    // the error code, an entry that does not exist is passed over without an exception.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

bool ZenityDialogs::available() const {
  const char* path = std::getenv("PATH");
  return program_on_path(ZENITY, path != nullptr ? path : "");
}

std::optional<std::filesystem::path> ZenityDialogs::pick_file(
    std::string_view title, const std::vector<FileFilter>& filters, ParentWindow parent) {
  return only_path(run_zenity(ZenityPick::File, title, filters, parent));
}

std::vector<std::filesystem::path> ZenityDialogs::pick_files(std::string_view title,
                                                             const std::vector<FileFilter>& filters,
                                                             ParentWindow parent) {
  // An empty list means cancelled or failed; a successful pick holds at least one path.
  return run_zenity(ZenityPick::Files, title, filters, parent)
      .value_or(std::vector<std::filesystem::path>{});
}

std::optional<std::filesystem::path> ZenityDialogs::pick_folder(std::string_view title,
                                                                ParentWindow parent) {
  // Folders are picked without filters, so the list passed on is empty.
  return only_path(run_zenity(ZenityPick::Folder, title, {}, parent));
}

}  // namespace velmor::platform
