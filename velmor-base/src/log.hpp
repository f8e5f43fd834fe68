// The logging facade: one logger per log target ("velmor_fs", "velmor_core::loader", ...),
// filtered by the VELMOR_LOG variable ("info", "warn,velmor_fs=debug", ...).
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

// The logger of a target; created on first use, lives for the whole process.
// Hot call sites keep it: `static auto& log = velmor::log::logger("velmor_fs");`.
[[nodiscard]] Logger& logger(std::string_view target);

// Replaces the filter of every logger (directives as in VELMOR_LOG).
void set_filter(std::string_view spec);

// The level a filter gives a target: the most specific directive whose target is the
// logger's or one of its parent modules ("velmor_core" covers "velmor_core::loader").
[[nodiscard]] Level filter_level(std::string_view spec, std::string_view target);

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
