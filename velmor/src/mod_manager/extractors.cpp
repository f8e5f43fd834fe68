// Extractor programs for the archives that are not ZIP files.
#include "velmor/src/mod_manager/extractors.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "velmor-base/src/child_process.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor/src/mod_manager/mod_files.hpp"

namespace velmor::mod_manager {
namespace {

namespace fs = std::filesystem;
using Status = base::Status<std::string>;

// Also bounds how late a cancel is noticed: the flag is read once per poll, so the delay is about
// this long plus the time a budget count takes.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(100);
// A probe that does not end by then is killed; it did start.
constexpr auto PROBE_LIMIT = std::chrono::seconds(10);

// File names are arbitrary bytes, while this one goes into progress and error texts. A name that
// is not valid UTF-8, or is empty as for a path ending in a slash, becomes the plain word
// "archive".
std::string archive_display_name(const fs::path& archive) {
  std::string name = archive.filename().string();
  return base::is_valid_utf8(name) && !name.empty() ? name : "archive";
}

void report_extracting(const ProgressSink& progress, const fs::path& archive) {
  if (!progress) return;
  // Only the two texts are set. The extractor's standard output is discarded, so there is no
  // fraction or byte count to report and those fields keep their defaults.
  ModProgress report;
  report.title = "Extracting";
  report.detail = fmt::format("Extracting {}...", archive_display_name(archive));
  progress(std::move(report));
}

// Counting the destination is a walk of the tree: once a second is enough.
constexpr int POLLS_PER_COUNT = 10;

// Fails once the destination holds more than the budget.
std::function<Status()> budget_check(const fs::path& destination, std::uint64_t budget) {
  // An empty function, which run_extract_tool skips, so without a limit the tree is never walked.
  if (budget == NO_UNPACK_LIMIT) return {};
  return [destination, budget, polls = 0]() mutable -> Status {
    // The counter lives in the lambda and starts at 0, so polls 1 to 9 pass unchecked and the
    // tenth counts. The first poll comes right after the start, which puts the first count about
    // 0.9 s into the run.
    if (++polls % POLLS_PER_COUNT != 0) return {};
    // Holding exactly the budget still passes. Anything that was in the destination before the run
    // counts too.
    if (count_tree(destination).bytes > budget) {
      return std::unexpected(unpack_stopped_text(budget));
    }
    return {};
  };
}

// The program with the budget watched while it runs, and checked once more when it is done.
Status run_within_budget(const std::string& program, const std::vector<std::string>& arguments,
                         const fs::path& destination, const CancelFlag& cancel,
                         std::uint64_t budget) {
  VELMOR_TRY_STATUS(
      run_extract_tool(program, arguments, cancel, budget_check(destination, budget)));
  // A program that ends before its tenth poll was never counted, and a longer one can still write
  // after its last count. Only this count sees the final size.
  if (budget != NO_UNPACK_LIMIT && count_tree(destination).bytes > budget) {
    return std::unexpected(unpack_stopped_text(budget));
  }
  return {};
}

// No compression option is passed, since tar recognises the compression by itself when it extracts
// from a file. The destination has to exist already, because -C only changes into it.
Status run_tar_command(const std::string& program, const fs::path& archive,
                       const fs::path& destination, const CancelFlag& cancel,
                       std::uint64_t budget) {
  return run_within_budget(program, {"-xf", archive.string(), "-C", destination.string()},
                           destination, cancel, budget);
}

// Walks one folder and then calls itself for each sub-folder. The top folder is handed down
// unchanged only so that the warning can show a short path: with top /d, the entry /d/a/l is
// logged as a/l.
void remove_unsafe_below(const fs::path& folder, const fs::path& top, const fs::path& archive) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  std::vector<fs::path> folders;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    struct stat st{};
    // lstat describes the link and not its target, so a link to a folder is not taken for a
    // folder: it is removed below and never entered.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      folders.push_back(path);
    } else if (!S_ISREG(st.st_mode)) {
      static auto& logger = log::logger("velmor::mod_manager");
      logger.warn("mod_manager: skipping link or special file in {}: {}", archive.string(),
                  path.lexically_relative(top).string());
      // Removes the link itself; its target stays untouched.
      static_cast<void>(::unlink(path.c_str()));
    }
  }
  for (const fs::path& sub : folders) remove_unsafe_below(sub, top, archive);
}

}  // namespace

bool tool_available(const std::string& program) {
  auto child = base::ChildProcess::start(program, {"--help"},
                                         {.discard_output = true, .capture_error = true});
  // Failing to start is the one case that counts as not available.
  if (!child) return false;
  if (!child->wait_for(PROBE_LIMIT)) static_cast<void>(child->kill());
  return true;
}

// A signal takes precedence over the code. A negative code is printed as its unsigned bit pattern:
// -1073741819 becomes "exit code: 0xC0000005".
std::string exit_status_text(int code, int signal) {
  if (signal != 0) return fmt::format("signal: {}", signal);
  if (code < 0) return fmt::format("exit code: 0x{:X}", static_cast<unsigned>(code));
  return fmt::format("exit code: {}", code);
}

Status run_extract_tool(const std::string& program, const std::vector<std::string>& arguments,
                        const CancelFlag& cancel, const std::function<Status()>& check) {
  auto child = base::ChildProcess::start(program, arguments,
                                         {.discard_output = true, .capture_error = true});
  if (!child) return std::unexpected(fmt::format("Could not run {}: {}", program, child.error()));
  std::optional<base::ChildExit> exit;
  while (true) {
    // The flag may be null, meaning no cancel. It is read before the first wait, so a flag set
    // beforehand kills the program right after its start. Once the program has ended the flag is
    // not read again, and the exit status decides. Relaxed order is enough because the flag guards
    // no other data.
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      static_cast<void>(child->kill());
      return std::unexpected(std::string(CANCELLED));
    }
    if (check) {
      // The check runs on this thread between two waits, so a slow one delays both the next look
      // at the cancel flag and the next draining of standard error. Its error is passed on
      // unchanged.
      if (Status within = check(); !within) {
        static_cast<void>(child->kill());
        return within;
      }
    }
    // Waiting also drains standard error, so a chatty program never blocks on a full pipe.
    exit = child->wait_for(POLL_INTERVAL);
    if (exit) break;
  }
  if (exit->code == 0 && exit->signal == 0) return {};
  // Has to come before the general texts, where -1 would be shown as "exit code: 0xFFFFFFFF".
  if (exit->code == -1 && exit->signal == 0) {
    // The child was reaped without a status to tell.
    return std::unexpected(
        fmt::format("Failed waiting for {}: {}", program, "no exit status was reported"));
  }
  // Trimmed first, so that output of nothing but whitespace falls through to the exit status text.
  const std::string message(base::trim_whitespace(child->error_text()));
  if (!message.empty()) return std::unexpected(fmt::format("{} failed: {}", program, message));
  return std::unexpected(
      fmt::format("{} failed ({})", program, exit_status_text(exit->code, exit->signal)));
}

Status extract_with_tool(const fs::path& archive, const fs::path& destination,
                         const ProgressSink& progress, const CancelFlag& cancel,
                         std::uint64_t budget) {
  report_extracting(progress, archive);
  // The first program that starts is used and its result is final: if it fails on the archive, the
  // later ones are not tried.
  for (const char* program : {"7z", "7zz", "7za"}) {
    if (!tool_available(program)) continue;
    // "x" keeps the folder structure, "-y" answers every question so that the program does not
    // wait for input, and "-o" takes its folder without a space.
    return run_within_budget(program, {"x", "-y", "-o" + destination.string(), archive.string()},
                             destination, cancel, budget);
  }
  // bsdtar goes first because libarchive can read 7z and RAR archives, which GNU tar cannot.
  for (const char* program : {"bsdtar", "tar"}) {
    if (tool_available(program)) {
      return run_tar_command(program, archive, destination, cancel, budget);
    }
  }
  return std::unexpected(fmt::format(
      "No 7-Zip/RAR extractor is installed to extract '{}'. Install 7-Zip (`7z` or `7zz`), or "
      "extract the archive manually and import the extracted folder.",
      archive_display_name(archive)));
}

Status extract_with_tar(const fs::path& archive, const fs::path& destination,
                        const ProgressSink& progress, const CancelFlag& cancel,
                        std::uint64_t budget) {
  report_extracting(progress, archive);
  // Without a probe, a missing tar shows up as the "Could not run tar" error of run_extract_tool.
  return run_tar_command("tar", archive, destination, cancel, budget);
}

// To be called once the extractor has ended, since a running one could add links behind the walk.
// The folder itself is not judged, only what lies below it.
void remove_links_and_special_files(const fs::path& folder, const fs::path& archive) {
  remove_unsafe_below(folder, folder, archive);
}

}  // namespace velmor::mod_manager
