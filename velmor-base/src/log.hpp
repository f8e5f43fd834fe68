// The logging facade: one logger per log target ("velmor_fs", "velmor_core::loader", ...),
// filtered by the VELMOR_LOG variable ("info", "warn,velmor_fs=debug", "debug/frame [0-9]+").
// Records go to standard error (coloured as VELMOR_LOG_STYLE says) and, as lines
// "[    2.375 INFO  velmor] message", to the log file and ring of log_file.hpp.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace velmor::log {

enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

class Logger {
 public:
  explicit Logger(std::string target);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  [[nodiscard]] const std::string& target() const { return target_; }
  [[nodiscard]] bool enabled(Level level) const {
    return static_cast<int>(level) <= max_level_.load(std::memory_order_relaxed);
  }
  void write(Level level, std::string_view message);

  template <class... A>
  void error(fmt::format_string<A...> f, A&&... a) {
    emit(Level::Error, f, std::forward<A>(a)...);
  }
  template <class... A>
  void warn(fmt::format_string<A...> f, A&&... a) {
    emit(Level::Warn, f, std::forward<A>(a)...);
  }
  template <class... A>
  void info(fmt::format_string<A...> f, A&&... a) {
    emit(Level::Info, f, std::forward<A>(a)...);
  }
  template <class... A>
  void debug(fmt::format_string<A...> f, A&&... a) {
    emit(Level::Debug, f, std::forward<A>(a)...);
  }
  template <class... A>
  void trace(fmt::format_string<A...> f, A&&... a) {
    emit(Level::Trace, f, std::forward<A>(a)...);
  }

 private:
  friend void set_filter(std::string_view spec);
  template <class... A>
  void emit(Level level, fmt::format_string<A...> f, A&&... a) {
    if (enabled(level)) write(level, fmt::format(f, std::forward<A>(a)...));
  }

  std::string target_;
  std::atomic<int> max_level_;
  struct Sink;
  std::unique_ptr<Sink> sink_;
};

// Starts the clock of the log lines' time stamps, when not started yet (the first record starts
// it otherwise).
void init();

// Seconds since logging started.
[[nodiscard]] double seconds_since_start();

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE" ("OFF" for Off).
[[nodiscard]] std::string_view level_name(Level level);

// One line of the log file and the ring, without a line feed: the seconds right-aligned in 9
// characters with three decimals, the level left-aligned in 5, the target, the message.
[[nodiscard]] std::string format_line(double seconds, Level level, std::string_view target,
                                      std::string_view message);

// A function that sees every record that passes the filter, after standard error and before
// the log file. At most four are installed; they run on the logging thread and must not log.
using Tap = void (*)(Level level, std::string_view target, std::string_view message);
void add_tap(Tap tap);

// The logger of a target; created on first use, lives for the whole process.
// Hot call sites keep it: `static auto& log = velmor::log::logger("velmor_fs");`.
[[nodiscard]] Logger& logger(std::string_view target);

// Replaces the filter of every logger (directives as in VELMOR_LOG).
void set_filter(std::string_view spec);

// The level a filter gives a target. The filter is a comma-separated list of directives, each
// a level ("warn"), a module ("velmor_fs", all levels) or both ("velmor_fs=debug"); the most
// specific directive whose module is the target or one of its parent modules decides
// ("velmor_core" covers "velmor_core::loader"), a later one winning a tie, a level alone
// covering every target. A target that no directive covers gets Off; a filter without any
// directive lets errors through.
[[nodiscard]] Level filter_level(std::string_view spec, std::string_view target);

// Whether a record passes the whole filter: its level, and the regular expression after a "/"
// at the end of the filter, which must match somewhere in the message.
[[nodiscard]] bool filter_passes(std::string_view spec, std::string_view target, Level level,
                                 std::string_view message);

// "Logged once" for one message site: `static log::Once once; if (once.first()) ...`.
class Once {
 public:
  [[nodiscard]] bool first() {
    return !done_.load(std::memory_order_relaxed) && !done_.exchange(true);
  }

 private:
  std::atomic<bool> done_{false};
};

// "Logged once per key" for one message site.
template <class Key, class Hash = std::hash<Key>>
class OnceSet {
 public:
  [[nodiscard]] bool first(const Key& key) {
    std::lock_guard lock(mutex_);
    return seen_.insert(key).second;
  }

 private:
  std::mutex mutex_;
  std::unordered_set<Key, Hash> seen_;
};

}  // namespace velmor::log
