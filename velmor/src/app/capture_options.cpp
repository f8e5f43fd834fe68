// The input capture switches of a boot, the console clock they fix, the display name of a
// title, and the save-state slot a session loads at once.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <span>
#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-core/src/system/system_config.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/session.hpp"

namespace velmor::app {
namespace {

// From 1900-01-01 to 1970-01-01.
constexpr std::int64_t CONSOLE_EPOCH_OFFSET_MS = 2'208'988'800'000;

}  // namespace

std::uint64_t console_clock_ms(std::chrono::system_clock::time_point utc) {
  const auto since_1970 =
      std::chrono::duration_cast<std::chrono::milliseconds>(utc.time_since_epoch()).count();
  // localtime_r need not read TZ again by itself.
  ::tzset();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(utc);
  std::tm local{};
  const std::int64_t offset_s = ::localtime_r(&seconds, &local) != nullptr ? local.tm_gmtoff : 0;
  const std::int64_t total =
      std::max<std::int64_t>(since_1970, 0) + CONSOLE_EPOCH_OFFSET_MS + offset_s * 1000;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(total, 0));
}

std::string title_display_name(const std::filesystem::path& dump,
                               const std::optional<std::string>& smdh_title) {
  if (smdh_title && !smdh_title->empty()) return *smdh_title;
  if (dump.filename().empty()) return {};
  const std::string stem = dump.stem().native();
  return base::utf8_lossy(
      std::span(reinterpret_cast<const std::uint8_t*>(stem.data()), stem.size()));
}

std::optional<std::uint8_t> parse_load_slot(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint8_t slot = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), slot);
  if (error != std::errc{} || end != text.data() + text.size() || slot < 1 || slot > 9) {
    return std::nullopt;
  }
  return slot;
}

base::Result<CaptureOptions, std::string> App::input_capture_options(core::SystemConfig& config) {
  CaptureOptions options;
  if (auto record = platform.environment->get("VELMOR_RECORD")) {
    options.record_path = std::filesystem::path(*record);
  }
  options.clock_ms = console_clock_ms(platform.clock->system_now());
  if (options.record_path) config.fixed_clock_ms = options.clock_ms;
  if (auto replay_path = platform.environment->get("VELMOR_REPLAY")) {
    auto opened = session_services.open_replay(*replay_path);
    if (!opened) {
      return std::unexpected(fmt::format("could not read {}, {}", *replay_path, opened.error()));
    }
    log::logger("velmor").info("playing back the inputs in {}", *replay_path);
    // The recording's own clock holds over the one VELMOR_RECORD fixed, in the console and in
    // the header of a new recording.
    config.fixed_clock_ms = opened->clock_ms;
    options.clock_ms = opened->clock_ms;
    options.replay = std::move(*opened);
  }
  return options;
}

}  // namespace velmor::app
