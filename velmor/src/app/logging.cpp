// The application's logging start and the renderer summary taken from presenter records.
#include "velmor/src/app/logging.hpp"

#include <fmt/format.h>

#include <mutex>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/log_fatal.hpp"

namespace velmor::app {
namespace {

// Starts logging and remembers the renderer that a presenter last announced. init_logging adds
// watch_presenters as a log tap, which parses the records it gets with renderer_summary_of and
// stores a match in one process-wide cell. renderer_summary copies the text out under the same
// mutex, since records may come from other threads.
struct SummaryCell {
  std::mutex mutex;
  std::optional<std::string> summary;
};

SummaryCell& summary_cell() {
  // Never destroyed: threads may still log while the process exits.
  static auto* cell = new SummaryCell;
  return *cell;
}

void watch_presenters(log::Level /*level*/, std::string_view target, std::string_view message) {
  auto summary = renderer_summary_of(target, message);
  if (!summary) return;
  SummaryCell& cell = summary_cell();
  // Taken only after the parsing, so records that don't match never wait for the mutex.
  std::lock_guard lock(cell.mutex);
  cell.summary = std::move(summary);  // the last announcement wins
}

}  // namespace

std::optional<std::string> renderer_summary_of(std::string_view target, std::string_view message) {
  if (!target.starts_with("velmor_gpu::backend")) return std::nullopt;
  constexpr std::string_view VULKAN = "Vulkan on ";
  constexpr std::string_view OPENGL = "OpenGL ";
  if (message.starts_with(VULKAN)) {
    const std::string_view rest = message.substr(VULKAN.size());
    // Without a comma find gives npos and substr keeps the whole rest: "Vulkan on llvmpipe"
    // becomes "llvmpipe (Vulkan)".
    return fmt::format("{} (Vulkan)", rest.substr(0, rest.find(',')));
  }
  if (message.starts_with(OPENGL)) {
    const std::string_view rest = message.substr(OPENGL.size());
    if (const auto on = rest.find(" on "); on != std::string_view::npos) {
      // Skips the four characters of " on ".
      return fmt::format("{} (OpenGL)", rest.substr(on + 4));
    }
  }
  return std::nullopt;
}

std::optional<std::string> renderer_summary() {
  SummaryCell& cell = summary_cell();
  std::lock_guard lock(cell.mutex);
  return cell.summary;
}

void init_logging() {
  static std::once_flag once;
  std::call_once(once, [] {
    log::init();
    log::install_fatal_report();
    log::add_tap(&watch_presenters);
  });
}

}  // namespace velmor::app
