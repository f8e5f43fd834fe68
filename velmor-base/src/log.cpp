// The logging facade over spdlog: sinks, the filter and the registry of targets.
#include "velmor-base/src/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "velmor-base/src/text.hpp"

namespace velmor::log {
namespace {

constexpr std::string_view DEFAULT_FILTER = "info";

std::optional<Level> parse_level(std::string_view s) {
  if (s == "off") return Level::Off;
  if (s == "error") return Level::Error;
  if (s == "warn") return Level::Warn;
  if (s == "info") return Level::Info;
  if (s == "debug") return Level::Debug;
  if (s == "trace") return Level::Trace;
  return std::nullopt;
}

bool covers(std::string_view module, std::string_view target) {
  if (!target.starts_with(module)) return false;
  return target.size() == module.size() || target.substr(module.size()).starts_with("::");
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
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%Y-%m-%dT%H:%M:%S.%fZ %^%-5l%$ %n: %v", spdlog::pattern_time_type::utc));
  return sink;
}

struct Registry {
  std::mutex mutex;
  std::string filter;
  spdlog::sink_ptr stderr_sink;
  std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;

  Registry() : stderr_sink(make_stderr_sink()) {
    const char* env = std::getenv("VELMOR_LOG");
    filter = env != nullptr ? env : std::string(DEFAULT_FILTER);
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

struct Logger::Sink {
  std::shared_ptr<spdlog::logger> logger;
};

Level filter_level(std::string_view spec, std::string_view target) {
  Level level = Level::Error;  // a filter that names nothing for the target keeps errors
  std::size_t best = 0;
  while (!spec.empty()) {
    const auto comma = spec.find(',');
    const std::string_view directive = base::trim_blanks(spec.substr(0, comma));
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (directive.empty()) continue;
    const auto eq = directive.find('=');
    if (eq == std::string_view::npos) {
      if (const auto l = parse_level(directive); l && best == 0) {
        level = *l;
      } else if (!l && covers(directive, target) && directive.size() >= best) {
        level = Level::Trace;  // a bare module name enables everything below it
        best = directive.size();
      }
      continue;
    }
    const std::string_view module = base::trim_blanks(directive.substr(0, eq));
    const auto l = parse_level(base::trim_blanks(directive.substr(eq + 1)));
    if (l && covers(module, target) && module.size() >= best) {
      level = *l;
      best = module.size();
    }
  }
  return level;
}

Logger::Logger(std::string target) : target_(std::move(target)), max_level_(0) {
  Registry& r = registry();
  sink_ = std::make_unique<Sink>();
  sink_->logger = std::make_shared<spdlog::logger>(target_, r.stderr_sink);
  sink_->logger->set_level(spdlog::level::trace);
  max_level_.store(static_cast<int>(filter_level(r.filter, target_)));
}

Logger::~Logger() = default;

void Logger::write(Level level, std::string_view message) {
  if (!enabled(level)) return;
  sink_->logger->log(to_spdlog(level), "{}", message);
}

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
  for (auto& [name, l] : r.loggers) {
    l->max_level_.store(static_cast<int>(filter_level(r.filter, name)));
  }
}

}  // namespace velmor::log
