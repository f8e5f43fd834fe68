// The logging facade over spdlog: sinks, the filter and the registry of targets.
#include "velmor-base/src/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "velmor-base/src/log_file.hpp"
#include "velmor-base/src/log_message_filter.hpp"
#include "velmor-base/src/text.hpp"

namespace velmor::log {
namespace {

// Decides which messages are logged and sends them to stderr, the taps and log_state(). logger()
// creates one Logger per target on first use and keeps it in the registry, with its level worked
// out from the filter at that point; set_filter() works it out again for all of them.
// Logger::write() checks the level and the message expression before it reaches the outputs. The
// registry mutex guards the filter text and the logger map, while the message expression has a
// mutex of its own, so that write() need not take the first.
constexpr std::string_view DEFAULT_FILTER = "info";
constexpr std::size_t MAX_TAPS = 4;

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ascii_blind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::optional<Level> parse_level(std::string_view s) {
  static constexpr std::pair<std::string_view, Level> NAMES[] = {
      {"off", Level::Off},   {"error", Level::Error}, {"warn", Level::Warn},
      {"info", Level::Info}, {"debug", Level::Debug}, {"trace", Level::Trace}};
  for (const auto& [name, level] : NAMES) {
    if (equals_ascii_blind(s, name)) return level;
  }
  return std::nullopt;
}

// A prefix counts only at a path boundary: `a::b` covers `a::b` and `a::b::c` but not `a::bc`.
bool covers(std::string_view module, std::string_view target) {
  if (!target.starts_with(module)) return false;
  return target.size() == module.size() || target.substr(module.size()).starts_with("::");
}

// The directives part of a filter and its message expression (after the first "/").
std::pair<std::string_view, std::optional<std::string_view>> split_filter(std::string_view spec) {
  const auto slash = spec.find('/');
  if (slash == std::string_view::npos) return {spec, std::nullopt};
  return {spec.substr(0, slash), spec.substr(slash + 1)};
}

// Null stands for a filter without a "/" part; callers then let the message through.
std::shared_ptr<const MessageFilter> filter_message_part(std::string_view spec) {
  const auto expression = split_filter(spec).second;
  return expression ? compile_message_filter(*expression) : nullptr;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error:
      return spdlog::level::err;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Info:
      return spdlog::level::info;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Trace:
      return spdlog::level::trace;
    case Level::Off:
      break;
  }
  return spdlog::level::off;
}

spdlog::sink_ptr make_stderr_sink() {
  const char* style = std::getenv("VELMOR_LOG_STYLE");
  auto mode = spdlog::color_mode::automatic;
  if (style != nullptr && std::string_view(style) == "always") mode = spdlog::color_mode::always;
  if (style != nullptr && std::string_view(style) == "never") mode = spdlog::color_mode::never;
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
  // The pattern ends the time with a literal Z, which is true only because the formatter is set to
  // UTC; %^ and %$ enclose the coloured part, the level.
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%Y-%m-%dT%H:%M:%S.%fZ %^%-5l%$ %n: %v", spdlog::pattern_time_type::utc));
  return sink;
}

struct Registry {
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::mutex mutex;
  std::string filter;
  // A mutex rather than std::atomic<std::shared_ptr>: libstdc++ 12's lock bit releases a load
  // with a relaxed store, which ThreadSanitizer reports as a race with the next store.
  std::mutex message_filter_mutex;
  std::shared_ptr<const MessageFilter> message_filter;
  std::array<std::atomic<Tap>, MAX_TAPS> taps{};
  spdlog::sink_ptr stderr_sink;
  std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;

  Registry() : stderr_sink(make_stderr_sink()) {
    const char* env = std::getenv("VELMOR_LOG");
    // An unset variable gives the default; one set to nothing stays an empty filter, for which
    // filter_level() answers Error.
    filter = env != nullptr ? env : std::string(DEFAULT_FILTER);
    message_filter = filter_message_part(filter);
  }

  // Hands out a shared pointer, so that a message being matched keeps its expression while
  // set_filter() puts in another.
  [[nodiscard]] std::shared_ptr<const MessageFilter> current_message_filter() {
    const std::lock_guard lock(message_filter_mutex);
    return message_filter;
  }
  void set_message_filter(std::shared_ptr<const MessageFilter> expression) {
    const std::lock_guard lock(message_filter_mutex);
    message_filter = std::move(expression);
  }
};

Registry& registry() {
  // Never destroyed: threads may still log while the process exits.
  static auto* r = new Registry;
  return *r;
}

}  // namespace

struct Logger::Sink {
  std::shared_ptr<spdlog::logger> logger;
};

// Reads the directives from left to right. One without a module sets the general level, the last
// winning; among those covering the target, the longest module wins. With "warn,a=info,a::b=trace"
// the target `a::b::c` gets Trace, `a::x` Info and `z` Warn.
Level filter_level(std::string_view spec, std::string_view target) {
  spec = split_filter(spec).first;
  bool any_directive = false;
  std::optional<Level> general;
  std::optional<Level> specific;
  std::size_t best = 0;
  while (!spec.empty()) {
    const auto comma = spec.find(',');
    const std::string_view directive = base::trim_blanks(spec.substr(0, comma));
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (directive.empty()) continue;
    std::string_view module;
    std::optional<Level> level;
    if (const auto eq = directive.find('='); eq == std::string_view::npos) {
      level = parse_level(directive);
      if (!level) {
        module = directive;  // a bare module name enables everything below it
        level = Level::Trace;
      }
    } else {
      module = base::trim_blanks(directive.substr(0, eq));
      const std::string_view value = base::trim_blanks(directive.substr(eq + 1));
      // `module=` with nothing after it means the same as the bare module name.
      level = value.empty() ? std::optional(Level::Trace) : parse_level(value);
      if (!level || value.find('=') != std::string_view::npos) continue;  // unreadable: skipped
    }
    any_directive = true;
    if (module.empty()) {
      general = level;
    } else if (covers(module, target) && module.size() >= best) {
      // The test uses >= rather than >, so of two covering directives with equally long modules
      // the later one wins.
      specific = level;
      best = module.size();
    }
  }
  // An empty filter, or one with nothing readable, still lets errors through; a readable one that
  // neither covers the target nor sets a general level turns it off.
  if (!any_directive) return Level::Error;
  return specific.value_or(general.value_or(Level::Off));
}

bool filter_passes(std::string_view spec, std::string_view target, Level level,
                   std::string_view message) {
  if (level == Level::Off ||
      static_cast<int>(level) > static_cast<int>(filter_level(spec, target))) {
    return false;
  }
  const auto expression = filter_message_part(spec);
  return !expression || message_matches(*expression, message);
}

void init() {
  // The first use builds the registry, which reads the environment and starts the clock of
  // seconds_since_start(); calling this early fixes both.
  static_cast<void>(registry());
}

double seconds_since_start() {
  const auto elapsed = std::chrono::steady_clock::now() - registry().start;
  return std::chrono::duration<double>(elapsed).count();
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
    case Level::Off:
      break;
  }
  return "OFF";
}

std::string format_line(double seconds, Level level, std::string_view target,
                        std::string_view message) {
  // 1.5 seconds, Info, `net` and `up` give "[    1.500 INFO  net] up".
  return fmt::format("[{:9.3f} {:<5} {}] {}", seconds, level_name(level), target, message);
}

void add_tap(Tap tap) {
  for (auto& slot : registry().taps) {
    // Set anew for each slot, since a failed exchange stores the slot's current value in it. With
    // all four slots taken the tap is not added.
    Tap empty = nullptr;
    if (slot.compare_exchange_strong(empty, tap)) return;
  }
}

// Takes no lock to read r.filter, because logger() constructs it with the registry mutex held;
// locking that mutex here again would deadlock.
Logger::Logger(std::string target) : target_(std::move(target)), max_level_(0) {
  Registry& r = registry();
  sink_ = std::make_unique<Sink>();
  sink_->logger = std::make_shared<spdlog::logger>(target_, r.stderr_sink);
  // spdlog drops messages below info by default; the filtering is already done in write(), so its
  // own threshold is opened fully.
  sink_->logger->set_level(spdlog::level::trace);
  max_level_.store(static_cast<int>(filter_level(r.filter, target_)));
}

Logger::~Logger() = default;

void Logger::write(Level level, std::string_view message) {
  if (level == Level::Off || !enabled(level)) return;
  Registry& r = registry();
  if (const auto expression = r.current_message_filter();
      expression && !message_matches(*expression, message)) {
    return;
  }
  // The message goes in as an argument, so braces in it are not read as a format.
  sink_->logger->log(to_spdlog(level), "{}", message);
  for (const auto& slot : r.taps) {
    if (const Tap tap = slot.load()) tap(level, target_, message);
  }
  log_state().append(format_line(seconds_since_start(), level, target_, message));
}

// The reference stays valid after the lock is released: the map holds pointers and nothing erases
// from it.
Logger& logger(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  if (it == r.loggers.end()) {
    it =
        r.loggers.emplace(std::string(target), std::make_unique<Logger>(std::string(target))).first;
  }
  return *it->second;
}

void set_filter(std::string_view spec) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.filter = std::string(spec);
  // Takes message_filter_mutex while holding the registry mutex; code that locks both must keep
  // this order.
  r.set_message_filter(filter_message_part(r.filter));
  for (auto& [name, l] : r.loggers) {
    l->max_level_.store(static_cast<int>(filter_level(r.filter, name)));
  }
}

}  // namespace velmor::log
